"""One player query, `PlayerManager.get_current_state()`, against a plain Python implementation
(subprocess.run with the same 2-second limit and the same parsing) and against the floor (a bare
posix_spawn, read and wait of the same child, in C++: bench/native/player_spawn_floor.cpp). All
three start the same tiny fake osascript (bench/native/player_fake_osascript.cpp; static on Linux),
in one run, rounds interleaved; the best round of each counts.

Build first (the programs land in <build>/native/), then run:
    .venv/bin/python bench/bench_player.py [build dir]
"""
import dataclasses
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src")]

from src.player_control import PlayerManager  # noqa: E402

CALLS = 300
ROUNDS = 7


@dataclasses.dataclass
class PlayerState:
    player_name: str
    track_name: str
    artist_name: str
    album_name: str
    player_position: float
    duration: float
    is_playing: bool


def python_get_current_state():
    """The query as plain Python code would make it."""
    try:
        result = subprocess.run(["osascript", "-e", PlayerManager.APPLESCRIPT_QUERY],
                                capture_output=True, text=True, timeout=2)
        out = result.stdout.strip()
        if not out or out == "none":
            return None
        parts = out.split("|||")
        if len(parts) < 7:
            return None
        track, artist, album, pos, dur, state, player = parts[:7]
        return PlayerState(player, track.strip(), artist.strip(), album.strip(),
                           float(pos) if pos else 0.0, float(dur) if dur else 0.0,
                           state.strip() == "playing")
    except Exception:
        return None


def find_native(build_dir):
    candidates = [build_dir] if build_dir else sorted(
        glob.glob(os.path.join(ROOT, "build*")), key=os.path.getmtime, reverse=True)
    for directory in candidates:
        native = os.path.join(directory, "native")
        fake = os.path.join(native, "player_fake_osascript")
        floor = os.path.join(native, "player_spawn_floor")
        if os.path.exists(fake) and os.path.exists(floor):
            return fake, floor
    sys.exit("build the player_fake_osascript and player_spawn_floor targets first")


def per_call_us(query):
    start = time.perf_counter()
    for _ in range(CALLS):
        if query() is None:
            raise RuntimeError("the query failed")
    return (time.perf_counter() - start) / CALLS * 1e6


def main():
    fake, floor = find_native(sys.argv[1] if len(sys.argv) > 1 else None)
    with tempfile.TemporaryDirectory() as bin_dir:
        osascript = os.path.join(bin_dir, "osascript")
        shutil.copy(fake, osascript)
        os.environ["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "")
        assert PlayerManager.get_current_state().track_key == "song|artist"
        assert python_get_current_state().track_name == "Song"

        best = {"native": float("inf"), "python": float("inf"), "floor": float("inf")}
        for _ in range(ROUNDS):
            best["native"] = min(best["native"], per_call_us(PlayerManager.get_current_state))
            best["python"] = min(best["python"], per_call_us(python_get_current_state))
            out = subprocess.run([floor, osascript, PlayerManager.APPLESCRIPT_QUERY, str(CALLS),
                                  "1"], capture_output=True, text=True, check=True).stdout
            best["floor"] = min(best["floor"], float(out))

    print(f"get_current_state, microseconds per call (best of {ROUNDS} rounds of {CALLS}):")
    for name, label in (("native", "src.player_control"), ("python", "plain Python"),
                        ("floor", "C++ spawn+read+wait floor")):
        print(f"  {label:28} {best[name]:8.1f}")
    print(f"native / python: {best['native'] / best['python']:.2f}x  (target at most 0.60x)")
    print(f"native / floor:  {best['native'] / best['floor']:.2f}x  (target at most 1.15x)")


if __name__ == "__main__":
    main()
