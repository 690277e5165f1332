"""A cached translation, from the translate_text call to the callback: src.line_translator
against a plain Python implementation of the same service (threading, sqlite3, urllib) and
against two floors, in one run, on one cache file, rounds interleaved:

- floor: bench/native/translate_lookup_floor.cpp, a C++ program whose new thread runs the one
  lookup on its own connection and wakes the waiting caller; no Python at all;
- py floor: bench/native/cache_hit_floor.cpp, a minimal extension module timed by the same loop
  as the services, whose new thread runs that lookup, takes the GIL and calls the callback: what
  any cached translation delivered to Python has to do.

`--before DIR` adds the line_translator of an earlier build (a copy of its src/) as a row of
its own, for before/after figures side by side.

Build first (the floor program lands in <build>/native/), then run:
    .venv/bin/python bench/bench_translate.py [build dir] [--before DIR]
"""
import functools
import glob
import json
import os
import sqlite3
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src"), os.path.dirname(os.path.abspath(__file__))]

import earlier_build  # noqa: E402
import src.line_translator as native  # noqa: E402


class PythonTranslationService:
    """The service written plainly in Python: the baseline the native module is measured by."""

    BASE_URL = "https://translate.googleapis.com"
    db_path = None
    cache_dir = None

    def __init__(self):
        self._ssl_ctx = ssl.create_default_context()
        os.makedirs(self.cache_dir, exist_ok=True)
        with sqlite3.connect(self.db_path) as conn:
            conn.execute("CREATE TABLE IF NOT EXISTS translation_cache ("
                         "source_text TEXT PRIMARY KEY, target_lang TEXT, translated_text TEXT)")
        conn.close()

    def _get_cached(self, text, target_lang):
        if not os.path.exists(self.db_path):
            return ""
        try:
            conn = sqlite3.connect(self.db_path, timeout=5.0)
            try:
                cursor = conn.cursor()
                cursor.execute("SELECT translated_text FROM translation_cache "
                               "WHERE source_text = ? AND target_lang = ?", (text, target_lang))
                row = cursor.fetchone()
            finally:
                conn.close()
            if row and isinstance(row[0], str) and row[0]:
                return row[0]
        except Exception:
            pass
        return ""

    def _save_cached(self, text, target_lang, translated):
        try:
            os.makedirs(self.cache_dir, exist_ok=True)
            conn = sqlite3.connect(self.db_path, timeout=5.0)
            try:
                conn.execute("INSERT OR REPLACE INTO translation_cache "
                             "(source_text, target_lang, translated_text) VALUES (?, ?, ?)",
                             (text, target_lang, translated))
                conn.commit()
            finally:
                conn.close()
        except Exception:
            pass

    @staticmethod
    def _extract(data):
        if data and isinstance(data, list) and data[0] and isinstance(data[0], list):
            return "".join(item[0] for item in data[0] if item and item[0])
        return None

    def _fetch(self, text, target_lang):
        query = urllib.parse.urlencode(
            [("client", "gtx"), ("sl", "auto"), ("tl", target_lang), ("dt", "t"), ("q", text)])
        url = self.BASE_URL + "/translate_a/single?" + query
        try:
            request = urllib.request.Request(url, headers={"User-Agent": "Mozilla/5.0"})
            with urllib.request.urlopen(request, context=self._ssl_ctx, timeout=4) as answer:
                result = self._extract(json.loads(answer.read().decode("utf-8")))
            if result is not None:
                return result
        except Exception:
            pass
        try:
            done = subprocess.run(["curl", "-s", "-H", "User-Agent: Mozilla/5.0", url],
                                  capture_output=True, text=True, timeout=4)
            if done.returncode == 0 and done.stdout.strip():
                return self._extract(json.loads(done.stdout)) or ""
        except Exception:
            pass
        return ""

    def _worker(self, text, target_lang, callback):
        source = text.strip()
        cached = self._get_cached(source, target_lang)
        if cached:
            if callback:
                callback(source, cached)
            return
        translated = self._fetch(source, target_lang)
        if translated and translated != source:
            self._save_cached(source, target_lang, translated)
            if callback:
                callback(source, translated)
        elif callback:
            callback(source, "")

    def translate_text(self, text, target_lang="en", callback=None):
        if not text or not text.strip():
            if callback:
                callback(text, "")
            return
        threading.Thread(target=self._worker, args=(text, target_lang, callback),
                         daemon=True).start()


