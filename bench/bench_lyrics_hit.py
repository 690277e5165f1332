"""A cached lyrics fetch, from the fetch_lyrics call to the callback: src.lyric_fetcher against
the plain Python service of bench/lyrics_baseline.py and against the floor
(bench/native/cache_hit_floor.cpp: a minimal extension module whose new thread opens the cache
database, runs the lookup, closes it, parses the text into LyricLine objects, takes the GIL and
calls back; nothing else), in one run, on one cache file, rounds interleaved. All three are
timed by the same Python loop.

`--before DIR` adds the lyric_fetcher of an earlier build (a copy of its src/) as a row of its
own, for before/after figures side by side.

Build first (the floor lands in <build>/native/), then run:
    .venv/bin/python bench/bench_lyrics_hit.py [build dir] [--before DIR]
"""
import functools
import glob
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
import src.lyric_fetcher as native  # noqa: E402
from bench_lyrics import SONG  # noqa: E402
from src.lrc_reader import LyricLine  # noqa: E402

KEY = ("Cached Song", "Bench Artist")


def starter(service):
    """fetch_lyrics(track, artist, album, duration, callback) with all but the callback bound,
    so that the timing loop calls each service the same way (no Python frame in between)."""
    return functools.partial(service.fetch_lyrics, *KEY, "Bench Album", 201.5)


def floor_starter(module, db_path):
    module.set_line_type(LyricLine)
    return functools.partial(module.lyrics, db_path, f"{KEY[0].lower()}|{KEY[1].lower()}")


def latencies_us(start_fetch, calls):
    """Microseconds from each start_fetch(callback) call to its callback."""
    done = threading.Semaphore(0)
    stamps = []

    def callback(lines):
        stamps.append(time.perf_counter())
        done.release()

    out = []
    for _ in range(calls):
        start = time.perf_counter()
        start_fetch(callback)
        done.acquire()
        out.append((stamps[-1] - start) * 1e6)
    return out


def load_floor(build_dir):
    candidates = [build_dir] if build_dir else sorted(
        glob.glob(os.path.join(ROOT, "build*")), key=os.path.getmtime, reverse=True)
    for directory in candidates:
        native_dir = os.path.join(directory, "native")
        if glob.glob(os.path.join(native_dir, "cache_hit_floor.*")):
            sys.path.insert(0, native_dir)
            import cache_hit_floor
            return cache_hit_floor
    sys.exit("build the cache_hit_floor target first")


def main():
    argv = sys.argv[1:]
    before_dir = earlier_build.before_option(argv)
    floor_module = load_floor(argv[0] if argv else None)
    rounds = int(os.environ.get("BENCH_ROUNDS", "30"))
    calls = int(os.environ.get("BENCH_CALLS", "200"))
    with tempfile.TemporaryDirectory() as tmp:
        native.CACHE_DIR = tmp
        native.DB_PATH = os.path.join(tmp, "cache.db")
        lyrics_baseline.CACHE_DIR, lyrics_baseline.DB_PATH = native.CACHE_DIR, native.DB_PATH
        services = {"native": starter(native.LyricsService()),
                    "python": starter(lyrics_baseline.LyricsService())}
        if before_dir:
            before = earlier_build.load(before_dir, "lyric_fetcher")
            before.CACHE_DIR, before.DB_PATH = native.CACHE_DIR, native.DB_PATH
            services["before"] = starter(before.LyricsService())
        services["floor"] = floor_starter(floor_module, native.DB_PATH)
        # The same file holds other songs, as it does after a while.
        for i in range(300):
            native._save_cached_lrc(f"earlier song {i}|someone", SONG)
        native._save_cached_lrc(f"{KEY[0].lower()}|{KEY[1].lower()}", SONG)

        for service in services.values():  # warm all (page cache, imports, first threads)
            latencies_us(service, 100)
        # Short rounds, the order turning each round, so all meet the same machine: the
        # machine is shared, and its load comes and goes.
        names = list(services)
        medians = {name: [] for name in names}
        for r in range(rounds):
            order = names[r % len(names):] + names[:r % len(names)]
            for name in order:
                medians[name].append(statistics.median(latencies_us(services[name], calls)))

    print(f"cached fetch_lyrics -> callback ({SONG.count(chr(10))}-line song): {rounds} rounds "
          f"of {calls} calls each; per round the median latency (microseconds)")
    print(f"{'':8} {'best round':>11} {'median round':>13} {'worst round':>12}")
    for name, values in medians.items():
        print(f"{name:8} {min(values):11.1f} {statistics.median(values):13.1f} "
              f"{max(values):12.1f}")

    def ratio(a, b):
        best = min(medians[a]) / min(medians[b])
        paired = statistics.median(x / y for x, y in zip(medians[a], medians[b]))
        return f"best rounds {best:.2f}x, per-round median {paired:.2f}x"

    print(f"native / floor:  {ratio('native', 'floor')} (target: at most 1.10x)")
    if before_dir:
        print(f"before / floor:  {ratio('before', 'floor')}")
        print(f"native / before: {ratio('native', 'before')}")
    print(f"native / python: {ratio('native', 'python')}")
    print(f"python / floor:  {ratio('python', 'floor')}")


if __name__ == "__main__":
    main()
