"""Where the host's tracks, lyrics and translations come from.

- `OfflineWorld` (the default): the simulated player behind a fake `osascript` first on PATH
  or, with `--player mpris`, published as an MPRIS player on a private D-Bus session bus; and
  local substitutes of LRCLIB and of the translation endpoint on 127.0.0.1, serving the
  project's own songs; the caches live under the output folder, never in ~/.tunelo.
- `LiveWorld` (`--live`): the real players (`osascript` on a Mac, the MPRIS players of the
  desktop's session bus on Linux), LRCLIB and translation endpoint, the engine's own defaults
  throughout (the caches in ~/.tunelo).

Each world's `player` is what the host polls and sends transport commands to.
"""
import contextlib
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

from fakes import simulated_player
from host import catalog
from host.substitute import SubstituteServices

# Where players are reached when the host does not say: MPRIS on Linux, osascript elsewhere.
NATIVE_BRIDGE = "mpris" if sys.platform.startswith("linux") else "osascript"


def follow_mpris_players(engine):
    """The MPRIS bridge as the host's player, and the drawer's double-click seeks sent there too
    (the drawer looks `PlayerManager` up in its module at each seek, as Python code would)."""
    from host.watched_player import WatchedPlayer

    player = WatchedPlayer(engine.mpris_player)
    if engine.has("lyric_sheet"):
        engine.lyric_sheet.PlayerManager = player
    return player


def stop_following(engine, player):
    player.close()
    if engine.has("lyric_sheet"):
        engine.lyric_sheet.PlayerManager = engine.player_control.PlayerManager


# The cache tables that hold the services' answers.
ANSWER_TABLES = {"lyrics_cache", "lyrics_misses", "lyrics_plain", "translation_cache"}


