"""The child-process runner (core/base/child_process) as the modules use it: the player bridge's
query (captured output) and transport commands (inherited output)."""
import os
import pathlib
import signal
import threading

import pytest

from fakes.osascript import ScriptedOsascript, no_child_left, process_gone
from src.player_control import PlayerManager, PlayerState

RECORD = "Song|||Artist|||Album|||12.5|||200.0|||playing|||Spotify"


@pytest.fixture
def playing_osascript(osascript):
    """The scripted osascript, answering one playing track unless told otherwise."""
    osascript.answer(RECORD)
    return osascript


def track_of(state):
    return None if state is None else state.track_name


def test_program_is_looked_up_on_path_at_each_call(tmp_path, monkeypatch):
    first = ScriptedOsascript(tmp_path / "first")
    second = ScriptedOsascript(tmp_path / "second")
    first.answer(RECORD.replace("Song", "First"))
    second.answer(RECORD.replace("Song", "Second"))
    tracks = []
    for fake in (first, second, first):
        monkeypatch.setenv("PATH", fake.bin_dir + os.pathsep + os.environ["PATH"])
        tracks.append(track_of(PlayerManager.get_current_state()))
    assert tracks == ["First", "Second", "First"]


def test_entries_that_cannot_run_are_passed_over(tmp_path, monkeypatch):
    not_executable = ScriptedOsascript(tmp_path / "plain")
    not_executable.install("#!/bin/sh\necho wrong\n", mode=0o644)
    fake = ScriptedOsascript(tmp_path / "fake")
    fake.answer(RECORD)
    monkeypatch.setenv("PATH", os.pathsep.join([not_executable.bin_dir, fake.bin_dir]))
    assert track_of(PlayerManager.get_current_state()) == "Song"


def test_a_program_that_cannot_be_started(tmp_path, monkeypatch):
    fake = ScriptedOsascript(tmp_path / "plain")
    fake.install("#!/bin/sh\necho wrong\n", mode=0o644)
    monkeypatch.setenv("PATH", fake.bin_dir)
    assert PlayerManager.get_current_state() is None
    with pytest.raises(PermissionError):  # an OSError, as subprocess raises it
        PlayerManager.play_pause()


def test_large_output_on_both_streams_is_read_whole(playing_osascript):
    # Both streams far past a pipe's buffer, each within the query's 1 MiB.
    track = "x" * 1_000_000
    playing_osascript.answer(RECORD.replace("Song", track), stderr=b"e" * 1_040_000)
    assert track_of(PlayerManager.get_current_state()) == track


def test_child_gets_only_the_standard_streams(playing_osascript):
    # A descriptor the host made inheritable still stays out of the child, as with subprocess.
    read_end, write_end = os.pipe()
    os.set_inheritable(write_end, True)
    try:
        PlayerManager.get_current_state()
        PlayerManager.next_track()
    finally:
        os.close(read_end)
        os.close(write_end)
    # 0, 1 and 2, and the descriptor of the fake's own directory listing.
    assert [call["fds"] for call in playing_osascript.calls()] == [[0, 1, 2, 3]] * 2


# Notes which standard streams it was given (before it opens anything that could take a free
# number), one file per call, then answers the query.
STREAMS_SEEN = """#!{python} -S
import os

def is_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False

streams = [fd for fd in (0, 1, 2) if is_open(fd)]
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "streams.%d" % os.getpid()), "w") as f:
    f.write(" ".join(map(str, streams)))
print({record!r})  # nothing when stdout is closed
"""

HOST_WITH_CLOSED_STREAMS = """
import os, sys
sys.path[:0] = [{root!r}, {src!r}]
from src.player_control import PlayerManager
for fd in {closed!r}:
    os.close(fd)
state = PlayerManager.get_current_state()
PlayerManager.next_track()
report = os.open({report!r}, os.O_WRONLY | os.O_CREAT)  # only now: it must not take 0, 1 or 2
os.write(report, (state.track_name if state else "none").encode())
"""


@pytest.mark.parametrize("closed", [(0,), (1, 2), (0, 1, 2)])
def test_host_with_closed_standard_streams(playing_osascript, tmp_path, closed):
    """A stream the host has closed stays closed in the child (nothing else takes its place);
    queries still read the child's output and commands still run."""
    import subprocess
    import sys

    playing_osascript.install(STREAMS_SEEN.format(python=sys.executable, record=RECORD))
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    report = tmp_path / "report"
    code = HOST_WITH_CLOSED_STREAMS.format(root=root, src=os.path.join(root, "src"),
                                           closed=closed, report=str(report))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert report.read_text() == "Song"
    listings = sorted(pathlib.Path(playing_osascript.bin_dir).glob("streams.*"),
                      key=os.path.getmtime)
    seen = [{int(fd) for fd in listing.read_text().split()} for listing in listings]
    open_streams = {0, 1, 2} - set(closed)
    # The query's output is captured through pipes on 1 and 2; the command writes to ours.
    assert seen == [open_streams | {1, 2}, open_streams]


