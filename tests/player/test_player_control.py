import gc
import math
import threading
import weakref

import pytest

from fakes.osascript import no_child_left, process_gone
from src.player_control import PlayerManager, PlayerState

FIELDS = ("player_name", "track_name", "artist_name", "album_name", "player_position",
          "duration", "is_playing")
SONG = ("Spotify", "Song", "Artist", "Album", 12.5, 200.0, True)


def values(state):
    return tuple(getattr(state, name) for name in FIELDS)


# ---- PlayerState ----

def test_state_by_position_and_by_keyword_are_equal():
    by_position = PlayerState(*SONG)
    by_keyword = PlayerState(**dict(zip(reversed(FIELDS), reversed(SONG))))
    assert values(by_position) == values(by_keyword) == SONG
    assert by_position == by_keyword
    assert not (by_position != by_keyword)


@pytest.mark.parametrize("index", range(len(FIELDS)))
def test_state_equality_looks_at_every_field(index):
    changed = list(SONG)
    changed[index] = "other"
    assert PlayerState(*SONG) != PlayerState(*changed)


def test_state_is_not_equal_to_other_kinds_and_is_unhashable():
    state = PlayerState(*SONG)
    assert state != SONG
    assert state.__eq__(SONG) is NotImplemented
    with pytest.raises(TypeError):
        hash(state)


@pytest.mark.parametrize("args", [SONG[:6], SONG + (1,)])
def test_state_needs_all_seven_fields(args):
    with pytest.raises(TypeError):
        PlayerState(*args)


def test_state_fields_are_writable_and_keep_what_is_stored():
    state = PlayerState(*SONG)
    state.track_name = "Other"
    state.player_position = 3  # stored as given, like a data class field
    assert state.track_name == "Other" and state.track_key == "other|artist"
    assert type(state.player_position) is int


def test_state_repr_lists_fields_as_repr_writes_them():
    state = PlayerState("Spotify", "It's", 'say "hi"', "", 0.1 + 0.2, 1e16, False)
    assert repr(state) == (
        "PlayerState(player_name='Spotify', track_name=\"It's\", artist_name='say \"hi\"', "
        "album_name='', player_position=0.30000000000000004, duration=1e+16, is_playing=False)")


class Marker:
    pass


def test_state_holding_itself_shows_dots_and_is_collected():
    state = PlayerState(*SONG)
    state.album_name = state
    assert "album_name=..., " in repr(state)
    marker = Marker()
    state.artist_name = marker
    watch = weakref.ref(marker)
    del state, marker
    gc.collect()
    assert watch() is None


def test_state_takes_further_attributes_and_weak_references_as_a_data_class_does():
    state = PlayerState(*SONG)
    state.lyrics_url = "https://example.invalid/lyrics"
    assert state.lyrics_url == "https://example.invalid/lyrics"
    assert state == PlayerState(*SONG)  # equality and the representation keep to the fields
    assert "lyrics_url" not in repr(state)
    watch = weakref.ref(state)
    marker = Marker()
    state.extra, marker.state = marker, state  # a cycle through an attribute of its own
    watch_marker = weakref.ref(marker)
    del state, marker
    gc.collect()
    assert watch() is None and watch_marker() is None


@pytest.mark.parametrize("track, artist", [
    ("Song", "Artist"),
    ("İSTANBUL", "ΟΔΥΣΣΕΥΣ"),  # dotted capital I, final sigma
    ("Straße ǅ", "ÀÉÎ Ⅻ"),  # ß kept, title-case digraph, Roman numeral
    ("", ""),
    ("a|b", "  Padded  "),
])
def test_track_key_lower_cases_as_str_lower(track, artist):
    state = PlayerState("Spotify", track, artist, "", 0.0, 0.0, True)
    assert state.track_key == f"{track.lower()}|{artist.lower()}"


@pytest.mark.parametrize("artist, expected", [
    ("Artist", "Song \u2014 Artist"),
    ("", "Song"),
])
def test_display_info(artist, expected):
    assert PlayerState("Spotify", "Song", artist, "", 0.0, 0.0, True).display_info == expected


@pytest.mark.parametrize("label, playing, expected", [
    ("Spotify", True, ("Spotify", "Song", "Artist", "Album", 12.5, 200.0, True)),
    ("Apple Music", True, ("Apple Music", "Song", "Artist", "Album", 12.5, 200.0, True)),
    ("Spotify", False, None),  # a paused player is not reported
    ("Apple Music", False, None),
])
def test_the_query_asks_the_players_for_what_plays(simulated, label, playing, expected):
    simulated(label, playing)
    state = PlayerManager.get_current_state()
    assert (state if state is None else values(state)) == expected


