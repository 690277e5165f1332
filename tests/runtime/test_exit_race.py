"""A host process ends cleanly (status 0, nothing on stderr) while its lyrics fetches,
translations and Spotify queries are being answered, whichever way it ends."""
import concurrent.futures
import os
import subprocess
import sys
import time

import pytest

from exit_race import ENDINGS_TESTED, ROOT, SPOTIFY_RECORD, ExitRace, children_left, runs
from fakes.osascript import ScriptedOsascript, process_gone
from fakes.certificates import make_test_certificates


@pytest.fixture(scope="module")
def race(tmp_path_factory):
    certificates = make_test_certificates(tmp_path_factory.mktemp("certs"))  # None: plain http
    stand_ins = ExitRace(tmp_path_factory.mktemp("exit_race"), certificates)
    yield stand_ins
    stand_ins.close()


def test_exits_racing_the_answers_are_clean(race):
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        done = list(pool.map(lambda run: (run, race.run(*run)), runs(24, endings=ENDINGS_TESTED)))
    failed = [(seed, ending, result.returncode, result.stderr)
              for (seed, ending), result in done if result.returncode != 0 or result.stderr]
    assert failed == []
    assert all(result.stdout == "started\n" for _, result in done)
    assert children_left(race.osascript) == []


PENDING_AT_EXIT = """
import os, socket, sys, time
sys.path[:0] = [{root!r}, {src!r}]
import src.lyric_fetcher as lf
import src.line_translator as lt
from src.spotify_probe import SpotifyBridge

silent = socket.socket()  # takes connections, never answers
silent.bind(("127.0.0.1", 0))
silent.listen(16)
url = "http://127.0.0.1:%d" % silent.getsockname()[1]
lf.LyricsService.BASE_URL = url + "/api"
lt.TranslationService.BASE_URL = url

class Receiver:
    def __init__(self, name):
        self.name = name
    # One write per line: workers let go at the same moment, and print() writes in pieces.
    def __call__(self, *answer):
        sys.stdout.write("called back %s\\n" % self.name)
    def __del__(self):
        sys.stdout.write("released %s\\n" % self.name)
        sys.stdout.flush()

lyrics = lf.LyricsService.shared()
translator = lt.TranslationService.shared()
lyrics.fetch_lyrics("Song", "Artist", "Album", 1, Receiver("fetch"))
lyrics.fetch_lyrics_detailed("Song", "Artist", "Album", 1, Receiver("detailed fetch"))
translator.translate_text("line", "en", Receiver("translation"))
SpotifyBridge.get_current_state_async(Receiver("query"))
waiting = [silent.accept()[0] for _ in range(3)]  # the fetches' and the translation's requests
while not os.path.exists(os.path.join({bin_dir!r}, "calls.jsonl")):  # the query's child
    time.sleep(0.01)
print("leaving", flush=True)
"""


def test_workers_pending_at_exit_let_go_of_their_objects(tmp_path, monkeypatch):
    """The callbacks (and what they keep alive, such as the module's globals) of workers still
    waiting at exit are released while the interpreter is alive; the query's child is ended."""
    osascript = ScriptedOsascript.first_on_path(tmp_path, monkeypatch)
    osascript.answer(SPOTIFY_RECORD, sleep=60)
    code = PENDING_AT_EXIT.format(root=ROOT, src=os.path.join(ROOT, "src"),
                                  bin_dir=osascript.bin_dir)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60, env=dict(os.environ, HOME=str(tmp_path)))
    assert (run.returncode, run.stderr) == (0, "")
    lines = run.stdout.splitlines()
    assert lines[0] == "leaving"
    assert sorted(lines[1:]) == ["released detailed fetch", "released fetch", "released query",
                                 "released translation"]
    (call,) = osascript.calls()
    assert process_gone(call["pid"])


HOST_THREAD_IN_A_CALL = """
import os, sys, threading, time
sys.path[:0] = [{root!r}, {src!r}]
from src.player_control import PlayerManager
from src.spotify_probe import SpotifyBridge

call = {{"state": PlayerManager.get_current_state, "probe": SpotifyBridge.get_current_state,
         "command": lambda: PlayerManager.play_pause("Spotify")}}[{call!r}]
threading.Thread(target=call, daemon=True).start()
while not os.path.exists(os.path.join({bin_dir!r}, "calls.jsonl")):  # the call's child runs
    time.sleep(0.01)
"""


@pytest.mark.parametrize("call", ["state", "probe", "command"])
def test_a_child_started_by_a_host_thread_ends_with_the_host(tmp_path, monkeypatch, call):
    """The host's own daemon thread is abandoned inside the call at exit; its child, which that
    thread would have killed at its time limit, must not outlive the host."""
    osascript = ScriptedOsascript.first_on_path(tmp_path, monkeypatch)
    osascript.answer(SPOTIFY_RECORD, sleep=60)
    code = HOST_THREAD_IN_A_CALL.format(root=ROOT, src=os.path.join(ROOT, "src"), call=call,
                                        bin_dir=osascript.bin_dir)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60, env=dict(os.environ, HOME=str(tmp_path)))
    assert (run.returncode, run.stderr) == (0, "")
    (started,) = osascript.calls()
    try:
        # Killed by the host as it ended; the system reaps it once it is no one's child.
        deadline = time.monotonic() + 10
        while not process_gone(started["pid"]) and time.monotonic() < deadline:
            time.sleep(0.02)
        assert process_gone(started["pid"])
    finally:
        osascript.kill_leftovers()


DAEMON_HOLDING_A_SERVICE = """
import sys, threading, time
sys.path[:0] = [{root!r}, {src!r}]
import src.lyric_fetcher as lf
lyrics = lf.LyricsService.shared()

def busy():  # between calls of ours at exit, the service in its frame
    while True:
        held = lyrics
        time.sleep(0.001)

threading.Thread(target=busy, daemon=True).start()
time.sleep(0.1)
"""


def test_a_daemon_thread_holding_engine_objects_outside_our_calls_exits_quietly(tmp_path):
    """The interpreter abandons the thread with its frame: not a leak of ours to report."""
    code = DAEMON_HOLDING_A_SERVICE.format(root=ROOT, src=os.path.join(ROOT, "src"))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60, env=dict(os.environ, HOME=str(tmp_path)))
    assert (run.returncode, run.stderr) == (0, "")
