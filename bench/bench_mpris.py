"""One player query over D-Bus, `MprisPlayerManager.get_current_state()`, side by side in one run
with:
- the `playerctl` command-line tool asked for the same facts (title, artist, album, length,
  position, status: one `playerctl metadata --format ...` run per query);
- the same questions asked in plain Python with dbus-fast on a kept connection (ListNames,
  GetAll of the Player interface, Get of Identity);
- the osascript path, `PlayerManager.get_current_state()`, with the static fake osascript of
  bench_player.py.
The players are the tiny sd-bus fake bench/native/mpris_fake_player.cpp on a private
dbus-daemon, and bench/native/player_fake_osascript.cpp for osascript. Rounds are interleaved;
the best round of each counts. Linux only.

Build first (the programs land in <build>/native/), then run:
    .venv/bin/python bench/bench_mpris.py [build dir]
"""
import asyncio
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src")]

from dbus_fast import Message  # noqa: E402
from dbus_fast.aio import MessageBus  # noqa: E402

from fakes.private_bus import PrivateBus  # noqa: E402
from src.mpris_player import MprisPlayerManager  # noqa: E402
from src.player_control import PlayerManager  # noqa: E402

CALLS = 300
PLAYERCTL_CALLS = 30  # a process per call: fewer of them say as much
ROUNDS = 7
PLAYERCTL_FORMAT = ("{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:length}}|"
                    "{{position}}|{{status}}|{{playerName}}")


def find_native(build_dir):
    candidates = [build_dir] if build_dir else sorted(
        glob.glob(os.path.join(ROOT, "build*")), key=os.path.getmtime, reverse=True)
    for directory in candidates:
        native = os.path.join(directory, "native")
        player = os.path.join(native, "mpris_fake_player")
        osascript = os.path.join(native, "player_fake_osascript")
        if os.path.exists(player) and os.path.exists(osascript):
            return player, osascript
    sys.exit("build the mpris_fake_player and player_fake_osascript targets first")


def playerctl_query():
    out = subprocess.run(["playerctl", "metadata", "--format", PLAYERCTL_FORMAT],
                         capture_output=True, text=True, timeout=2).stdout.strip()
    return out.split("|") if out else None


class DbusFastQuery:
    """The same three questions in plain Python (dbus-fast), on one kept connection."""

    def __init__(self, address):
        self.loop = asyncio.new_event_loop()

        async def connect():
            return await MessageBus(bus_address=address).connect()

        self.bus = self.loop.run_until_complete(connect())

    async def _ask(self):
        names = (await self.bus.call(Message(
            destination="org.freedesktop.DBus", path="/org/freedesktop/DBus",
            interface="org.freedesktop.DBus", member="ListNames"))).body[0]
        players = sorted(name for name in names if name.startswith("org.mpris.MediaPlayer2."))
        for name in players:
            props, identity = await asyncio.gather(
                self.bus.call(Message(destination=name, path="/org/mpris/MediaPlayer2",
                                      interface="org.freedesktop.DBus.Properties",
                                      member="GetAll", signature="s",
                                      body=["org.mpris.MediaPlayer2.Player"])),
                self.bus.call(Message(destination=name, path="/org/mpris/MediaPlayer2",
                                      interface="org.freedesktop.DBus.Properties",
                                      member="Get", signature="ss",
                                      body=["org.mpris.MediaPlayer2", "Identity"])))
            values = props.body[0]
            if values["PlaybackStatus"].value != "Playing":
                continue
            meta = values["Metadata"].value
            return (identity.body[0].value, meta["xesam:title"].value,
                    ", ".join(meta["xesam:artist"].value), meta["xesam:album"].value,
                    values["Position"].value / 1e6, meta["mpris:length"].value / 1e6, True)
        return None

    def __call__(self):
        return self.loop.run_until_complete(self._ask())

    def close(self):
        self.bus.disconnect()
        self.loop.close()


def per_call_us(query, calls):
    start = time.perf_counter()
    for _ in range(calls):
        if query() is None:
            raise RuntimeError("the query failed")
    return (time.perf_counter() - start) / calls * 1e6


def main():
    fake_player, fake_osascript = find_native(sys.argv[1] if len(sys.argv) > 1 else None)
    if not shutil.which("playerctl"):
        sys.exit("playerctl is not installed (Debian package playerctl)")
    bus = PrivateBus()
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    player = subprocess.Popen([fake_player], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    python_query = None
    try:
        if player.stdout.readline().strip() != "ready":
            sys.exit("the fake player did not start")
        with tempfile.TemporaryDirectory() as bin_dir:
            shutil.copy(fake_osascript, os.path.join(bin_dir, "osascript"))
            os.environ["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "")
            python_query = DbusFastQuery(bus.address)
            state = MprisPlayerManager.get_current_state()
            assert (state.player_name, state.track_key, state.duration) == (
                "Spotify", "song|artist", 200.0), state
            assert playerctl_query()[:4] == ["Song", "Artist", "Album", "200000000"]
            assert python_query()[:2] == ("Spotify", "Song")
            assert PlayerManager.get_current_state().track_key == "song|artist"

            best = dict.fromkeys(("mpris", "playerctl", "python", "osascript"), float("inf"))
            for _ in range(ROUNDS):
                best["mpris"] = min(best["mpris"],
                                    per_call_us(MprisPlayerManager.get_current_state, CALLS))
                best["playerctl"] = min(best["playerctl"],
                                        per_call_us(playerctl_query, PLAYERCTL_CALLS))
                best["python"] = min(best["python"], per_call_us(python_query, CALLS))
                best["osascript"] = min(best["osascript"],
                                        per_call_us(PlayerManager.get_current_state, CALLS))
    finally:
        if python_query is not None:
            python_query.close()
        player.stdin.close()
        player.wait(10)
        player.stdout.close()
        bus.close()

    print(f"get_current_state, microseconds per call (best of {ROUNDS} rounds):")
    for name, label in (("mpris", "src.mpris_player (D-Bus)"),
                        ("playerctl", "playerctl metadata (a process)"),
                        ("python", "dbus-fast, plain Python"),
                        ("osascript", "src.player_control (osascript)")):
        print(f"  {label:32} {best[name]:9.1f}")
    print(f"mpris / playerctl: {best['mpris'] / best['playerctl']:.3f}x  (target at most 0.1x)")
    print(f"mpris / osascript: {best['mpris'] / best['osascript']:.3f}x  (target at most 0.3x)")
    print(f"mpris / dbus-fast: {best['mpris'] / best['python']:.3f}x")


if __name__ == "__main__":
    main()