def latencies_us(translate, calls):
    """Microseconds from each translate(callback) call to its callback."""
    done = threading.Semaphore(0)
    stamps = []

    def callback(source, translation):
        stamps.append(time.perf_counter())
        done.release()

    out = []
    for _ in range(calls):
        start = time.perf_counter()
        translate(callback)
        done.acquire()
        out.append((stamps[-1] - start) * 1e6)
    return out


def find_floors(build_dir):
    """The floor program, and the floor module imported."""
    candidates = [build_dir] if build_dir else sorted(
        glob.glob(os.path.join(ROOT, "build*")), key=os.path.getmtime, reverse=True)
    for directory in candidates:
        native_dir = os.path.join(directory, "native")
        floor = os.path.join(native_dir, "translate_lookup_floor")
        if os.path.exists(floor) and glob.glob(os.path.join(native_dir, "cache_hit_floor.*")):
            sys.path.insert(0, native_dir)
            import cache_hit_floor
            return floor, cache_hit_floor
    sys.exit("build the translate_lookup_floor and cache_hit_floor targets first")


def floor_us(floor, db_path, text, lang, calls):
    out = subprocess.run([floor, db_path, text, lang, str(calls)], capture_output=True,
                         text=True, check=True).stdout
    return float(out)


def main():
    argv = sys.argv[1:]
    before_dir = earlier_build.before_option(argv)
    floor, floor_module = find_floors(argv[0] if argv else None)
    rounds = int(os.environ.get("BENCH_ROUNDS", "30"))
    calls = int(os.environ.get("BENCH_CALLS", "200"))
    with tempfile.TemporaryDirectory() as tmp:
        native.CACHE_DIR = tmp
        native.DB_PATH = os.path.join(tmp, "cache.db")
        PythonTranslationService.cache_dir = tmp
        PythonTranslationService.db_path = native.DB_PATH
        text, lang = "  Where the river meets the slow paper lantern  ", "de"
        # Each is called as translate(callback): the service's translate_text with the text and the
        # language bound, so that no Python frame comes between the loop and the service.
        services = {"native": native.TranslationService(), "python": PythonTranslationService()}
        if before_dir:
            before = earlier_build.load(before_dir, "line_translator")
            before.CACHE_DIR, before.DB_PATH = native.CACHE_DIR, native.DB_PATH
            services["before"] = before.TranslationService()
        services = {name: functools.partial(service.translate_text, text, lang)
                    for name, service in services.items()}
        # The floor is given the line trimmed already: only the work after the trimming.
        services["py floor"] = functools.partial(floor_module.translation, native.DB_PATH,
                                                 text.strip(), lang)
        # The same file holds some lines already, as it does after a few songs.
        for i in range(300):
            native._save_cached_translation(f"line {i} of an earlier song", "de", f"Zeile {i}")
        native._save_cached_translation(text.strip(), lang, "Wo der Fluss die Laterne trifft")

        for service in services.values():  # warm all (page cache, imports, first threads)
            latencies_us(service, 100)
        # Short rounds, the order turning each round, so all meet the same machine: the
        # machine is shared, and its load comes and goes.
        medians = {name: [] for name in (*services, "floor")}
        names = list(services)
        for r in range(rounds):
            order = names[r % len(names):] + names[:r % len(names)]
            for name in order:
                medians[name].append(statistics.median(
                    latencies_us(services[name], calls)))
            medians["floor"].append(floor_us(floor, native.DB_PATH, text.strip(), lang, calls))

    print(f"cached translate_text -> callback: {rounds} rounds of {calls} calls each; "
          "per round the median latency (microseconds)")
    print(f"{'':8} {'best round':>11} {'median round':>13} {'worst round':>12}")
    for name, values in medians.items():
        print(f"{name:8} {min(values):11.1f} {statistics.median(values):13.1f} "
              f"{max(values):12.1f}")

    def ratio(a, b):
        best = min(medians[a]) / min(medians[b])
        paired = statistics.median(x / y for x, y in zip(medians[a], medians[b]))
        return f"best rounds {best:.2f}x, per-round median {paired:.2f}x"

    print(f"native / python: {ratio('native', 'python')} (target: at most 0.30x)")
    print(f"native / floor:  {ratio('native', 'floor')} (target: at most 1.10x)")
    print(f"native / py floor: {ratio('native', 'py floor')}")
    if before_dir:
        print(f"before / floor:  {ratio('before', 'floor')}")
        print(f"before / py floor: {ratio('before', 'py floor')}")
        print(f"native / before: {ratio('native', 'before')}")
    print(f"python / floor:  {ratio('python', 'floor')}")


if __name__ == "__main__":
    main()
