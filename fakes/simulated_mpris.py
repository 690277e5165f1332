"""The simulated player (fakes/simulated_player.py) as an MPRIS player on D-Bus, for the demo
host's `--player mpris`.

Run as `python -m fakes.simulated_mpris STATE_FILE` with DBUS_SESSION_BUS_ADDRESS naming the bus. It
takes the bus name of the simulated player's label (org.mpris.MediaPlayer2.spotify for
"Spotify", ...music for "Apple Music"), prints "ready", and then, as a real player does:
- answers Properties.Get/GetAll of org.mpris.MediaPlayer2 (Identity: the label) and of
  org.mpris.MediaPlayer2.Player (PlaybackStatus, Metadata, Position in µs, Rate: the simulated
  clock's speed), reading the state file at each call;
- obeys PlayPause, Play, Pause, Stop, Next, Previous, SetPosition and Seek, changing the state
  file under its lock;
- announces changes with PropertiesChanged and jumps with Seeked, also those it did not cause
  (a track ending, a command that came through fakes/player_osascript.py).
It ends when its standard input closes, i.e. with the host.
"""
import asyncio
import signal
import sys

from dbus_fast import Message, MessageType, Variant
from dbus_fast.aio import MessageBus

from fakes import simulated_player
from fakes.mpris import PLAYER_IFACE, PLAYER_PATH, PROPS_IFACE, ROOT_IFACE, capabilities
BUS_NAMES = {"Spotify": "org.mpris.MediaPlayer2.spotify",
             "Apple Music": "org.mpris.MediaPlayer2.music"}
CHECK_INTERVAL = 0.1  # seconds between two looks for changes nobody announced
JUMP = 0.5  # seconds off the running clock that count as a jump


def bus_name_for(label):
    return BUS_NAMES.get(label, "org.mpris.MediaPlayer2.tunelo_demo")


def track_id(state):
    return f"/org/tunelo/demo/track/{state['index']}"


def usec(seconds):
    return round(seconds * 1_000_000)


def metadata(state):
    track = simulated_player.current(state)
    return {"mpris:trackid": Variant("o", track_id(state)),
            "mpris:length": Variant("x", usec(track["duration"])),
            "xesam:title": Variant("s", track["track"]),
            "xesam:artist": Variant("as", [track["artist"]]),
            "xesam:album": Variant("s", track["album"])}


def player_properties(state):
    properties = {"PlaybackStatus": Variant("s", "Playing" if state["playing"] else "Paused"),
                  "Metadata": Variant("a{sv}", metadata(state)),
                  "Position": Variant("x", usec(state["position"])),
                  "Rate": Variant("d", state["speed"]),
                  "Volume": Variant("d", 1.0)}
    return {**properties, **capabilities()}


def root_properties(state):
    return {"Identity": Variant("s", state["player"]), "CanQuit": Variant("b", False),
            "CanRaise": Variant("b", False), "HasTrackList": Variant("b", False),
            "SupportedUriSchemes": Variant("as", []), "SupportedMimeTypes": Variant("as", [])}


def obey(state, member, body):
    """Carry out one Player method on the (locked, settled) state."""
    if member == "PlayPause":
        simulated_player.play_pause(state)
    elif member in ("Play", "Pause"):
        state["playing"] = member == "Play"
    elif member == "Stop":
        state["playing"] = False
        state["position"] = 0.0
    elif member == "Next":
        simulated_player.next_track(state)
    elif member == "Previous":
        simulated_player.previous_track(state)
    elif member == "SetPosition":
        # As the standard says: only for the current track, and only inside it.
        wanted, position = body
        duration = simulated_player.current(state)["duration"]
        if wanted == track_id(state) and 0 <= position <= usec(duration):
            simulated_player.set_position(state, position / 1e6)
    elif member == "Seek":
        simulated_player.set_position(state, state["position"] + body[0] / 1e6)


class SimulatedMpris:
    def __init__(self, bus, state_path):
        self.bus = bus
        self.state_path = state_path
        self.told = simulated_player.read_state(state_path)  # what the bus was last told

    def handle(self, msg):
        if msg.message_type is not MessageType.METHOD_CALL or msg.path != PLAYER_PATH:
            return None
        if msg.interface == PROPS_IFACE and msg.member in ("Get", "GetAll"):
            state = simulated_player.read_state(self.state_path)
            properties = {ROOT_IFACE: root_properties, PLAYER_IFACE: player_properties}.get(
                msg.body[0], lambda state: {})(state)
            if msg.member == "GetAll":
                return Message.new_method_return(msg, "a{sv}", [properties])
            if msg.body[1] not in properties:
                return Message.new_error(msg, "org.freedesktop.DBus.Error.InvalidArgs",
                                         f"no property {msg.body[1]}")
            return Message.new_method_return(msg, "v", [properties[msg.body[1]]])
        if msg.interface == PLAYER_IFACE and msg.member in (
                "PlayPause", "Play", "Pause", "Stop", "Next", "Previous", "SetPosition", "Seek"):
            with simulated_player.locked_state(self.state_path) as state:
                obey(state, msg.member, msg.body)
            self.announce(simulated_player.read_state(self.state_path),
                          jumped=msg.member in ("SetPosition", "Seek"))
            return Message.new_method_return(msg)
        return None

    def announce(self, state, jumped=False):
        """Tell the bus what changed since it was last told."""
        told, self.told = self.told, state
        changed = {}
        if state["playing"] != told["playing"]:
            changed["PlaybackStatus"] = player_properties(state)["PlaybackStatus"]
        if state["index"] != told["index"]:
            changed["Metadata"] = Variant("a{sv}", metadata(state))
        if state["speed"] != told["speed"]:
            changed["Rate"] = Variant("d", state["speed"])
        if changed:
            self.bus.send(Message.new_signal(PLAYER_PATH, PROPS_IFACE, "PropertiesChanged",
                                             "sa{sv}as", [PLAYER_IFACE, changed, []]))
        expected = told["position"] + (
            (state["clock"] - told["clock"]) * told["speed"] if told["playing"] else 0.0)
        if state["index"] == told["index"] and (jumped or abs(state["position"] - expected) > JUMP):
            self.bus.send(Message.new_signal(PLAYER_PATH, PLAYER_IFACE, "Seeked", "x",
                                             [usec(state["position"])]))

    async def watch_the_clock(self):
        while True:
            await asyncio.sleep(CHECK_INTERVAL)
            self.announce(simulated_player.read_state(self.state_path))


async def serve(state_path):
    state = simulated_player.read_state(state_path)
    bus = await MessageBus().connect()
    player = SimulatedMpris(bus, state_path)
    bus.add_message_handler(player.handle)
    await bus.request_name(bus_name_for(state["player"]))
    print("ready", flush=True)
    ended = asyncio.get_running_loop().create_future()
    asyncio.get_running_loop().add_reader(
        sys.stdin.fileno(), lambda: ended.done() or ended.set_result(None))
    clock = asyncio.ensure_future(player.watch_the_clock())
    await ended
    clock.cancel()
    bus.disconnect()


def main(argv):
    if len(argv) != 1:
        print("usage: python -m fakes.simulated_mpris STATE_FILE", file=sys.stderr)
        return 2
    # Ctrl-C in the terminal reaches the whole process group: the player ends with its host,
    # when its standard input closes, not halfway through the host's own ending.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    asyncio.run(serve(argv[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
