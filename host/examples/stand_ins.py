"""Start the local stand-ins, so a host runs without a player, a network or a desktop bus.

    .venv/bin/python host/examples/stand_ins.py     # prints what to export, Ctrl-C ends them

- the simulated player (`fakes/simulated_player.py`) playing the demo songs, published as an
  MPRIS player on a D-Bus session bus of its own (`fakes/private_bus.py`,
  `python -m fakes.simulated_mpris`) on Linux, and behind a fake `osascript` put first on PATH
  everywhere (the engine's osascript bridge asks that one);
- local LRCLIB and translation endpoints on 127.0.0.1 (`host/substitute.py`, on
  `fakes/lrclib.py` and `fakes/translation.py`), serving the songs' lyrics and translations.

A host points the engine at them with `use_stand_ins(env)` (or the environment printed here).
"""
import contextlib
import os
import signal
import subprocess
import sys
import tempfile
from collections.abc import Iterator

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src")]

from fakes import simulated_player  # noqa: E402
from host import catalog  # noqa: E402
from host.substitute import SubstituteServices  # noqa: E402


@contextlib.contextmanager
def stand_ins(folder: str, speed: float = 1.0) -> Iterator[dict[str, str]]:
    """Run the stand-ins while the block runs; yields the environment that reaches them."""
    tracks, label = catalog.load_playlist()
    simulated_player.install(folder, simulated_player.new_state(tracks, label, speed=speed))
    services = SubstituteServices().start()
    env = {"PATH": folder + os.pathsep + os.environ.get("PATH", ""),  # the fake osascript
           "TUNELO_LRCLIB_URL": services.lyrics_base_url,
           "TUNELO_TRANSLATE_URL": services.translate_base_url,
           "TUNELO_CACHE_DIR": os.path.join(folder, "cache"),
           "NO_PROXY": "127.0.0.1,localhost"}
    bus = player = None
    try:
        if sys.platform.startswith("linux"):
            from fakes.private_bus import PrivateBus

            bus = PrivateBus()
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            player = subprocess.Popen(
                [sys.executable, "-m", "fakes.simulated_mpris",
                 os.path.join(folder, simulated_player.STATE_NAME)],
                cwd=ROOT, env={**os.environ, **env}, stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, text=True)
            assert player.stdout is not None and player.stdout.readline().strip() == "ready"
        yield env
    finally:
        if player is not None:
            assert player.stdin is not None and player.stdout is not None
            player.stdin.close()  # its signal to end
            player.wait(timeout=10)
            player.stdout.close()
        if bus is not None:
            bus.close()
        services.stop()


def use_stand_ins(env: dict[str, str]) -> None:
    """Point this process's engine at the stand-ins (before the first `shared()` call)."""
    os.environ.update(env)
    from src import line_translator, lyric_fetcher

    lyric_fetcher.LyricsService.BASE_URL = env["TUNELO_LRCLIB_URL"]
    line_translator.TranslationService.BASE_URL = env["TUNELO_TRANSLATE_URL"]
    cache_dir = env["TUNELO_CACHE_DIR"]
    lyric_fetcher.CACHE_DIR = line_translator.CACHE_DIR = cache_dir
    lyric_fetcher.DB_PATH = line_translator.DB_PATH = os.path.join(cache_dir, "cache.db")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, signal.default_int_handler)  # ended as by Ctrl-C
    with tempfile.TemporaryDirectory(prefix="tunelo-stand-ins-") as folder:
        with stand_ins(folder) as environment:
            for name, value in environment.items():
                print(f"export {name}='{value}'", flush=True)
            print("# stand-ins running; Ctrl-C ends them", flush=True)
            try:
                signal.pause()
            except KeyboardInterrupt:
                pass
