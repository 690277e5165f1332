"""A new 40-line song, translated: one translate_lines call against one translate_text call per
line, side by side in one run, against the local translation endpoint stand-in
(fakes/translation.py), which counts every request. The song's lines are those of the demo songs (Spanish, French,
German; about 35 characters a line), each marked with the round so that neither way finds any
of them cached; the two ways take turns to go first.

Then the same with a stand-in that answers 429 to every third request: translate_lines backs off
and asks again; translate_text sends each refused request again through curl (the system's own,
first on PATH), which the stand-in counts too.

Build first, then run:
    .venv/bin/python bench/bench_translate_lines.py
"""
import glob
import os
import re
import statistics
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src")]

import src.line_translator as native  # noqa: E402
from fakes.translation import TranslationEndpoint  # noqa: E402

SONG_LINES = 40
WAIT_LIMIT = 60.0


def demo_lines():
    lines = []
    for path in sorted(glob.glob(os.path.join(ROOT, "host", "songs", "*.lrc"))):
        with open(path, encoding="utf-8") as lrc:
            for line in lrc:
                text = re.sub(r"^(\[\d+:\d+\.\d+\])+", "", line).strip()
                if text and not text.startswith("[") and text not in lines:
                    lines.append(text)
    return lines


DEMO_LINES = demo_lines()


def new_song(tag):
    """40 distinct lines no cache knows yet: the demo songs' lines, marked with `tag`."""
    return [f"{DEMO_LINES[i % len(DEMO_LINES)]} {tag}{i // len(DEMO_LINES) or ''}"
            for i in range(SONG_LINES)]


def encoded_chars(line):
    return len(urllib.parse.quote_plus(line, safe="~"))


def batch(service, song):
    done = threading.Event()
    translated = []

    def callback(source, translation):
        if source is None:
            done.set()
        elif translation:
            translated.append(source)

    service.translate_lines(song, "en", callback)
    assert done.wait(WAIT_LIMIT)
    return len(translated)


def line_by_line(service, song):
    done = threading.Event()
    lock = threading.Lock()
    answered, translated = [0], [0]

    def callback(source, translation):
        with lock:
            answered[0] += 1
            translated[0] += bool(translation)
            if answered[0] == len(song):
                done.set()

    for line in song:
        service.translate_text(line, "en", callback)
    assert done.wait(WAIT_LIMIT)
    return translated[0]


WAYS = {"batch": batch, "per line": line_by_line}


def measure(service, endpoint, way, song):
    """(requests, milliseconds, lines translated) of one song translated one way."""
    before = endpoint.count()
    start = time.perf_counter()
    translated = WAYS[way](service, song)
    elapsed_ms = (time.perf_counter() - start) * 1e3
    return endpoint.count() - before, elapsed_ms, translated


def main():
    rounds = int(os.environ.get("BENCH_ROUNDS", "20"))
    refused_songs = int(os.environ.get("BENCH_REFUSED_SONGS", "6"))
    for name in ("NO_PROXY", "no_proxy"):  # the stand-in is local: never through a proxy
        os.environ[name] = "127.0.0.1,localhost"
    endpoint = TranslationEndpoint()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            native.CACHE_DIR = tmp
            native.DB_PATH = os.path.join(tmp, "cache.db")
            native.TranslationService.BASE_URL = endpoint.url
            service = native.TranslationService()
            for way in WAYS:  # warm both (threads, connections, the page cache)
                measure(service, endpoint, way, new_song(f"warm {way}"))

            results = {way: [] for way in WAYS}
            for r in range(rounds):
                order = list(WAYS) if r % 2 == 0 else list(reversed(WAYS))
                for way in order:
                    results[way].append(measure(service, endpoint, way,
                                                new_song(f"{way[0]}{r}")))

            refused = {way: [] for way in WAYS}
            for way in WAYS:
                endpoint.refuse(every=3)  # each way from the same first request
                for s in range(refused_songs):
                    refused[way].append(measure(service, endpoint, way,
                                                new_song(f"x{way[0]}{s}")))
                endpoint.stop_refusing()
    finally:
        endpoint.close()

    song = new_song("b1")
    print(f"A new {SONG_LINES}-line song (lines of {statistics.mean(map(len, song)):.0f} "
          f"characters, {statistics.mean(map(encoded_chars, song)):.0f} encoded), translate_lines "
          f"against translate_text per line; {rounds} rounds, median per song")
    print(f"{'':10} {'requests':>9} {'time (ms)':>10} {'best (ms)':>10} {'translated':>11}")
    for way, values in results.items():
        print(f"{way:10} {statistics.median(v[0] for v in values):9.0f} "
              f"{statistics.median(v[1] for v in values):10.1f} "
              f"{min(v[1] for v in values):10.1f} "
              f"{statistics.median(v[2] for v in values):11.0f}")
    paired = statistics.median(b[1] / p[1] for b, p in zip(results["batch"],
                                                            results["per line"]))
    best = min(v[1] for v in results["batch"]) / min(v[1] for v in results["per line"])
    print(f"batch / per line, time: per-round median {paired:.3f}x, best rounds {best:.3f}x "
          "(goal: at most 0.2x); requests: goal at most 2 per song")

    print(f"\nThe stand-in answering 429 to every third request: {refused_songs} songs in a row "
          "each way, per song")
    print(f"{'':10} {'requests':>9} {'min-max':>8} {'time (ms)':>10} {'translated':>11}")
    for way, values in refused.items():
        requests = [v[0] for v in values]
        print(f"{way:10} {statistics.mean(requests):9.1f} "
              f"{min(requests):>4}-{max(requests):<3} "
              f"{statistics.median(v[1] for v in values):10.1f} "
              f"{statistics.mean(v[2] for v in values):11.1f}")


if __name__ == "__main__":
    main()