def test_child_that_closes_its_output_but_runs_on_is_still_limited(playing_osascript):
    playing_osascript.answer(close_output=True, sleep=20)
    with pytest.raises(TimeoutError):
        PlayerManager.play_pause()
    playing_osascript.answer(RECORD, close_output=True, sleep=20)
    assert PlayerManager.get_current_state() is None
    assert all(process_gone(call["pid"]) for call in playing_osascript.calls())
    assert no_child_left()


def test_concurrent_queries_each_get_their_own_child(playing_osascript):
    states = []
    barrier = threading.Barrier(8)

    def query():
        barrier.wait()
        states.append(PlayerManager.get_current_state())

    threads = [threading.Thread(target=query) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert states == [PlayerState("Spotify", "Song", "Artist", "Album", 12.5, 200.0, True)] * 8
    assert len({call["pid"] for call in playing_osascript.calls()}) == 8
    assert no_child_left()


def test_host_ignoring_sigchld_still_gets_answers(playing_osascript):
    previous = signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    try:
        assert track_of(PlayerManager.get_current_state()) == "Song"
        PlayerManager.previous_track()
    finally:
        signal.signal(signal.SIGCHLD, previous)
    assert len(playing_osascript.calls()) == 2


def test_signals_to_the_waiting_thread_do_not_break_the_wait(playing_osascript):
    playing_osascript.answer(RECORD, sleep=0.3)
    ticks = []
    previous = signal.signal(signal.SIGALRM, lambda *_: ticks.append(1))
    signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
    try:
        state = PlayerManager.get_current_state()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
        signal.signal(signal.SIGALRM, previous)
    assert track_of(state) == "Song"
    assert ticks  # the handler ran once the call had returned


def test_child_starts_with_default_signal_handling(playing_osascript, capfd):
    # Python ignores SIGPIPE (and SIGXFSZ); a child must not inherit that, nor a blocked mask.
    assert signal.getsignal(signal.SIGPIPE) == signal.SIG_IGN
    playing_osascript.install("#!/bin/sh\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status\n")
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    try:
        PlayerManager.play_pause()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
    fields = dict(line.split(":\t") for line in capfd.readouterr().out.splitlines())
    ignored = int(fields["SigIgn"], 16)
    assert ignored & (1 << (signal.SIGPIPE - 1)) == 0
    assert ignored & (1 << (signal.SIGXFSZ - 1)) == 0
    assert int(fields["SigBlk"], 16) == 0


HOST_THREADS_AT_EXIT = """
import sys, threading, time
sys.path[:0] = [{root!r}, {src!r}]
from src.player_control import PlayerManager
from src.spotify_probe import SpotifyBridge

class SlowToFinalize:
    def __del__(self):
        time.sleep(1.0)  # the interpreter is finalizing while the blocking calls end

keep = SlowToFinalize()
for call in (PlayerManager.get_current_state, SpotifyBridge.get_current_state,
             PlayerManager.next_track):
    threading.Thread(target=call, daemon=True).start()
time.sleep(0.3)
print("leaving", flush=True)
"""


def test_host_daemon_threads_inside_blocking_calls_do_not_break_exit(playing_osascript):
    """A host's daemon threads still inside a query or command when the interpreter finalizes
    must not be ended inside native frames (that aborted the process)."""
    import subprocess
    import sys

    playing_osascript.answer(RECORD, sleep=0.5)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    code = HOST_THREADS_AT_EXIT.format(root=root, src=os.path.join(root, "src"))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60)
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.endswith("leaving\n")  # after what the transport command printed


JOINED_AT_EXIT = """
import atexit, sys, threading
sys.path[:0] = [{root!r}, {src!r}]
worker = None

def join_worker():  # registered before the modules load, so it runs after their exit hooks
    worker.join(30)
    print("joined" if not worker.is_alive() else "still inside the query", flush=True)

atexit.register(join_worker)
from src.spotify_probe import SpotifyBridge
worker = threading.Thread(target=SpotifyBridge.get_current_state, daemon=True)
worker.start()
"""


def test_atexit_handlers_can_join_threads_inside_blocking_calls(playing_osascript):
    """While the atexit handlers run, the host's threads come back from a query as usual."""
    import subprocess
    import sys

    playing_osascript.answer(RECORD, sleep=0.5)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    code = JOINED_AT_EXIT.format(root=root, src=os.path.join(root, "src"))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (0, "joined\n", "")