# ---- Reading the state ----

@pytest.mark.parametrize("output, expected", [
    (b"none", None),
    (b"none\n", None),
    (b"", None),
    (b" \n\t ", None),
    (b"Song|||Artist|||Album|||12.5|||200.0|||playing|||Spotify\n", SONG),
    (b"  Song  |||  Artist |||\tAlbum |||12.5|||200.0|||playing|||Spotify",
     ("Spotify", "Song", "Artist", "Album", 12.5, 200.0, True)),
    (b"Song|||Artist|||Album|||||||||playing|||Apple Music",
     ("Apple Music", "Song", "Artist", "Album", 0.0, 0.0, True)),
    (b"Song|||Artist|||Album|||12.5|||200.0|||playing", None),  # six fields
    (b"Song|||Artist|||Album|||12.5|||200.0|||playing|||Spotify|||extra",
     ("Spotify", "Song", "Artist", "Album", 12.5, 200.0, True)),
    # A title holding "|||" shifts the fields: kept only if the number places still read.
    (b"A|||B|||Artist|||Album|||12.5|||200.0|||playing|||Spotify", None),
    (b"A|||B|||Artist|||1|||2|||3|||playing|||Spotify",
     ("playing", "A", "B", "Artist", 1.0, 2.0, False)),
    (b"Song|||Artist|||Album|||12,5|||200.0|||playing|||Spotify", None),
    (b"Song|||Artist|||Album|||12.5|||2 00|||playing|||Spotify", None),
    (b"Song|||Artist|||Album||| 12.5 |||2e2|||playing|||Spotify",
     ("Spotify", "Song", "Artist", "Album", 12.5, 200.0, True)),
    # Numbers read as float() reads them: underscores and any Unicode decimal digits.
    ("Song|||Artist|||Album|||1_000|||\u0661\u0662.5|||playing|||Spotify".encode(),
     ("Spotify", "Song", "Artist", "Album", 1000.0, 12.5, True)),
    (b"Song||||||Album|||1|||2||| playing |||Apple Music",
     ("Apple Music", "Song", "", "Album", 1.0, 2.0, True)),
    (b"Song|||Artist|||Album|||1|||2|||paused|||Spotify",
     ("Spotify", "Song", "Artist", "Album", 1.0, 2.0, False)),
    # Only the whole text is trimmed before the label: inner spaces of the label stay.
    (b"Song|||Artist|||Album|||1|||2|||playing||| Apple Music ",
     (" Apple Music", "Song", "Artist", "Album", 1.0, 2.0, True)),
    ("Café|||Sigur Rós|||Ágætis byrjun|||1|||2|||playing|||Spotify".encode(),
     ("Spotify", "Café", "Sigur Rós", "Ágætis byrjun", 1.0, 2.0, True)),
    (b"Caf\xe9|||Artist|||Album|||1|||2|||playing|||Spotify", None),  # not UTF-8
])
def test_get_current_state_reads_the_query_result(osascript, output, expected):
    osascript.answer(output)
    state = PlayerManager.get_current_state()
    if expected is None:
        assert state is None
    else:
        assert values(state) == expected
        assert type(state.player_position) is float and type(state.duration) is float
    assert [argv[0] for argv in osascript.argvs()] == ["-e"]  # one run, one script


MiB = 1 << 20
RECORD = b"Song|||Artist|||Album|||12.5|||200.0|||playing|||Spotify"
ENDLESS = "#!/bin/sh\nexec yes 0123456789abcdef\n"


@pytest.mark.parametrize("output, expected", [
    (RECORD + b" " * (MiB - len(RECORD)), SONG),
    (RECORD + b" " * (MiB - len(RECORD) + 1), None),
    (ENDLESS, None),
], ids=["1 MiB in all", "a byte more", "endless"])
def test_query_output_over_one_mib_is_a_failed_query(osascript, output, expected):
    if output == ENDLESS:
        osascript.install(ENDLESS)
    else:
        osascript.answer(output)
    state = PlayerManager.get_current_state()
    assert (state if state is None else values(state)) == expected
    assert no_child_left()  # a child writing too much is killed and reaped


def test_get_current_state_gives_the_documented_keys(osascript):
    osascript.answer("Song|||Artist|||Album|||12.5|||200.0|||playing|||Spotify")
    state = PlayerManager.get_current_state()
    assert state == PlayerState(*SONG)
    assert (state.track_key, state.display_info) == ("song|artist", "Song \u2014 Artist")


