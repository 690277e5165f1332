"""Where the host's tracks, lyrics and translations come from.

- `OfflineWorld` (the default): the simulated player behind a fake `osascript` first on PATH,
  and local substitutes of LRCLIB and of the translation endpoint on 127.0.0.1, serving the
  project's own songs; the caches live under the output folder, never in ~/.tunelo.
- `LiveWorld` (`--live`): the real `osascript`, LRCLIB and translation endpoint, the engine's
  own defaults throughout (the caches in ~/.tunelo).
"""
import os
import shutil
import tempfile

from host import catalog, fake_player
from host.substitute import SubstituteServices


class OfflineWorld:
    title = "offline demo"
    start_hint = "(press space to start the simulated player)"
    failure_hint = "(the local services were switched to failing: press x to mend them)"

    def __init__(self, engine, out_dir, speed=1.0, paused=False):
        self.tracks, player = catalog.load_playlist()
        self.services = SubstituteServices().start()
        self.player_dir = tempfile.mkdtemp(prefix="tunelo-player-")
        fake_player.install(self.player_dir, fake_player.new_state(
            self.tracks, player, playing=not paused, speed=speed))
        self._saved_env = {name: os.environ.get(name) for name in ("PATH", "NO_PROXY", "no_proxy")}
        # The engine starts `osascript` through the executable search path: ours comes first.
        os.environ["PATH"] = self.player_dir + os.pathsep + os.environ.get("PATH", "")
        # Requests to the substitutes must not go to a proxy.
        for name in ("NO_PROXY", "no_proxy"):
            os.environ[name] = ",".join(filter(None, (os.environ.get(name), "127.0.0.1",
                                                      "localhost")))
        self.cache_dir = os.path.join(os.path.abspath(out_dir), "cache")
        engine.redirect_caches(self.cache_dir)
        engine.lyric_fetcher.LyricsService.BASE_URL = self.services.lyrics_base_url
        if engine.has("line_translator"):
            engine.line_translator.TranslationService.BASE_URL = self.services.translate_base_url
        self.detail = (f"simulated {player} player · local LRCLIB and translation at "
                       f"{self.services.root_url} · cache {self.cache_dir}")
        self._covers = {track.key: track.cover_path for track in self.tracks}

    def cover_for(self, state):
        """The cover image file of the playing track (the host's own artwork source)."""
        return self._covers.get(state.track_key)

    def lyrics_requests(self):
        return self.services.count("lyrics")

    def translation_requests(self):
        return self.services.count("translate")

    def toggle_failing(self):
        self.services.failing = not self.services.failing
        return ("local LRCLIB and translation now fail (HTTP 503); skip to a new track to see it"
                if self.services.failing else "local LRCLIB and translation mended")

    def request_log(self):
        return self.services.request_log()

    def close(self):
        self.services.stop()
        shutil.rmtree(self.player_dir, ignore_errors=True)
        for name, value in self._saved_env.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


class LiveWorld:
    title = "live (osascript, LRCLIB, translation endpoint)"
    start_hint = "(start a song in Spotify or Music)"
    failure_hint = "(check the network connection)"

    def __init__(self, engine):
        fetcher = engine.lyric_fetcher
        self.detail = f"LRCLIB at {fetcher.LyricsService.BASE_URL} · cache {fetcher.DB_PATH}"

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
        pass
