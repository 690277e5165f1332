"""Requests per replay of each kind of track: fetch_lyrics (which remembers only synced lyrics)
against fetch_lyrics_detailed (which also remembers instrumentals, plain-only tracks and tracks
the service does not know), side by side in one run, against the local LRCLIB stand-in
(fakes/lrclib.py) on 127.0.0.1, which logs every request it serves. The goal: no request at all
when a track heard before had no synced lyrics.

Kinds of track: synced lyrics; an instrumental; plain lyrics only; unknown to the service; and
unknown with a title that cleaning changes (" - Remastered 2011"), which costs one more lookup.
The substitute answers as LRCLIB does: a record, or HTTP 404 with a small JSON body; the search
finds records whose title contains the words asked for. `curl` is the real one: today's
fetch_lyrics asks it again after every 404.

Columns: requests of the first fetch and of a replay (the same track again), and the median
time of a replay, from the call to the callback, in microseconds.

Run: .venv/bin/python bench/bench_lyrics_kinds.py
"""
import os
import statistics
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src")]

import src.lyric_fetcher as lf  # noqa: E402
from fakes.lrclib import Lrclib, record  # noqa: E402

SONG = "".join(f"[00:{i * 3:02d}.00]line {i} of the song\n" for i in range(1, 20))
KINDS = [
    ("synced", "Synced {}"),
    ("instrumental", "Instrumental {}"),
    ("plain only", "Plain {}"),
    ("not found", "Unknown {}"),
    ("not found, cleanable title", "Unknown {} - Remastered 2011"),
]
REPLAYS = 30


def catalogue(methods):
    """What the service knows: a record for every title of the synced, instrumental and
    plain-only kinds that the benchmark asks for; nothing of the unknown ones."""
    records = []
    for round_number, (kind, pattern) in enumerate(KINDS):
        lyrics = {"synced": {"plainLyrics": "words", "syncedLyrics": SONG},
                  "instrumental": {"instrumental": True},
                  "plain only": {"plainLyrics": "line one\nline two"}}.get(kind)
        if lyrics is None:
            continue
        for name in methods:
            records.append({**record(pattern.format(f"{name} {round_number}"), "Bench Artist",
                                     "Bench Album", 200.0), **lyrics})
    return records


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
            before = substitute.count()
            seconds = fetch(method, pattern.format(f"{name} {tag}"))
            counted[name][min(replay, 1)] += substitute.count() - before
            if replay:
                times[name].append(seconds)
    return {name: (counted[name][0], counted[name][1] / REPLAYS,
                   statistics.median(times[name]) * 1e6) for name in methods}


def main():
    data = tempfile.mkdtemp(prefix="bench-lyrics-kinds-")
    lf.CACHE_DIR = data
    lf.DB_PATH = os.path.join(data, "cache.db")
    service = lf.LyricsService.shared()
    methods = {"fetch_lyrics": service.fetch_lyrics,
               "detailed": service.fetch_lyrics_detailed}
    substitute = Lrclib(catalogue(methods))
    lf.LyricsService.BASE_URL = substitute.base_url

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
