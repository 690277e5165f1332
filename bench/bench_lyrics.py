"""Lyrics fetches, from the fetch_lyrics call to the callback: src.lyric_fetcher against the plain
Python service of bench/lyrics_baseline.py (threading, sqlite3, urllib, json, re), side by side
in one run, against the local LRCLIB stand-in (fakes/lrclib.py) on 127.0.0.1.

- cache hit: the track is in the cache; no request.
- miss, three lookups: the exact lookup and the cleaned-title lookup find nothing, the search
  finds the lyrics (third result). Two variants: the substitute answers "not found" with
  HTTP 404, as LRCLIB does, so each of the two exact lookups also runs curl (the real one, on
  127.0.0.1); or it answers 200 without synced lyrics, so only the built-in client runs.

The baseline runs with the plain Python LRC parser (the whole service in Python) and, to show
the fetch machinery alone, with the native LRCParser.parse.

Both sides pay the same fixed costs: a new thread per fetch, and for a hit a new SQLite
connection (open, schema read, lookup), which is most of the native hit's time. On a shared
machine the latencies move from run to run with the wake-up time of an idle CPU; compare the
ratios of one run.

`--before DIR` adds the lyric_fetcher of an earlier build (a copy of its src/) as a column of its
own, for before/after figures side by side.

Run: .venv/bin/python bench/bench_lyrics.py [--before DIR]
"""
import os
import statistics
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src"), os.path.dirname(os.path.abspath(__file__))]

import earlier_build  # noqa: E402
import lyrics_baseline  # noqa: E402
import src.lyric_fetcher as lf  # noqa: E402
from fakes.lrclib import Lrclib  # noqa: E402
from fakes.web import Reply  # noqa: E402
from src.lrc_reader import LRCParser  # noqa: E402

WORDS = "night river light hold the slow paper lantern we wrote every wish drifting".split()


def song(lines=60):
    out = ["[ti:Bench Song]", "[ar:Nobody]", "[al:Tests]"]
    for i in range(lines):
        t = 5.0 + i * 3.1
        words = " ".join(WORDS[(i * 7 + k) % len(WORDS)] for k in range(5 + i % 4))
        out.append(f"[{int(t // 60):02d}:{t % 60:05.2f}]{words.capitalize()}")
    return "\n".join(out) + "\n"


SONG = song()


SEARCH_RESULTS = [{"syncedLyrics": None, "plainLyrics": "x"}, {"syncedLyrics": ""},
                  {"syncedLyrics": SONG}]


class BenchLrclib:
    """The local LRCLIB (fakes.lrclib) as this benchmark wants it: every exact lookup misses,
    answered with HTTP 404 as LRCLIB does or, with `not_found_status` 200, with a record without
    synced lyrics; every search has the song third."""

    def __init__(self):
        self.not_found_status = 404
        self.lrclib = Lrclib()
        self.lrclib.override = self.answer
        self.base_url = self.lrclib.base_url

    def answer(self, request):
        if request.path.endswith("/search"):
            return Reply(SEARCH_RESULTS)
        if self.not_found_status == 200:
            return Reply({"plainLyrics": "x", "syncedLyrics": None})
        return None  # the stand-in's own "not found"


def fetch_seconds(service, track):
    """One fetch: seconds from the call to the start of the callback."""
    done = threading.Event()
    stamp = []

    def callback(lines):
        stamp.append(time.perf_counter())
        assert lines, "the benchmark fetch found no lines"
        done.set()

    start = time.perf_counter()
    service.fetch_lyrics(track, "Bench Artist", "Bench Album", 201.5, callback)
    if not done.wait(60):
        raise RuntimeError("no callback within a minute")
    return stamp[0] - start


def compare(services, rounds, track_for, blocks=10):
    """Per service: the median latency and the process CPU time per fetch, in microseconds.
    The services take turns in blocks of rounds, so that each runs warm (its own code and data
    in the caches, the previous block's threads gone) and slow drifts of the machine reach all
    of them alike. CPU time counts every thread of the process (the substitute server's too)."""
    times = {name: [] for name in services}
    cpu = dict.fromkeys(services, 0.0)
    per_block = max(1, rounds // blocks)
    for block in range(blocks):
        for name, service in services.items():
            cpu_start = time.process_time()
            for i in range(block * per_block, (block + 1) * per_block):
                times[name].append(fetch_seconds(service, track_for(name, i)))
            time.sleep(0.01)  # let the block's last workers end
            cpu[name] += time.process_time() - cpu_start
    return {name: (statistics.median(t) * 1e6, cpu[name] / len(t) * 1e6)
            for name, t in times.items()}


def main():
    before_dir = earlier_build.before_option(sys.argv)
    data = tempfile.mkdtemp(prefix="bench-lyrics-")
    lf.CACHE_DIR = os.path.join(data, "native")
    lf.DB_PATH = os.path.join(lf.CACHE_DIR, "cache.db")
    lyrics_baseline.CACHE_DIR = os.path.join(data, "baseline")
    lyrics_baseline.DB_PATH = os.path.join(lyrics_baseline.CACHE_DIR, "cache.db")
    substitute = BenchLrclib()
    lf.LyricsService.BASE_URL = lyrics_baseline.LyricsService.BASE_URL = substitute.base_url

    services = {"native": lf.LyricsService.shared(),
                "baseline": lyrics_baseline.LyricsService(),
                "baseline, native parser": lyrics_baseline.LyricsService(LRCParser.parse)}
    lf._save_cached_lrc("cached song|bench artist", SONG)
    lyrics_baseline._save_cached_lrc("cached song|bench artist", SONG)
    if before_dir:
        before = earlier_build.load(before_dir, "lyric_fetcher")
        before.CACHE_DIR = os.path.join(data, "before")
        before.DB_PATH = os.path.join(before.CACHE_DIR, "cache.db")
        before.LyricsService.BASE_URL = substitute.base_url
        services["before"] = before.LyricsService()
        before._save_cached_lrc("cached song|bench artist", SONG)

    print(f"fetch_lyrics call to callback ({SONG.count(chr(10))}-line song), microseconds: "
          "median latency, and process CPU time per fetch")
    print(f"{'case':33} {'':7} {'native':>8} {'baseline':>9} {'base+nat':>9} {'ratio':>7} "
          f"{'ratio*':>7}" + (f" {'before':>8} {'n/b':>6}" if before_dir else ""))
    cases = [
        ("cache hit", 1500, None, lambda name, i: "Cached Song"),
        ("miss, 3 lookups, 404s (+2 curl)", 24, 404,
         lambda name, i: f"Song {name} {i} - Remastered 2011"),
        ("miss, 3 lookups, 200s", 120, 200, lambda name, i: f"Tune {name} {i} - Remastered 2011"),
    ]
    for label, rounds, status, track_for in cases:
        if status:
            substitute.not_found_status = status
        compare(services, len(services), track_for=lambda n, i: track_for(n, -1 - i), blocks=1)
        result = compare(services, rounds, track_for)
        for column, what in ((0, "latency"), (1, "CPU")):
            native, base, base_native = (result[name][column] for name in list(services)[:3])
            line = (f"{label if column == 0 else '':33} {what:7} {native:8.0f} {base:9.0f} "
                    f"{base_native:9.0f} {native / base:6.2f}x {native / base_native:6.2f}x")
            if before_dir:
                earlier = result["before"][column]
                line += f" {earlier:8.0f} {native / earlier:5.2f}x"
            print(line)
    print("ratio = native / baseline (lower is better); ratio* = against the baseline with the "
          "native parser" + ("; n/b = native / before" if before_dir else ""))


if __name__ == "__main__":
    main()