def test_get_current_state_ignores_exit_status_and_stderr(osascript):
    osascript.answer("Song|||Artist|||Album|||12.5|||200.0|||playing|||Spotify",
                     stderr=b"execution error: something (-1728)\n", exit_status=1)
    assert PlayerManager.get_current_state() == PlayerState(*SONG)


# ---- Telling "nothing plays" from "the players could not be asked" ----

@pytest.mark.parametrize("answer, problem", [
    ({"stdout": "none"}, ""),
    ({"stdout": ""}, ""),
    ({"stdout": "", "stderr": b"execution error: Not authorized to send Apple events to "
                              b"Spotify. (-1743)\n", "exit_status": 1},
     "osascript failed (exit status 1): execution error: Not authorized to send Apple events to "
     "Spotify. (-1743)"),
    ({"stdout": "Song|||Artist|||Album|||12,5|||200.0|||playing|||Spotify"},
     "osascript's answer could not be read (could not convert string to float: '12,5')"),
], ids=["nothing plays", "empty answer", "refused", "unreadable"])
def test_detailed_reading_says_why_there_is_no_state(osascript, answer, problem):
    osascript.answer(**answer)
    reading = PlayerManager.get_current_state_detailed()
    assert (reading.state, reading.problem) == (None, problem)
    assert PlayerManager.get_current_state() is None  # the plain call stays silent


def test_detailed_reading_of_a_playing_track(osascript):
    osascript.answer("Song|||Artist|||Album|||12.5|||200.0|||playing|||Spotify",
                     stderr=b"a warning\n", exit_status=1)
    reading = PlayerManager.get_current_state_detailed()
    assert (reading.state, reading.problem) == (PlayerState(*SONG), "")
    assert repr(reading).startswith("PlayerReading(state=PlayerState(player_name='Spotify'")


