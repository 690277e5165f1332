import gc
import os
import subprocess
import sys
import textwrap
import threading
import weakref

import pytest

from fakes.osascript import no_child_left, process_gone
from src.spotify_probe import SpotifyBridge, SpotifyState

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

FIELDS = ("track_name", "artist_name", "album_name", "player_position", "duration", "is_playing")
PLAYING = "Song|||Artist|||Album|||12.5|||215000|||playing"


def values(state):
    return tuple(getattr(state, name) for name in FIELDS)


class Results:
    """Collects what async callbacks receive, with the thread they ran on."""

    def __init__(self):
        self.items = []
        self.arrived = threading.Condition()

    def __call__(self, state):
        with self.arrived:
            self.items.append((state, threading.get_ident()))
            self.arrived.notify_all()

    def wait_for(self, count, limit=30.0):
        with self.arrived:
            assert self.arrived.wait_for(lambda: len(self.items) >= count, limit)
        return self.items


# ---- SpotifyState ----

def test_state_stores_arguments_unchanged_by_position_or_keyword():
    marker = object()
    by_position = SpotifyState("T", "A", "Al", 3, marker, "yes")
    by_keyword = SpotifyState(is_playing="yes", duration=marker, player_position=3,
                              album_name="Al", artist_name="A", track_name="T")
    assert values(by_position) == values(by_keyword) == ("T", "A", "Al", 3, marker, "yes")


def test_state_equality_is_identity_and_repr_is_the_default():
    a = SpotifyState("T", "A", "Al", 1.0, 2.0, True)
    b = SpotifyState("T", "A", "Al", 1.0, 2.0, True)
    assert a == a and a != b
    assert hash(a) != hash(b)
    assert repr(a).startswith("<") and "SpotifyState object at 0x" in repr(a)


def test_state_has_exactly_its_six_fields():
    state = SpotifyState("T", "A", "Al", 1.0, 2.0, True)
    state.track_name = "Other"
    assert state.track_name == "Other"
    with pytest.raises(AttributeError):
        state.player_name = "Spotify"
    with pytest.raises(TypeError):
        SpotifyState("T", "A", "Al", 1.0, 2.0)


@pytest.mark.parametrize("track, artist, key, display", [
    ("Night Song", "The Band", "Night Song|The Band", "Night Song \u2014 The Band"),
    ("Song", "", "Song|", "Song \u2014 "),
    (" Straße ", "ÉCLAIR", " Straße |ÉCLAIR", " Straße  \u2014 ÉCLAIR"),
])
def test_track_key_and_display_info_keep_the_text(track, artist, key, display):
    state = SpotifyState(track, artist, "", 0.0, 0.0, False)
    assert (state.track_key, state.display_info) == (key, display)


class Marker:
    pass


def test_state_holding_itself_is_collected():
    state = SpotifyState("T", "A", "Al", 1.0, 2.0, True)
    state.album_name = state
    marker = Marker()
    state.artist_name = marker
    watch = weakref.ref(marker)
    del state, marker
    gc.collect()
    assert watch() is None


# ---- Reading the state ----

@pytest.mark.parametrize("output, expected", [
    (b"NOT_RUNNING", None),
    (b"STOPPED\n", None),
    (b"", None),
    (b"  \n", None),
    (PLAYING.encode(), ("Song", "Artist", "Album", 12.5, 215.0, True)),
    (b"Song|||Artist|||Album|||12.5|||215000|||paused",
     ("Song", "Artist", "Album", 12.5, 215.0, False)),
    (b"Song|||Artist|||Album|||12.5|||215000|||Playing",
     ("Song", "Artist", "Album", 12.5, 215.0, False)),
    (b"Song|||Artist|||Album|||12.5|||215000|||playing \n",
     ("Song", "Artist", "Album", 12.5, 215.0, True)),
    (b"Song|||Artist|||Album||| playing|||215000|||playing", None),
    (b"Song|||Artist|||Album||||||215000|||playing", None),  # no default for an empty field
    (b"Song|||Artist|||Album|||12.5||||||playing", None),
    (b"Song|||Artist|||Album|||12.5|||215000", None),  # five fields
    (b"Song|||Artist|||Album|||12.5|||215000|||playing|||extra",
     ("Song", "Artist", "Album", 12.5, 215.0, True)),
    (b"Song|||Artist|||Album|||12,5|||215000|||playing", None),
    # A title holding "|||" shifts the fields: kept only if pieces 3 and 4 read as numbers.
    (b"A|||B|||Artist|||Album|||12.5|||215000|||playing", None),
    (b"A|||B|||Artist|||1|||2500|||30000|||playing",
     ("A", "B", "Artist", 1.0, 2.5, False)),
    # Inner fields keep their spaces; only the whole text is trimmed.
    (b"  Song ||| Artist ||| Album ||| 12.5 |||215000|||playing",
     ("Song ", " Artist ", " Album ", 12.5, 215.0, True)),
    ("Caf\u00e9|||\u0661|||x|||\u0661_0|||1e3|||playing".encode(),
     ("Caf\u00e9", "\u0661", "x", 10.0, 1.0, True)),
    (b"Caf\xe9|||Artist|||Album|||12.5|||215000|||playing", None),  # not UTF-8
])
def test_get_current_state_reads_the_result(osascript, output, expected):
    osascript.answer(output)
    state = SpotifyBridge.get_current_state()
    if expected is None:
        assert state is None
    else:
        assert values(state) == expected
    assert [argv[0] for argv in osascript.argvs()] == ["-e"]  # one run, one script


