"""Requests per replay of each kind of track: fetch_lyrics (which remembers only synced lyrics)
against fetch_lyrics_detailed (which also remembers instrumentals, plain-only tracks and tracks
the service does not know), side by side in one run, against a local LRCLIB substitute on
127.0.0.1 that counts every request it serves. The goal: no request at all when a track heard
before had no synced lyrics.

Kinds of track: synced lyrics; an instrumental; plain lyrics only; unknown to the service; and
unknown with a title that cleaning changes (" - Remastered 2011"), which costs one more lookup.
The substitute answers as LRCLIB does: a record, or HTTP 404 with a small JSON body; the search
finds records whose title contains the words asked for. `curl` is the real one: today's
fetch_lyrics asks it again after every 404.

Columns: requests of the first fetch and of a replay (the same track again), and the median
time of a replay, from the call to the callback, in microseconds.

Run: .venv/bin/python bench/bench_lyrics_kinds.py
"""
import http.server
import json
import os
import statistics
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src")]

import src.lyric_fetcher as lf  # noqa: E402

SONG = "".join(f"[00:{i * 3:02d}.00]line {i} of the song\n" for i in range(1, 20))
KINDS = [
    ("synced", "Synced {}"),
    ("instrumental", "Instrumental {}"),
    ("plain only", "Plain {}"),
    ("not found", "Unknown {}"),
    ("not found, cleanable title", "Unknown {} - Remastered 2011"),
]
REPLAYS = 30


def record_for(title):
    """What the service knows of a title (None: nothing)."""
    base = {"trackName": title, "artistName": "Bench Artist", "duration": 200.0,
            "instrumental": False, "plainLyrics": None, "syncedLyrics": None}
    if title.startswith("Synced"):
        return {**base, "plainLyrics": "words", "syncedLyrics": SONG}
    if title.startswith("Instrumental"):
        return {**base, "instrumental": True}
    if title.startswith("Plain"):
        return {**base, "plainLyrics": "line one\nline two"}
    return None


class Substitute:
    def __init__(self):
        self.count = 0
        self.lock = threading.Lock()
        substitute = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802
                with substitute.lock:
                    substitute.count += 1
                url = urllib.parse.urlsplit(self.path)
                query = dict(urllib.parse.parse_qsl(url.query))
                found = record_for(query.get("track_name", ""))
                if url.path.endswith("/search"):
                    status, body = 200, [found] if found else []
                elif found:
                    status, body = 200, found
                else:
                    status, body = 404, {"code": 404, "name": "TrackNotFound",
                                         "message": "Failed to find specified track"}
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.base_url = "http://127.0.0.1:%d/api" % self.httpd.server_address[1]


def fetch(method, title):
    """Seconds from the call to the callback."""
    done = threading.Event()
    stamp = []

    def callback(result):
        stamp.append(time.perf_counter())
        done.set()

    start = time.perf_counter()
    method(title, "Bench Artist", "Bench Album", 200.0, callback)
    if not done.wait(60):
        raise RuntimeError("no callback within a minute")
    return stamp[0] - start


def measure(substitute, methods, pattern, tag):
    """Per method: (requests of the first fetch, requests per replay, median replay
    microseconds). The methods' replays take turns, so that the machine's drifts reach both."""
    counted = {name: [0, 0] for name in methods}
    times = {name: [] for name in methods}
    for replay in range(REPLAYS + 1):
        for name, method in methods.items():
            before = substitute.count
            seconds = fetch(method, pattern.format(f"{name} {tag}"))
            counted[name][min(replay, 1)] += substitute.count - before
            if replay:
                times[name].append(seconds)
    return {name: (counted[name][0], counted[name][1] / REPLAYS,
                   statistics.median(times[name]) * 1e6) for name in methods}


def main():
    data = tempfile.mkdtemp(prefix="bench-lyrics-kinds-")
    lf.CACHE_DIR = data
    lf.DB_PATH = os.path.join(data, "cache.db")
    substitute = Substitute()
    lf.LyricsService.BASE_URL = substitute.base_url
    service = lf.LyricsService.shared()
    methods = {"fetch_lyrics": service.fetch_lyrics,
               "detailed": service.fetch_lyrics_detailed}

    print(f"requests per fetch (first / replay) and median replay time (us), {REPLAYS} replays")
    print(f"{'kind of track':28} {'fetch_lyrics':>22} {'fetch_lyrics_detailed':>24} "
          f"{'replay time':>12}")
    for round_number, (kind, pattern) in enumerate(KINDS):
        results = measure(substitute, methods, pattern, round_number)
        (first_a, replay_a, time_a), (first_b, replay_b, time_b) = results.values()
        print(f"{kind:28} {first_a:>9} / {replay_a:<4.0f} {time_a:>6.0f} us "
              f"{first_b:>9} / {replay_b:<4.0f} {time_b:>6.0f} us {time_b / time_a:>10.3f}x")
    print("replay time = detailed / fetch_lyrics (lower is better)")


if __name__ == "__main__":
    main()