class OfflineWorld:
    title = "offline demo"
    start_hint = "(press space to start the simulated player)"
    failure_hint = "(the local services were switched to failing: press x to mend them)"

    def __init__(self, engine, out_dir, speed=1.0, paused=False, bridge="osascript",
                 refuse_every=0, start=0):
        self.engine = engine
        self.tracks, player = catalog.load_playlist()
        if start >= len(self.tracks):
            raise ValueError(f"the queue has {len(self.tracks)} tracks, there is no track "
                             f"{start + 1}")
        self.services = SubstituteServices().start()
        # A rate-limited translation endpoint, as the real one is to a client asking too often.
        self.services.refuse_translations(every=refuse_every)
        self.player_dir = tempfile.mkdtemp(prefix="tunelo-player-")
        simulated_player.install(self.player_dir, simulated_player.new_state(
            self.tracks, player, index=start, playing=not paused, speed=speed))
        self._saved_env = {name: os.environ.get(name) for name in (
            "PATH", "NO_PROXY", "no_proxy", "DBUS_SESSION_BUS_ADDRESS")}
        self.bus = self.mpris_process = None
        # The engine starts `osascript` through the executable search path: ours comes first.
        # (With MPRIS too: the simulated player answers either way.)
        os.environ["PATH"] = self.player_dir + os.pathsep + os.environ.get("PATH", "")
        self.player = engine.player_control.PlayerManager
        reached = ""
        if bridge == "mpris":
            try:
                self._publish_on_private_bus()
                self.player = follow_mpris_players(engine)
            except BaseException:
                self.close()
                raise
            reached = " on a private D-Bus (MPRIS)"
        # Requests to the substitutes must not go to a proxy.
        for name in ("NO_PROXY", "no_proxy"):
            os.environ[name] = ",".join(filter(None, (os.environ.get(name), "127.0.0.1",
                                                      "localhost")))
        self.cache_dir = os.path.join(os.path.abspath(out_dir), "cache")
        engine.redirect_caches(self.cache_dir)
        engine.lyric_fetcher.LyricsService.BASE_URL = self.services.lyrics_base_url
        if engine.has("line_translator"):
            engine.line_translator.TranslationService.BASE_URL = self.services.translate_base_url
        self.detail = (f"simulated {player} player{reached} · local LRCLIB at "
                       f"{self.services.lyrics_base_url}, translation at "
                       f"{self.services.translate_base_url} · cache {self.cache_dir}")
        self._covers = {track.key: track.cover_path for track in self.tracks}

    def _publish_on_private_bus(self):
        """Start a session bus of our own and the simulated player's MPRIS face on it; the
        engine finds the bus through DBUS_SESSION_BUS_ADDRESS."""
        from fakes.private_bus import PrivateBus

        self.bus = PrivateBus()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.mpris_process = subprocess.Popen(
            [sys.executable, "-m", "fakes.simulated_mpris",
             os.path.join(self.player_dir, simulated_player.STATE_NAME)],
            cwd=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.mpris_process.stdout.readline().strip() != "ready":
            raise RuntimeError("the simulated MPRIS player did not start")

    def cover_for(self, state):
        """The cover image file of the playing track (the host's own artwork source)."""
        return self._covers.get(state.track_key)

    def lyrics_requests(self):
        return self.services.count("lyrics")

    def translation_requests(self):
        return self.services.count("translate")

    def toggle_failing(self):
        self.services.failing = not self.services.failing
        if not self.services.failing:
            return "local LRCLIB and translation mended"
        # What the cache holds would answer instead of the failing services, this run's songs
        # and an earlier run's alike: the answers are emptied (the sync nudges are kept), so that
        # the next track shows the failure.
        self.empty_cache()
        return ("local LRCLIB and translation now fail (HTTP 500, 503), the cache is emptied; skip to "
                "a new track to see it")

    def empty_cache(self):
        path = os.path.join(self.cache_dir, "cache.db")
        if not os.path.exists(path):
            return
        with contextlib.closing(sqlite3.connect(path, timeout=5)) as db, db:
            tables = {row[0] for row in db.execute(
                "SELECT name FROM sqlite_master WHERE type = 'table'")}
            for table in ANSWER_TABLES & tables:
                db.execute(f'DELETE FROM "{table}"')

    def request_log(self):
        return self.services.request_log()

    def close(self):
        if self.player is not self.engine.player_control.PlayerManager:
            stop_following(self.engine, self.player)
        if self.mpris_process is not None:
            self.mpris_process.stdin.close()  # its signal to end
            try:
                self.mpris_process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.mpris_process.kill()
                self.mpris_process.wait()
            self.mpris_process.stdout.close()
        if self.bus is not None:
            self.bus.close()
        self.services.stop()
        shutil.rmtree(self.player_dir, ignore_errors=True)
        for name, value in self._saved_env.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


class LiveWorld:
    failure_hint = "(check the network connection)"

    def __init__(self, engine, bridge=NATIVE_BRIDGE, lyrics_url=None, translate_url=None):
        """`lyrics_url` and `translate_url`, when given, replace the services' base URLs (a
        local LRCLIB or translation server)."""
        self.engine = engine
        fetcher = engine.lyric_fetcher
        if lyrics_url:
            fetcher.LyricsService.BASE_URL = lyrics_url
        if translate_url:
            engine.line_translator.TranslationService.BASE_URL = translate_url
        self.detail = f"LRCLIB at {fetcher.LyricsService.BASE_URL} · cache {fetcher.DB_PATH}"
        if bridge == "mpris":
            self.player = follow_mpris_players(engine)
            self.title = "live (MPRIS players on the session bus, LRCLIB, translation endpoint)"
            self.start_hint = "(start a song in Spotify, VLC, mpv, a browser or any MPRIS player)"
        else:
            self.player = engine.player_control.PlayerManager
            self.title = "live (osascript, LRCLIB, translation endpoint)"
            self.start_hint = "(start a song in Spotify or Music)"

    def cover_for(self, state):
        return None  # the player query carries no artwork: the artwork theme stays neutral

    def lyrics_requests(self):
        return None  # requests to the real services are not counted

    def translation_requests(self):
        return None

    def toggle_failing(self):
        return "only the local services can be switched to failing (offline mode)"

    def request_log(self):
        return []

    def close(self):
        if self.player is not self.engine.player_control.PlayerManager:
            stop_following(self.engine, self.player)