@pytest.mark.parametrize("label, playing, expected", [
    ("Spotify", True, ("Song", "Artist", "Album", 12.5, 200.0, True)),
    ("Spotify", False, ("Song", "Artist", "Album", 12.5, 200.0, False)),
    ("Apple Music", True, None),  # Spotify is not running
])
def test_the_probe_asks_spotify_for_what_it_plays(simulated, label, playing, expected):
    simulated(label, playing)
    state = SpotifyBridge.get_current_state()
    assert (state if state is None else values(state)) == expected


def test_get_current_state_ignores_exit_status_and_stderr(osascript):
    osascript.answer(PLAYING, stderr=b"some warning\n", exit_status=1)
    assert values(SpotifyBridge.get_current_state()) == ("Song", "Artist", "Album", 12.5, 215.0,
                                                          True)


MiB = 1 << 20


@pytest.mark.parametrize("output, reads", [
    (PLAYING.encode() + b" " * (MiB - len(PLAYING)), True),
    (PLAYING.encode() + b" " * (MiB - len(PLAYING) + 1), False),
    (b"\n" * (MiB + 1), False),
], ids=["1 MiB in all", "a byte more", "more blank lines"])
def test_query_output_over_one_mib_is_a_failed_query_in_both_forms(osascript, output, reads):
    osascript.answer(output)
    results = Results()
    SpotifyBridge.get_current_state_async(results)
    for state in (SpotifyBridge.get_current_state(), results.wait_for(1)[0][0]):
        assert (values(state) if reads else state) == (
            ("Song", "Artist", "Album", 12.5, 215.0, True) if reads else None)
    assert no_child_left()


def test_missing_osascript(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    assert SpotifyBridge.get_current_state() is None
    results = Results()
    SpotifyBridge.get_current_state_async(results)
    assert results.wait_for(1)[0][0] is None


def test_past_the_time_limit_both_forms_give_none(osascript):
    osascript.answer(PLAYING, sleep=20)
    results = Results()
    SpotifyBridge.get_current_state_async(results)  # runs beside the blocking call
    assert SpotifyBridge.get_current_state() is None
    assert results.wait_for(1)[0][0] is None
    calls = osascript.wait_for_calls(2)
    assert all(process_gone(call["pid"]) for call in calls)
    assert no_child_left()


# ---- Asynchronous form ----

def test_async_returns_at_once_and_calls_back_on_a_worker(osascript):
    # The fake answers only once the call has returned, so returning cannot wait for it.
    osascript.answer(PLAYING, wait_for_go=True)
    results = Results()
    assert SpotifyBridge.get_current_state_async(results) is None
    osascript.go()
    [(state, thread)] = results.wait_for(1)
    assert values(state) == ("Song", "Artist", "Album", 12.5, 215.0, True)
    assert thread != threading.get_ident()


def test_async_calls_each_deliver_one_value(osascript):
    osascript.answer(PLAYING)
    results = Results()
    for _ in range(6):
        SpotifyBridge.get_current_state_async(results)
    delivered = results.wait_for(6)
    assert len(osascript.calls()) == 6
    assert all(state.track_key == "Song|Artist" for state, _ in delivered)


def test_error_in_callback_is_reported_and_ends_only_its_worker(osascript, capsys):
    osascript.answer(PLAYING)
    results = Results()

    def failing(state):
        results(state)
        raise ValueError("callback failed")

    SpotifyBridge.get_current_state_async(failing)
    results.wait_for(1)
    SpotifyBridge.get_current_state_async(results)
    results.wait_for(2)
    err = ""
    for _ in range(3000):  # the report follows the failing callback's return
        err += capsys.readouterr().err
        if "ValueError: callback failed" in err:
            break
        threading.Event().wait(0.01)
    assert "Traceback" in err and "ValueError: callback failed" in err
    assert values(SpotifyBridge.get_current_state())[0] == "Song"


def test_process_exits_at_once_while_a_query_is_pending(osascript):
    osascript.answer(PLAYING, sleep=60)
    host = textwrap.dedent(f"""
        import os, sys, time
        sys.path[:0] = [{ROOT!r}, {os.path.join(ROOT, "src")!r}]
        from src.spotify_probe import SpotifyBridge
        SpotifyBridge.get_current_state_async(lambda state: print("callback ran", state))
        calls = os.path.join({osascript.bin_dir!r}, "calls.jsonl")
        while not os.path.exists(calls):
            time.sleep(0.01)
        print("leaving")
    """)
    # The limit only guards against a hang; the host must leave long before the fake ends.
    done = subprocess.run([sys.executable, "-c", host], capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "leaving\n"
    assert "Fatal" not in done.stderr and "leaked" not in done.stderr


def test_module_loaded_under_both_names_shares_its_classes():
    import spotify_probe

    assert spotify_probe.SpotifyState is SpotifyState
    assert spotify_probe.SpotifyBridge is SpotifyBridge
