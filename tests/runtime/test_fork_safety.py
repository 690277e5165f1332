"""A host that forks: the child's use of the engine and its ordinary exit leave the parent's
requests, later requests and MPRIS watch working, and the child exits promptly."""
import os
import subprocess
import sys
import textwrap

import pytest

from exit_race import SANITIZED, ExitRace
from fakes.web import RecordingServer, Reply

if not sys.platform.startswith("linux"):
    pytest.skip("the MPRIS watch lives on Linux", allow_module_level=True)

from fakes.mpris import FakePlayer, Loop, metadata  # noqa: E402
from fakes.private_bus import PrivateBus  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SYNCED = "[00:01.00]First line\n[00:02.00]Second line"

HOST = textwrap.dedent("""
    import os, queue, sys, threading, time
    sys.path[:0] = [{root!r}, {src!r}]
    import src.lyric_fetcher as lf
    import src.line_translator as lt
    from src.mpris_player import MprisPlayerManager

    lf.LyricsService.BASE_URL = {lyrics_url!r}
    lt.TranslationService.BASE_URL = {translate_url!r}
    lyrics, translator = lf.LyricsService.shared(), lt.TranslationService.shared()
    answers = queue.Queue()

    def ask(name, track):
        lyrics.fetch_lyrics_detailed(track, "Artist", "Album", 200,
                                     lambda result: answers.put((name, result.kind)))
        translator.translate_text(name, "en", lambda source, text: answers.put((name, text)))

    def collect(count):
        return sorted(answers.get(timeout=30) for _ in range(count))

    titles = queue.Queue()
    watch = MprisPlayerManager.watch(lambda state: titles.put(state and state.track_name))
    assert titles.get(timeout=30) == "Song"
    ask("in flight", "Slow")           # answered after the fork
    time.sleep(0.3)                    # both requests are on the wire
    pid = os.fork()
    if pid == 0:
        ask("child", "Song")
        print("child", collect(2), flush=True)
        sys.exit(0)                    # an ordinary exit: atexit handlers and all
    started = time.monotonic()
    os.waitpid(pid, 0)
    print("child exit took", round(time.monotonic() - started, 1), flush=True)
    print("parent", collect(2), flush=True)
    ask("later", "Song")
    print("parent", collect(2), flush=True)
    print("ready", flush=True)
    assert sys.stdin.readline() == "changed\\n"
    print("watch", titles.get(timeout=30), flush=True)
""")


def test_a_forked_child_exit_leaves_the_parent_working(tmp_path):
    def lrclib(request):
        track = dict(request.params).get("track_name")
        body = {"id": 1, "trackName": track, "artistName": "Artist", "albumName": "Album",
                "duration": 200.0, "instrumental": False, "plainLyrics": "x",
                "syncedLyrics": SYNCED}
        return Reply(body, hold=None if track != "Slow" else _never(), hold_limit=1.5)

    def translation(request):
        text = dict(request.params).get("q")
        return Reply([[[f"<en>{text}", text, None, None, 10]], None, "auto"],
                     hold=_never() if text == "in flight" else None, hold_limit=1.5)

    lyrics_server = RecordingServer(lrclib)
    endpoint = RecordingServer(translation)
    bus = PrivateBus()
    loop = Loop()
    player = FakePlayer(loop, bus.address, "vlc", identity="VLC")
    env = dict(os.environ, HOME=str(tmp_path), DBUS_SESSION_BUS_ADDRESS=bus.address)
    code = HOST.format(root=ROOT, src=os.path.join(ROOT, "src"), lyrics_url=lyrics_server.url + "/api",
                       translate_url=endpoint.url)
    host = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                            cwd=str(tmp_path))
    try:
        lines = []
        while not lines or lines[-1] != "ready":
            line = host.stdout.readline()
            assert line, f"host ended early: {lines} {host.stderr.read()}"
            lines.append(line.strip())
        player.set(Metadata=_variant(metadata(title="Next Song")))
        host.stdin.write("changed\n")
        host.stdin.flush()
        out, err = host.communicate(timeout=60)
    finally:
        if host.poll() is None:
            host.kill()
        player.close()
        loop.close()
        bus.close()
        lyrics_server.close()
        endpoint.close()
    assert (host.returncode, err) == (0, "")
    child_line = next(line for line in lines if line.startswith("child "))
    assert child_line == "child [('child', '<en>child'), ('child', 'synced')]"
    exit_took = float(next(line for line in lines if line.startswith("child exit took"))
                      .split()[-1])
    assert exit_took < 1.0, "the child waited for its parent's workers"
    assert [line for line in lines if line.startswith("parent ")] == [
        "parent [('in flight', '<en>in flight'), ('in flight', 'synced')]",
        "parent [('later', '<en>later'), ('later', 'synced')]"]
    assert out.strip() == "watch Next Song"


def _never():
    import threading
    return threading.Event()


def _variant(values):
    from dbus_fast import Variant
    return Variant("a{sv}", values)