def test_detailed_reading_without_osascript(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    reading = PlayerManager.get_current_state_detailed()
    assert reading.state is None
    assert reading.problem.startswith("cannot run osascript ([Errno 2] No such file or directory")


def test_get_current_state_is_none_past_the_time_limit(osascript):
    osascript.answer("Song|||Artist|||Album|||12.5|||200.0|||playing|||Spotify", sleep=10)
    assert PlayerManager.get_current_state() is None
    assert process_gone(osascript.calls()[0]["pid"])
    assert no_child_left()
    assert PlayerManager.get_current_state_detailed().problem == (
        "osascript gave no answer within 2 s")


def test_host_thread_runs_while_a_query_waits(osascript):
    # The fake answers only after a host thread has seen it start and said "go": this works
    # only if the waiting query lets other Python threads run.
    osascript.answer("Song|||Artist|||Album|||12.5|||200.0|||playing|||Spotify",
                     wait_for_go=True)

    def host_thread():
        osascript.wait_for_calls(1)
        osascript.go()

    thread = threading.Thread(target=host_thread)
    thread.start()
    state = PlayerManager.get_current_state()
    thread.join()
    assert state == PlayerState(*SONG)


# ---- Transport commands ----

@pytest.mark.parametrize("call, label, received", [
    (lambda: PlayerManager.play_pause(), "Spotify", ["Spotify", "playpause", None]),
    (lambda: PlayerManager.play_pause("Apple Music"), "Apple Music", ["Music", "playpause", None]),
    (lambda: PlayerManager.play_pause("Spotify"), "Spotify", ["Spotify", "playpause", None]),
    (lambda: PlayerManager.play_pause("music"), "Spotify", ["Spotify", "playpause", None]),
    (lambda: PlayerManager.play_pause(""), "Spotify", ["Spotify", "playpause", None]),
    (lambda: PlayerManager.play_pause(player_name="My Music Box"), "Apple Music",
     ["Music", "playpause", None]),
    (lambda: PlayerManager.next_track(), "Spotify", ["Spotify", "next track", None]),
    (lambda: PlayerManager.next_track(player_name="Apple Music"), "Apple Music",
     ["Music", "next track", None]),
    (lambda: PlayerManager.previous_track(), "Spotify", ["Spotify", "previous track", None]),
    (lambda: PlayerManager.previous_track("Apple Music"), "Apple Music",
     ["Music", "previous track", None]),
    (lambda: PlayerManager.seek(12.5, "Apple Music"), "Apple Music",
     ["Music", "set player position", 12.5]),
    (lambda: PlayerManager.seek(30, "Apple Music"), "Apple Music",
     ["Music", "set player position", 30.0]),
    (lambda: PlayerManager.seek(-1.5), "Spotify", ["Spotify", "set player position", -1.5]),
    (lambda: PlayerManager.seek(player_name="Spotify", position_seconds=0), "Spotify",
     ["Spotify", "set player position", 0.0]),
])
def test_transport_commands_reach_the_named_player(simulated, call, label, received):
    player = simulated(label)
    assert call() is None
    assert player.received() == [received]


@pytest.mark.parametrize("command, index, position, playing", [
    (lambda: PlayerManager.play_pause(), 0, 12.5, False),
    (lambda: PlayerManager.next_track(), 1, 0.0, True),
    (lambda: PlayerManager.previous_track(), 1, 0.0, True),  # the queue wraps round
    (lambda: PlayerManager.seek(42.25), 0, 42.25, True),
    (lambda: PlayerManager.seek(-1.5), 0, 0.0, True),  # the player clamps to the track
])
def test_transport_commands_move_the_player(simulated, command, index, position, playing):
    player = simulated()
    command()
    state = player.state()
    assert (state["index"], state["position"], state["playing"]) == (index, position, playing)


def test_a_command_for_the_player_that_is_not_running_changes_nothing(simulated, capfd):
    player = simulated("Spotify")
    PlayerManager.next_track("Apple Music")  # osascript fails; the bridge does not notice
    assert player.received() == [] and player.state()["index"] == 0
    assert "Application isn't running" in capfd.readouterr().err


@pytest.mark.parametrize("position", [
    0.1 + 0.2, 1e-05, 0.0001, 1e16, 9999999999999998.0, 123456789.125, -0.0, 2 ** 60, 5e-324,
])
def test_seek_hands_the_player_the_exact_position(simulated, position):
    player = simulated()
    PlayerManager.seek(position)
    assert player.received() == [["Spotify", "set player position", float(position)]]


@pytest.mark.parametrize("position", [math.inf, -math.inf, math.nan])
def test_seek_to_a_position_that_is_no_number_leaves_the_player_alone(simulated, capfd,
                                                                     position):
    player = simulated()
    assert PlayerManager.seek(position) is None  # the player's refusal is only reported
    assert player.received() == [] and player.state()["position"] == 12.5
    assert "is not defined" in capfd.readouterr().err


@pytest.mark.parametrize("call, message", [
    (lambda: PlayerManager.seek("30"), "seek() argument 'position_seconds' must be a number, not str"),
    (lambda: PlayerManager.seek(None), "seek() argument 'position_seconds' must be a number, not "
                                       "NoneType"),
    (lambda: PlayerManager.seek(1.0, 3), "seek() argument 'player_name' must be str, not int"),
    (lambda: PlayerManager.play_pause(None), "play_pause() argument 'player_name' must be str, "
                                             "not NoneType"),
    (lambda: PlayerManager.next_track(42), "next_track() argument 'player_name' must be str, not "
                                           "int"),
    (lambda: PlayerManager.previous_track(b"Music"), "previous_track() argument 'player_name' "
                                                     "must be str, not bytes"),
])
def test_transport_arguments_of_the_wrong_type_raise(osascript, call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message
    assert osascript.calls() == []


def test_transport_output_goes_to_the_host_streams_and_exit_status_is_ignored(osascript, capfd):
    osascript.answer(b"to stdout\n", stderr=b"execution error: Spotify got an error\n",
                     exit_status=1)
    PlayerManager.next_track()
    captured = capfd.readouterr()
    assert captured.out == "to stdout\n"
    assert captured.err == "execution error: Spotify got an error\n"


@pytest.mark.parametrize("command", [
    PlayerManager.play_pause, PlayerManager.next_track, PlayerManager.previous_track,
    lambda: PlayerManager.seek(1.0),
])
def test_missing_osascript(tmp_path, monkeypatch, command):
    monkeypatch.setenv("PATH", str(tmp_path))
    assert PlayerManager.get_current_state() is None
    with pytest.raises(FileNotFoundError):
        command()


def test_transport_command_past_the_time_limit_raises(osascript):
    osascript.answer(sleep=10)
    with pytest.raises(TimeoutError):
        PlayerManager.seek(42.0, "Apple Music")
    assert process_gone(osascript.calls()[0]["pid"])
    assert no_child_left()


def test_module_loaded_under_both_names_shares_its_classes():
    import player_control

    assert player_control.PlayerState is PlayerState
    assert player_control.PlayerManager is PlayerManager
    assert player_control.PlayerState(*SONG) == PlayerState(*SONG)
