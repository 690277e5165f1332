"""src.mpris_player against fake MPRIS players on a private dbus-daemon."""
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

if not sys.platform.startswith("linux"):
    pytest.skip("MPRIS players live on Linux", allow_module_level=True)

from dbus_fast import Variant  # noqa: E402

from fakes.mpris import FakePlayer, metadata  # noqa: E402
from fakes.private_bus import PrivateBus  # noqa: E402
from src import player_control  # noqa: E402
from src.mpris_player import MprisPlayerManager, PlayerState, position_at  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIELDS = ("player_name", "track_name", "artist_name", "album_name", "player_position",
          "duration", "is_playing")
SONG = ("Fake Player", "Song", "Artist", "Album", 12.5, 200.0, True)


def values(state):
    return tuple(getattr(state, name) for name in FIELDS)


def eventually(condition, timeout=10.0):
    """Waits for `condition()` to hold (signals and threads take their time)."""
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


def in_thread(function, *args):
    """Runs `function` on a thread; returns (thread, results list)."""
    results = []
    thread = threading.Thread(target=lambda: results.append(function(*args)), daemon=True)
    thread.start()
    return thread, results


# ---- Reading what players send ----

@pytest.mark.parametrize("options, expected", [
    ({}, SONG),
    # Spotify's length is a uint64; some players use other number types.
    ({"meta": metadata(length=Variant("t", 200_000_000))}, SONG),
    ({"meta": metadata(length=Variant("i", 200_000_000))}, SONG),
    ({"meta": metadata(length=Variant("d", 200_000_000.0))}, SONG),
    ({"meta": metadata(artist=Variant("s", "Artist"))}, SONG),
    ({"meta": metadata(artist=("Ana", " Bo ", ""))},
     ("Fake Player", "Song", "Ana, Bo", "Album", 12.5, 200.0, True)),
    ({"meta": metadata(album=None, length=None)},
     ("Fake Player", "Song", "Artist", "", 12.5, 0.0, True)),
    ({"meta": metadata(title="  Song\u00a0", album=" Album ")}, SONG),
    # A field of a type no player should send counts as missing.
    ({"meta": metadata(title=Variant("i", 7), length=Variant("s", "200"))},
     ("Fake Player", "", "Artist", "Album", 12.5, 0.0, True)),
    ({"meta": metadata(artist=Variant("ai", [1, 2]))},
     ("Fake Player", "Song", "", "Album", 12.5, 200.0, True)),
    ({"meta": {}}, ("Fake Player", "", "", "", 12.5, 0.0, True)),
    ({"position": Variant("d", 12_500_000.0)}, SONG),
    ({"position": None}, ("Fake Player", "Song", "Artist", "Album", 0.0, 200.0, True)),
    ({"position": -1}, ("Fake Player", "Song", "Artist", "Album", 0.0, 200.0, True)),
    ({"position": Variant("s", "12.5")},
     ("Fake Player", "Song", "Artist", "Album", 0.0, 200.0, True)),
    ({"identity": None}, ("vlc", "Song", "Artist", "Album", 12.5, 200.0, True)),
    ({"identity": 5}, ("vlc", "Song", "Artist", "Album", 12.5, 200.0, True)),
], ids=["standard", "length-uint64", "length-int32", "length-double", "artist-string",
        "artist-list", "no-album-no-length", "padded", "wrong-types", "artist-int-list",
        "empty-metadata", "position-double", "no-position", "negative-position",
        "position-string", "no-identity", "identity-int"])
def test_state_from_what_players_send(players, options, expected):
    if options.get("identity") == 5:
        options = dict(options, identity="x")
        player = players("vlc", **options)
        player.root["Identity"] = Variant("i", 5)
    else:
        players("vlc", **options)
    state = MprisPlayerManager.get_current_state()
    assert values(state) == pytest.approx(expected)


def test_state_is_player_controls_own_record(players):
    players("vlc")
    state = MprisPlayerManager.get_current_state()
    assert type(state) is player_control.PlayerState is PlayerState
    same = player_control.PlayerState(*SONG)
    # The moment of reading rides along without touching fields, equality or representation.
    assert state == same and repr(state) == repr(same)
    assert state.track_key == "song|artist" and state.display_info == "Song \u2014 Artist"
    assert abs(state._read_at - time.monotonic()) < 60


