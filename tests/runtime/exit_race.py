"""Short host processes that exit while their requests are being answered.

Each host process starts lyrics fetches, translations and asynchronous Spotify queries against
local stand-ins that answer after 2 s, 0.3 s, 0.05 s or at once (chosen per request), pauses a
little, and ends, by `sys.exit(0)` or by falling off the end of its script, or forks first: the
child makes requests of its own, pauses and ends by `sys.exit(0)`, and the parent ends once the
child has. The exit races the answers, the curl runs, the database work and the callbacks. A clean exit is status 0 with
nothing at all on stderr (no crash, no traceback, no leak report).

`ExitRace` holds the stand-ins and runs one host process per `run(seed, ending)`. Used by
tests/test_exit_race.py and by scripts/exit-stress.py (the long loop).
"""
import os
import subprocess
import sys
import threading
import time
import zlib

from fakes.osascript import ScriptedOsascript
from fakes.certificates import server_tls_context
from fakes.web import RecordingServer, Reply

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DELAYS = (2.0, 0.3, 0.05, 0.0)
PAUSES = (0.0, 0.01, 0.05, 0.1, 0.3, 0.5)  # before the host ends: around every answer time
ENDINGS = ("sys.exit", "end of script", "fork")
# GCC's AddressSanitizer runtime does nothing about fork(): a child forked while another thread
# holds one of its allocator's locks deadlocks in its first allocation. Under the sanitizers
# (scripts/test-sanitizers.sh) no host forks while threads of its own are busy.
SANITIZED = bool(os.environ.get("TUNELO_SANITIZERS"))
ENDINGS_TESTED = tuple(e for e in ENDINGS if e != "fork") if SANITIZED else ENDINGS
SPOTIFY_RECORD = "Song|||Artist|||Album|||12.5|||215000|||playing"

HOST = """
import os, random, sys, time
sys.path[:0] = [{root!r}, {src!r}]
import src.lyric_fetcher as lf
import src.line_translator as lt
from src.spotify_probe import SpotifyBridge

rnd = random.Random({seed})
lf.LyricsService.BASE_URL = {lyrics_url!r}
lt.TranslationService.BASE_URL = {translate_url!r}
lyrics = lf.LyricsService.shared()
translator = lt.TranslationService.shared()  # kept in a global, as hosts do
received = []

def delay():
    return "~%d" % rnd.randrange({delay_count})

for i in range({requests}):
    # a few names come back in every run (cache hits from the second run on)
    track = "Song %d" % i if i < 3 else "Song {seed} %d %s" % (i, delay())
    fetch = lyrics.fetch_lyrics_detailed if i % 2 else lyrics.fetch_lyrics
    fetch(track, "Artist", "Album", 200, received.append)
    translator.translate_text("line {seed} %d %s" % (i, delay()), "en",
                              lambda source, translation: received.append(translation))
for i in range({queries}):
    SpotifyBridge.get_current_state_async(received.append)
print("started", flush=True)
time.sleep(rnd.choice({pauses!r}))
{ending}
"""

FORK_ENDING = """
child = os.fork()
if child == 0:
    fetch("Song 1", "Artist", "Album", 200, received.append)
    translator.translate_text("child line %s" % delay(), "en", lambda *answer: None)
    SpotifyBridge.get_current_state_async(received.append)
    time.sleep(rnd.choice({pauses!r}))
    sys.exit(0)
status = os.waitpid(child, 0)[1]
if status:
    sys.stderr.write("the child ended with status %d\\n" % status)
sys.exit(0)
"""


def _delay_of(text):
    """The answer delay a request asks for by its "~N" mark (none: at once)."""
    mark = text.rpartition("~")[2]
    return DELAYS[int(mark)] if mark.isdigit() and int(mark) < len(DELAYS) else 0.0


def _answer(request):
    params = dict(request.params)
    text = params.get("track_name") or params.get("q") or ""
    wait = dict(hold=threading.Event(), hold_limit=_delay_of(text))
    if request.path == "/api/get":
        # every other exact lookup misses: the search follows, the curl stage runs for each miss
        if zlib.crc32(text.encode()) % 2:
            return Reply({"code": 404, "name": "TrackNotFound"}, status=404, **wait)
        return Reply({"syncedLyrics": "[00:01.00]first\n[00:02.50]second"}, **wait)
    if request.path == "/api/search":
        return Reply([{"plainLyrics": "x"}, {"syncedLyrics": "[00:03.00]found"}], **wait)
    if request.path == "/translate_a/single":
        return Reply([[["translated " + text, text]]], **wait)
    return Reply({"code": 404}, status=404)


class ExitRace:
    """The stand-ins (LRCLIB over HTTPS when `certificates` are given, the translation endpoint
    over plain HTTP, a fake osascript) and a home directory for the cache database."""

    def __init__(self, workdir, certificates=None, requests=20, queries=5):
        workdir = str(workdir)
        self.requests = requests
        self.queries = queries
        tls = (server_tls_context(certificates["good_cert"], certificates["good_key"])
               if certificates else None)
        self.lyrics = RecordingServer(_answer, tls)
        self.translate = RecordingServer(_answer)
        self.osascript = ScriptedOsascript(os.path.join(workdir, "bin"))
        self.osascript.answer(SPOTIFY_RECORD, sleep=0.3)
        self.env = dict(os.environ, HOME=os.path.join(workdir, "home"),
                        PATH=self.osascript.bin_dir + os.pathsep + os.environ.get("PATH", ""))
        if certificates:  # trusted by the service's TLS context and by curl
            self.env["SSL_CERT_FILE"] = certificates["ca"]

    def script(self, seed, ending):
        return HOST.format(
            root=ROOT, src=os.path.join(ROOT, "src"), seed=seed,
            lyrics_url=self.lyrics.url + "/api", translate_url=self.translate.url,
            delay_count=len(DELAYS), requests=self.requests, queries=self.queries,
            pauses=PAUSES, ending={"sys.exit": "sys.exit(0)", "end of script": "",
                                   "fork": FORK_ENDING.format(pauses=PAUSES)}[ending])

    def run(self, seed, ending, timeout=120):
        """One host process; its CompletedProcess (text output)."""
        return subprocess.run([sys.executable, "-c", self.script(seed, ending)],
                              capture_output=True, text=True, timeout=timeout, env=self.env,
                              cwd=ROOT)

    def close(self):
        self.lyrics.close()
        self.translate.close()


def runs(count, first_seed=0, endings=ENDINGS):
    """(seed, ending) pairs: each of `endings` in turn."""
    return [(seed, endings[seed % len(endings)]) for seed in range(first_seed, first_seed + count)]


def children_left(osascript, wait=5.0):
    """The fake osascript processes started so far that still run after `wait` seconds (a
    killed child of an ended host is reaped by the system shortly after)."""
    deadline = time.monotonic() + wait
    while True:
        left = osascript.still_running()
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.05)
