"""Scripted MPRIS players on a D-Bus bus (fakes.private_bus), for the tests of src.mpris_player.

`FakePlayer` owns an org.mpris.MediaPlayer2.<name> on that bus and
answers Properties.Get/GetAll from plain dictionaries of `Variant`s, so a test can hand out any
type a real player might send; it records the Player methods it is called with, can emit
PropertiesChanged and Seeked, stay silent, or vanish. The players run on one asyncio loop in a
background thread (dbus-fast).
"""
import asyncio
import threading

from dbus_fast import Message, MessageType, Variant
from dbus_fast.aio import MessageBus

PLAYER_PATH = "/org/mpris/MediaPlayer2"
ROOT_IFACE = "org.mpris.MediaPlayer2"
PLAYER_IFACE = "org.mpris.MediaPlayer2.Player"
PROPS_IFACE = "org.freedesktop.DBus.Properties"


def capabilities():
    """What a controllable player says of itself (playerctl asks before it reads metadata)."""
    return {name: Variant("b", True) for name in (
        "CanControl", "CanPlay", "CanPause", "CanSeek", "CanGoNext", "CanGoPrevious")}


class Loop:
    """An asyncio loop on a daemon thread; `run(coro)` waits for the result."""

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    def run(self, coro, timeout=10):
        return asyncio.run_coroutine_threadsafe(coro, self.loop).result(timeout)

    def call(self, function, *args):
        """Run a plain function on the loop's thread and return its result."""
        async def wrapper():
            return function(*args)
        return self.run(wrapper())

    def close(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)
        self.loop.close()


def metadata(title="Song", artist=("Artist",), album="Album", length=200_000_000,
             trackid="/org/mpris/MediaPlayer2/Track/1", **extra):
    """Metadata as most players send it; None leaves a key out, a Variant is taken as it is."""
    values = {"xesam:title": title, "xesam:artist": artist, "xesam:album": album,
              "mpris:length": length, "mpris:trackid": trackid, **extra}
    kinds = {"xesam:title": "s", "xesam:artist": "as", "xesam:album": "s", "mpris:length": "x",
             "mpris:trackid": "o"}
    result = {}
    for key, value in values.items():
        if value is None:
            continue
        if not isinstance(value, Variant):
            value = Variant(kinds[key], list(value) if kinds[key] == "as" else value)
        result[key] = value
    return result


class FakePlayer:
    """One MPRIS player on the bus. `player` and `root` hold the two interfaces' properties."""

    def __init__(self, loop, address, name, identity="Fake Player", status="Playing",
                 meta=None, position=12_500_000, silent=False, vanish_when_asked=False):
        self.loop = loop
        self.name = name if name.startswith("org.") else f"org.mpris.MediaPlayer2.{name}"
        self.root = {"Identity": Variant("s", identity)} if identity is not None else {}
        self.player = {"PlaybackStatus": Variant("s", status),
                       "Metadata": meta if isinstance(meta, Variant) else Variant(
                           "a{sv}", metadata() if meta is None else meta),
                       "Rate": Variant("d", 1.0), "Volume": Variant("d", 1.0)}
        self.player.update(capabilities())
        if position is not None:
            self.player["Position"] = position if isinstance(position, Variant) else Variant(
                "x", position)
        self.silent = silent
        self.vanish_when_asked = vanish_when_asked
        self.calls = []  # (method, args) of the Player methods received
        self.bus = loop.run(self._connect(address))

    async def _connect(self, address):
        bus = await MessageBus(bus_address=address).connect()
        bus.add_message_handler(self._handle)
        await bus.request_name(self.name)
        return bus

    def _properties(self, interface):
        return {ROOT_IFACE: self.root, PLAYER_IFACE: self.player}.get(interface)

    def _handle(self, msg):
        if msg.message_type is not MessageType.METHOD_CALL or msg.path != PLAYER_PATH:
            return None
        if self.silent:
            return True  # swallowed: the caller never hears back
        if self.vanish_when_asked:
            asyncio.get_running_loop().call_soon(self.bus.disconnect)
            return True  # gone before it answers
        if msg.interface == PROPS_IFACE and msg.member == "GetAll":
            return Message.new_method_return(msg, "a{sv}", [self._properties(msg.body[0]) or {}])
        if msg.interface == PROPS_IFACE and msg.member == "Get":
            value = (self._properties(msg.body[0]) or {}).get(msg.body[1])
            if value is None:
                return Message.new_error(msg, "org.freedesktop.DBus.Error.InvalidArgs",
                                         "no such property")
            return Message.new_method_return(msg, "v", [value])
        if msg.interface == PLAYER_IFACE:
            self.calls.append((msg.member, list(msg.body)))
            return Message.new_method_return(msg)
        return None

    def set(self, **properties):
        """Change Player properties (Variants) and announce them with PropertiesChanged."""
        def change():
            self.player.update(properties)
            self.bus.send(Message.new_signal(PLAYER_PATH, PROPS_IFACE, "PropertiesChanged",
                                             "sa{sv}as", [PLAYER_IFACE, properties, []]))
        self.loop.call(change)

    def seeked(self, position_usec):
        def announce():
            self.player["Position"] = Variant("x", position_usec)
            self.bus.send(Message.new_signal(PLAYER_PATH, PLAYER_IFACE, "Seeked", "x",
                                             [position_usec]))
        self.loop.call(announce)

    def recorded(self):
        return self.loop.call(lambda: list(self.calls))

    def vanish(self):
        self.loop.call(self.bus.disconnect)

    def close(self):
        if self.bus.connected:
            self.vanish()