@pytest.mark.parametrize("status", [Variant("s", "Paused"), Variant("s", "Stopped"),
                                    Variant("s", "playing"), Variant("i", 1)])
def test_only_a_playing_player_answers(players, status):
    player = players("vlc")
    player.player["PlaybackStatus"] = status
    assert MprisPlayerManager.get_current_state() is None


def test_spotify_first_then_bus_name_order(players):
    players("amarok", identity="Amarok")
    players("spotify", identity="Spotify")
    players("vlc", identity="VLC")
    assert MprisPlayerManager.get_current_state().player_name == "Spotify"


def test_paused_players_are_passed_over(players):
    players("spotify", identity="Spotify", status="Paused")
    players("amarok", identity="Amarok", status="Stopped")
    players("vlc", identity="VLC", meta=metadata(title="Other"))
    state = MprisPlayerManager.get_current_state()
    assert (state.player_name, state.track_name) == ("VLC", "Other")


def test_a_player_sending_garbage_is_passed_over(players):
    players("amarok", meta=Variant("s", "not a dictionary"))
    players("vlc", identity="VLC")
    players("vlc.instance2", identity="VLC 2", position=Variant("as", ["x"]))
    assert MprisPlayerManager.get_current_state().player_name == "VLC"
    # It is still listed, by the identity it gave, with its status unknown.
    assert MprisPlayerManager.list_players() == [
        ("Fake Player", "org.mpris.MediaPlayer2.amarok", ""),
        ("VLC", "org.mpris.MediaPlayer2.vlc", "Playing"),
        ("VLC 2", "org.mpris.MediaPlayer2.vlc.instance2", "Playing")]


def test_no_player_and_no_mpris_names(bus):
    assert MprisPlayerManager.get_current_state() is None
    assert MprisPlayerManager.list_players() == []


# ---- Positions that do not move ----

@pytest.mark.parametrize("reported", [30_000_000, 0, None], ids=["stale", "zero", "missing"])
def test_a_position_left_behind_moves_on_with_the_clock(players, reported):
    player = players("spotify", position=30_000_000)
    first = MprisPlayerManager.get_current_state()
    if reported is None:
        del player.player["Position"]
    else:
        player.player["Position"] = Variant("x", reported)
    time.sleep(0.3)
    later = MprisPlayerManager.get_current_state()
    moved = later.player_position - first.player_position
    assert moved == pytest.approx(later._read_at - first._read_at, abs=0.05)
    assert moved >= 0.3


def test_a_moving_position_is_the_players_word(players):
    player = players("spotify", position=30_000_000)
    MprisPlayerManager.get_current_state()
    player.player["Position"] = Variant("x", 95_000_000)  # a seek elsewhere
    assert MprisPlayerManager.get_current_state().player_position == 95.0
    player.player["Metadata"] = Variant("a{sv}", metadata(title="Next"))
    player.player["Position"] = Variant("x", 0)  # a new track starts at zero
    assert MprisPlayerManager.get_current_state().player_position == 0.0


def test_extrapolation_stops_at_the_track_length(players):
    player = players("spotify", position=199_900_000)
    MprisPlayerManager.get_current_state()
    time.sleep(0.3)
    assert player.player["Position"].value == 199_900_000
    assert MprisPlayerManager.get_current_state().player_position == 200.0


# ---- Players that go away or never answer, and no bus ----

def test_a_player_gone_since_the_last_call(players):
    player = players("spotify")
    assert MprisPlayerManager.get_current_state() is not None
    player.vanish()
    assert eventually(lambda: MprisPlayerManager.get_current_state() is None)


def test_a_player_that_vanishes_mid_call_is_passed_over(players):
    players("amarok", vanish_when_asked=True)
    players("vlc", identity="VLC")
    thread, results = in_thread(MprisPlayerManager.get_current_state)
    thread.join(10)
    assert not thread.is_alive() and results[0].player_name == "VLC"


def test_a_silent_player_costs_the_time_limit_and_no_more(players):
    players("amarok", silent=True)
    players("vlc", identity="VLC")
    started = time.monotonic()
    thread, results = in_thread(MprisPlayerManager.get_current_state)
    thread.join(10)
    assert not thread.is_alive(), "the query hangs"
    # The silent player comes first, so it is waited for; the one behind it still answers.
    assert results[0].player_name == "VLC"
    assert time.monotonic() - started >= 1.9
    thread, results = in_thread(MprisPlayerManager.play_pause, "VLC")
    thread.join(10)
    assert not thread.is_alive()