BUSY_PARENT = textwrap.dedent("""
    import os, queue, sys, threading, time
    sys.path[:0] = [{root!r}, {src!r}]
    import src.lyric_fetcher as lf

    lf.LyricsService.BASE_URL = {lyrics_url!r}
    lyrics = lf.LyricsService.shared()

    def fetched(track):
        answer = queue.Queue()
        lyrics.fetch_lyrics_detailed(track, "Artist", "Album", 200, answer.put)
        return answer.get(timeout=30).kind

    def keep_busy(k):  # the cache's SQLite and HTTPS transfers (OpenSSL), all the time
        for i in range(1000000):
            lyrics.set_sync_nudge("Song %d" % (i % 40), "Artist %d" % k, 0.25)
            lyrics.sync_nudge("Song %d" % (i % 31), "Artist %d" % k)
            if i % 5 == 0:
                fetched("Busy %d %d" % (k, i))

    for k in range(3):
        threading.Thread(target=keep_busy, args=(k,), daemon=True).start()
    time.sleep(0.2)
    hung = []
    for attempt in range({forks}):
        pid = os.fork()
        if pid == 0:
            lyrics.set_sync_nudge("Child", "Artist", 0.5)
            answers = (lyrics.sync_nudge("Child", "Artist"), fetched("Child %d" % attempt))
            os._exit(0 if answers == (0.5, "synced") else 3)
        deadline = time.monotonic() + 20
        while os.waitpid(pid, os.WNOHANG) == (0, 0):
            if time.monotonic() > deadline:
                hung.append(attempt)
                os.kill(pid, 9)
                break
            time.sleep(0.01)
        else:
            continue
        os.waitpid(pid, 0)
    print("hung", hung, flush=True)
""")


@pytest.mark.skipif(SANITIZED, reason="GCC's ASan allocator deadlocks a child forked mid-allocation")
def test_a_child_forked_while_threads_are_inside_sqlite_and_openssl_works(tmp_path):
    """Forks land while the parent's threads are in the middle of cache reads and writes and of
    HTTPS transfers; every child uses both at once and is answered."""
    from fakes.certificates import make_test_certificates, server_tls_context
    (tmp_path / "certs").mkdir()
    certificates = make_test_certificates(tmp_path / "certs")
    if certificates is None:
        pytest.skip("no openssl tool to make test certificates")

    def lrclib(request):
        track = dict(request.params).get("track_name")
        return Reply({"id": 1, "trackName": track, "artistName": "Artist", "albumName": "Album",
                      "duration": 200.0, "instrumental": False, "plainLyrics": "x",
                      "syncedLyrics": SYNCED})

    server = RecordingServer(lrclib, server_tls_context(certificates["good_cert"],
                                                        certificates["good_key"]))
    code = BUSY_PARENT.format(root=ROOT, src=os.path.join(ROOT, "src"), forks=30,
                              lyrics_url=server.url + "/api")
    env = dict(os.environ, HOME=str(tmp_path), SSL_CERT_FILE=certificates["ca"])
    try:
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=600, env=env, cwd=str(tmp_path))
    finally:
        server.close()
    assert (run.returncode, run.stderr, run.stdout) == (0, "", "hung []\n")


WORKER_IMPORTS = textwrap.dedent("""
    import queue, sys, threading
    sys.path[:0] = [{root!r}, {src!r}]
    main = threading.get_ident()
    loaded_off_main = []
    sys.addaudithook(lambda event, args: event == "import" and threading.get_ident() != main
                     and loaded_off_main.append(args[0]))
    import src.lyric_fetcher as lf
    import src.line_translator as lt
    from src.spotify_probe import SpotifyBridge

    lf.LyricsService.BASE_URL = {lyrics_url!r}
    lt.TranslationService.BASE_URL = {translate_url!r}
    answers = queue.Queue()
    lf.LyricsService.shared().fetch_lyrics("Song 0", "Artist", "Album", 200, answers.put)
    lf.LyricsService.shared().fetch_lyrics_detailed("Song 1", "Artist", "Album", 200, answers.put)
    lt.TranslationService.shared().translate_text("line", "en", lambda *answer: answers.put(answer))
    SpotifyBridge.get_current_state_async(answers.put)
    for _ in range(4):
        answers.get(timeout=30)
    print(loaded_off_main, flush=True)
""")


def test_the_engines_threads_never_import(tmp_path):
    """A module is imported on the caller's thread, never on a worker: a fork while a worker is
    inside an import would leave the child a half-imported module (lrc_reader, re, functools...)
    whose lock nobody there releases, and the child's next import of it waits for good."""
    race = ExitRace(tmp_path)
    code = WORKER_IMPORTS.format(root=ROOT, src=os.path.join(ROOT, "src"),
                                 lyrics_url=race.lyrics.url + "/api",
                                 translate_url=race.translate.url)
    try:
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=60, env=race.env, cwd=str(tmp_path))
    finally:
        race.close()
    assert (run.returncode, run.stderr, run.stdout) == (0, "", "[]\n")