@pytest.mark.parametrize("silent, playing, identity", [
    ("chromium.instance4242", "spotify", "Spotify"),  # Spotify is placed first
    ("zattoo", "vlc", "VLC"),                         # the silent one is placed after
])
def test_a_silent_player_placed_after_the_playing_one_costs_nothing(players, silent, playing,
                                                                   identity):
    players(silent, silent=True)
    players(playing, identity=identity)
    for _ in range(3):  # a host polls again and again
        started = time.monotonic()
        state = MprisPlayerManager.get_current_state()
        assert state.player_name == identity
        # Half the 2-second limit: the silent player was not waited for.
        assert time.monotonic() - started < 1.0


def test_hundreds_of_players_are_all_asked(players):
    """More questions than a bus lets one connection have pending at once."""
    for number in range(200):
        players(f"p{number:03d}", identity=f"P{number}", status="Paused")
    players("p999", identity="Last", status="Playing")
    assert MprisPlayerManager.get_current_state().player_name == "Last"
    assert len(MprisPlayerManager.list_players()) == 201


def test_the_gil_is_released_while_the_bus_is_asked(players):
    players("amarok", silent=True)
    thread, _ = in_thread(MprisPlayerManager.get_current_state)
    ticks = 0
    while thread.is_alive():
        ticks += 1
        time.sleep(0.001)
    assert ticks > 100


@pytest.mark.parametrize("address, problem", [
    ("unix:path=/nonexistent/bus", "cannot connect to the session bus at unix:path=/nonexistent/bus"),
    ("tcp:host=127.0.0.1,port=1", "cannot connect to the session bus at tcp:host=127.0.0.1,port=1"),
    ("garbage", "cannot connect to the session bus at garbage"),
    ("", "no session bus: DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are not set"),
    (None, "cannot connect to the session bus at unix:path={runtime}/bus"),
], ids=["no-socket", "refused", "garbage", "empty", "unset"])
def test_no_session_bus(monkeypatch, tmp_path, address, problem):
    if address is None:
        monkeypatch.delenv("DBUS_SESSION_BUS_ADDRESS", raising=False)
        monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))  # no bus socket in it
    else:
        monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", address)
    if address == "":
        monkeypatch.delenv("XDG_RUNTIME_DIR", raising=False)
    assert MprisPlayerManager.get_current_state() is None
    assert MprisPlayerManager.list_players() == []
    reading = MprisPlayerManager.get_current_state_detailed()
    assert (reading.state, reading.problem) == (None, problem.format(runtime=tmp_path))
    for command in (MprisPlayerManager.play_pause, lambda: MprisPlayerManager.seek(10.0)):
        with pytest.raises(ConnectionError, match="session bus"):
            command()


def test_detailed_reading_tells_nothing_playing_from_no_bus(players):
    players("vlc", identity="VLC media player", status="Paused")
    assert MprisPlayerManager.get_current_state_detailed().problem == ""
    assert MprisPlayerManager.get_current_state_detailed().state is None
    players("spotify")
    reading = MprisPlayerManager.get_current_state_detailed()
    assert (reading.state, reading.problem) == (PlayerState(*SONG), "")
    assert isinstance(reading, player_control.PlayerReading)


def test_the_address_is_read_at_each_call(loop, monkeypatch):
    first, second = PrivateBus(), PrivateBus()
    try:
        playing = FakePlayer(loop, second.address, "vlc")
        monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", first.address)
        assert MprisPlayerManager.get_current_state() is None
        monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", second.address)
        assert MprisPlayerManager.get_current_state().track_name == "Song"
        playing.close()
        second.close()  # the connection kept for the next call breaks: a new one is tried
        second = PrivateBus()
        monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", second.address)
        FakePlayer(loop, second.address, "vlc").player["PlaybackStatus"] = Variant("s", "Paused")
        assert MprisPlayerManager.get_current_state() is None
    finally:
        first.close()
        second.close()


def test_a_bus_started_again_at_the_same_address(loop, monkeypatch, tmp_path):
    socket = str(tmp_path / "bus")
    address = f"unix:path={socket}"
    monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", address)
    first = PrivateBus(socket)
    try:
        FakePlayer(loop, first.address, "vlc")
        assert MprisPlayerManager.get_current_state().track_name == "Song"
    finally:
        first.close()
    second = PrivateBus(socket)
    try:
        # The connection kept from the first bus is dead: the call goes through a new one.
        FakePlayer(loop, second.address, "vlc", meta=metadata(title="Again"))
        assert MprisPlayerManager.get_current_state().track_name == "Again"
    finally:
        second.close()


def test_many_threads_at_once(players):
    players("spotify", identity="Spotify")
    players("vlc", identity="VLC", status="Paused")
    answers = []

    def poll():
        for _ in range(15):
            answers.append(MprisPlayerManager.get_current_state())
            MprisPlayerManager.list_players()

    threads = [threading.Thread(target=poll) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert len(answers) == 120
    assert all(state is not None and state.player_name == "Spotify" for state in answers)


def test_list_players(players):
    players("vlc", identity="VLC media player", status="Paused")
    players("spotify", identity="Spotify")
    players("amarok", silent=True)
    players("mpv", identity=None, status="Stopped")
    assert MprisPlayerManager.list_players() == [
        ("Spotify", "org.mpris.MediaPlayer2.spotify", "Playing"),
        ("mpv", "org.mpris.MediaPlayer2.mpv", "Stopped"),
        ("VLC media player", "org.mpris.MediaPlayer2.vlc", "Paused"),
    ]


# ---- Transport commands ----

@pytest.mark.parametrize("command, method", [
    (MprisPlayerManager.play_pause, "PlayPause"),
    (MprisPlayerManager.next_track, "Next"),
    (MprisPlayerManager.previous_track, "Previous"),
])
def test_transport_goes_to_the_named_player(players, command, method):
    spotify = players("spotify", identity="Spotify")
    vlc = players("vlc", identity="VLC media player", status="Paused")
    command("VLC media player")
    command()  # Spotify by default
    command(player_name="vlc")  # the bus name's last part also names it
    assert vlc.recorded() == [(method, []), (method, [])]
    assert spotify.recorded() == [(method, [])]


@pytest.mark.parametrize("command", [
    MprisPlayerManager.play_pause, MprisPlayerManager.next_track,
    MprisPlayerManager.previous_track, lambda name: MprisPlayerManager.seek(10.0, name),
])
def test_a_command_for_no_such_player_raises(players, command):
    spotify = players("spotify", identity="Spotify")
    players("vlc", identity="VLC media player", status="Paused")
    with pytest.raises(LookupError) as raised:
        command("Nobody")
    assert str(raised.value) == ("no MPRIS player named 'Nobody' (players: Spotify, "
                                 "VLC media player)")
    assert spotify.recorded() == []


def test_a_command_on_an_empty_bus_says_so(bus):
    with pytest.raises(LookupError, match=r"^no MPRIS player named 'Spotify' \(no player on the "
                                          r"bus\)$"):
        MprisPlayerManager.play_pause()


def test_of_two_players_with_one_identity_the_playing_one_is_meant(players):
    first = players("vlc", identity="VLC", status="Paused")
    second = players("vlc.instance42", identity="VLC")
    MprisPlayerManager.next_track("VLC")
    assert (first.recorded(), second.recorded()) == ([], [("Next", [])])


@pytest.mark.parametrize("trackid, position, expected", [
    ("/org/mpris/MediaPlayer2/Track/1", 30, ("SetPosition", ["/org/mpris/MediaPlayer2/Track/1",
                                                             30_000_000])),
    ("/com/spotify/track/x", 42.25, ("SetPosition", ["/com/spotify/track/x", 42_250_000])),
    ("/org/mpris/MediaPlayer2/Track/1", -3.0, ("SetPosition", ["/org/mpris/MediaPlayer2/Track/1",
                                                               0])),
    (None, 30, ("Seek", [17_500_000])),
    ("/org/mpris/MediaPlayer2/TrackList/NoTrack", 10, ("Seek", [-2_500_000])),
    (Variant("s", "spotify:track:4uLU6hMCjMI75M1A2tKUQC"), 30, ("Seek", [17_500_000])),
    # Beyond the track's 200 s: its last millisecond, where players would differ.
    ("/org/mpris/MediaPlayer2/Track/1", 1e9, ("SetPosition", ["/org/mpris/MediaPlayer2/Track/1",
                                                              199_999_000])),
    ("/org/mpris/MediaPlayer2/Track/1", 1e300, ("SetPosition",
                                                ["/org/mpris/MediaPlayer2/Track/1", 199_999_000])),
    (None, 1e9, ("Seek", [187_499_000])),
], ids=["set-position", "fraction", "negative", "no-trackid", "no-track", "trackid-string",
        "beyond-the-end", "far-beyond", "beyond-without-trackid"])
def test_seek(players, trackid, position, expected):
    player = players("spotify", identity="Spotify", meta=metadata(trackid=trackid),
                     position=12_500_000)
    MprisPlayerManager.seek(position, "Spotify")
    assert player.recorded() == [expected]


def test_seek_without_a_track_length_sends_the_position(players):
    player = players("spotify", identity="Spotify", meta=metadata(length=None))
    MprisPlayerManager.seek(1e6)
    assert player.recorded() == [("SetPosition", ["/org/mpris/MediaPlayer2/Track/1",
                                                  1_000_000_000_000])]


@pytest.mark.parametrize("position", [float("nan"), float("inf"), -float("inf")])
def test_seek_to_no_real_position_sends_nothing(players, position):
    player = players("spotify", identity="Spotify")
    MprisPlayerManager.seek(position)
    assert player.recorded() == []


@pytest.mark.parametrize("call, message", [
    (lambda: MprisPlayerManager.seek("10"), "seek() argument 'position_seconds' must be a number, "
                                            "not str"),
    (lambda: MprisPlayerManager.seek(10, 3), "seek() argument 'player_name' must be str, not int"),
    (lambda: MprisPlayerManager.play_pause(None), "play_pause() argument 'player_name' must be "
                                                  "str, not NoneType"),
    (lambda: MprisPlayerManager.next_track(42), "next_track() argument 'player_name' must be str, "
                                                "not int"),
    (lambda: MprisPlayerManager.watch(3), "watch() argument 'callback' must be callable, not int"),
    (lambda: position_at(("Spotify", "Song")), "position_at() argument 'state' must be a "
                                               "PlayerState, not tuple"),
    (lambda: position_at(PlayerState(*SONG), "now"), None),
])
def test_arguments_of_the_wrong_type_raise(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert message is None or str(raised.value) == message


# ---- position_at ----

def test_position_at_runs_on_from_the_moment_of_reading(players):
    players("spotify", position=30_000_000)
    state = MprisPlayerManager.get_current_state()
    assert position_at(state, state._read_at) == 30.0
    assert position_at(state, state._read_at + 2.5) == pytest.approx(32.5)
    assert position_at(state, state._read_at - 5) == 30.0  # never backwards
    assert position_at(state, state._read_at + 1000) == 200.0  # at most the length
    assert state._read_at < time.monotonic()
    assert 30.0 <= position_at(state) < 60.0


@pytest.mark.parametrize("rate, expected", [(Variant("d", 2.0), 2.0), (Variant("d", 0.0), 1.0),
                                            (Variant("d", -1.0), 1.0), (Variant("s", "x"), 1.0)])
def test_position_runs_at_the_players_rate(players, rate, expected):
    player = players("spotify", position=30_000_000)
    player.player["Rate"] = rate
    first = MprisPlayerManager.get_current_state()
    assert first._rate == expected
    assert position_at(first, first._read_at + 1.5) == pytest.approx(30 + 1.5 * expected)
    time.sleep(0.2)
    later = MprisPlayerManager.get_current_state()  # the same stale position: run on
    assert later.player_position - 30 == pytest.approx(
        (later._read_at - first._read_at) * expected)


@pytest.mark.parametrize("state", [PlayerState(*SONG),
                                   PlayerState(*SONG[:6], False)], ids=["no-reading", "paused"])
def test_position_at_keeps_a_position_it_cannot_run_on(state):
    state._read_at = 1.0  # ignored for a paused state; a state of elsewhere has none
    if state.is_playing:
        del state._read_at
    assert position_at(state, 1e6) == 12.5


# ---- The watch ----

class Recorder:
    """A watch callback that keeps what it got."""

    def __init__(self):
        self.states = []

    def __call__(self, state):
        self.states.append(state)

    def names(self):
        return [None if state is None else (state.player_name, state.track_name)
                for state in self.states]

    def wait_for(self, count):
        assert eventually(lambda: len(self.states) >= count), self.names()


def test_watch_follows_signals_and_players(players):
    spotify = players("spotify", identity="Spotify")
    seen = Recorder()
    watch = MprisPlayerManager.watch(seen)
    try:
        seen.wait_for(1)
        assert type(seen.states[0]) is PlayerState and seen.names() == [("Spotify", "Song")]
        spotify.set(PlaybackStatus=Variant("s", "Paused"))
        seen.wait_for(2)
        vlc = players("vlc", identity="VLC", status="Paused")
        vlc.set(PlaybackStatus=Variant("s", "Playing"))
        seen.wait_for(3)
        vlc.seeked(60_000_000)
        seen.wait_for(4)
        assert seen.states[3].player_position == pytest.approx(60.0, abs=0.2)
        vlc.set(Metadata=Variant("a{sv}", metadata(title="Next")))
        seen.wait_for(5)
        vlc.set(Volume=Variant("d", 0.5))  # nothing that matters changed: nothing is told
        vlc.vanish()
        seen.wait_for(6)
        assert seen.names() == [("Spotify", "Song"), None, ("VLC", "Song"), ("VLC", "Song"),
                                ("VLC", "Next"), None]
        players("spotify.instance2", identity="Spotify")
        seen.wait_for(7)
        assert seen.names()[-1] == ("Spotify", "Song")
    finally:
        watch.stop()
    assert not watch.active
    spotify.set(PlaybackStatus=Variant("s", "Playing"))
    time.sleep(0.3)
    assert len(seen.states) == 7


def test_watch_without_a_bus_tells_none_and_stops(monkeypatch):
    monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus")
    seen = Recorder()
    watch = MprisPlayerManager.watch(seen)
    seen.wait_for(1)
    assert watch.active and seen.states == [None]
    watch.stop()
    assert not watch.active


def test_watch_stopped_from_its_own_callback(players):
    players("spotify")
    handles = []
    calls = []

    def callback(state):
        calls.append(state)
        handles[0].stop()

    handles.append(MprisPlayerManager.watch(callback))
    assert eventually(lambda: not handles[0].active)
    assert len(calls) == 1


def test_an_error_in_the_callback_ends_that_watch_alone(players, capfd):
    players("spotify")

    def callback(state):
        raise ValueError("callback failed")

    failing = MprisPlayerManager.watch(callback)
    seen = Recorder()
    other = MprisPlayerManager.watch(seen)
    try:
        assert eventually(lambda: not failing.active)
        seen.wait_for(1)
        assert other.active
    finally:
        other.stop()
    err = capfd.readouterr().err
    assert "Traceback" in err and "ValueError: callback failed" in err


@pytest.mark.parametrize("bus_gone_first", [False, True], ids=["bus-running", "bus-gone"])
def test_process_exits_cleanly_while_watches_run(players, bus, bus_gone_first):
    players("spotify")
    host = textwrap.dedent(f"""
        import sys, threading
        sys.path[:0] = [{ROOT!r}, {os.path.join(ROOT, "src")!r}]
        from src.mpris_player import MprisPlayerManager
        from src.player_control import PlayerState
        got = threading.Event()
        kept = []
        def callback(state):
            kept.append(state)  # the callback holds records of the engine's type
            got.set()
        watches = [MprisPlayerManager.watch(callback) for _ in range(3)]
        got.wait(10)
        print("leaving", type(kept[0]).__name__)
    """)
    if bus_gone_first:
        bus.close()
    done = subprocess.run([sys.executable, "-c", host], capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout == ("leaving NoneType\n" if bus_gone_first else "leaving PlayerState\n")
    assert done.stderr == ""


def test_process_exits_cleanly_while_a_query_waits_on_a_silent_player(players):
    players("amarok", silent=True)
    host = textwrap.dedent(f"""
        import sys, threading, time
        sys.path[:0] = [{ROOT!r}, {os.path.join(ROOT, "src")!r}]
        from src.mpris_player import MprisPlayerManager
        threading.Thread(target=MprisPlayerManager.get_current_state, daemon=True).start()
        threading.Thread(target=MprisPlayerManager.next_track, daemon=True).start()
        time.sleep(0.3)
        print("leaving")
    """)
    done = subprocess.run([sys.executable, "-c", host], capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "leaving\n" and done.stderr == ""
