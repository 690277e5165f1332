"""Plain Python lyrics cache and service with the same rules as src.lyric_fetcher, written with
threading, sqlite3, urllib, json, re and subprocess. It is the benchmarks' baseline.

The LRC parser is a parameter: the plain Python one of bench/lrc_baseline.py by default.
"""
import datetime
import json
import os
import re
import sqlite3
import ssl
import subprocess
import threading
import urllib.parse
import urllib.request

import lrc_baseline

CACHE_DIR = os.path.expanduser("~/.tunelo")
DB_PATH = os.path.join(CACHE_DIR, "cache.db")

EDITION_SUFFIX = re.compile(
    r"\s*[-–]\s*(\d{4}\s+)?(Remaster(ed)?|Deluxe(\s+Edition)?|Bonus\s+Track|"
    r"Anniversary(\s+Edition)?|Expanded(\s+Edition)?|Special(\s+Edition)?|Live|Mono|Stereo|"
    r"Single(\s+Version)?|Radio\s+Edit|Album\s+Version)(\s*\d{0,4})?$", re.IGNORECASE)
BRACKETED_NOTE = re.compile(
    r"[\(\[\{].*?(feat|ft|remaster|deluxe|version|edition|bonus|explicit).*?[\)\]\}]",
    re.IGNORECASE)


def _init_sqlite_db():
    os.makedirs(CACHE_DIR, exist_ok=True)
    conn = sqlite3.connect(DB_PATH)
    try:
        conn.execute("""
            CREATE TABLE IF NOT EXISTS lyrics_cache (
                track_key TEXT PRIMARY KEY,
                lrc_content TEXT,
                fetched_at TIMESTAMP
            )
        """)
        conn.commit()
    finally:
        conn.close()


def _get_cached_lrc(track_key):
    if not os.path.exists(DB_PATH):
        return ""
    try:
        conn = sqlite3.connect(DB_PATH)
        try:
            row = conn.execute("SELECT lrc_content FROM lyrics_cache WHERE track_key = ?",
                               (track_key,)).fetchone()
        finally:
            conn.close()
        return row[0] if row and isinstance(row[0], str) and row[0] else ""
    except Exception:
        return ""


def _save_cached_lrc(track_key, lrc_content):
    try:
        _init_sqlite_db()
        conn = sqlite3.connect(DB_PATH)
        try:
            conn.execute("INSERT OR REPLACE INTO lyrics_cache (track_key, lrc_content, fetched_at) "
                         "VALUES (?, ?, ?)",
                         (track_key, lrc_content, datetime.datetime.now().isoformat()))
            conn.commit()
        finally:
            conn.close()
    except Exception:
        pass


def _create_ssl_context():
    try:
        context = ssl.create_default_context()
        if context.cert_store_stats()["x509_ca"] > 0:
            return context
    except Exception:
        pass
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class LyricsService:
    BASE_URL = "https://lrclib.net/api"
    USER_AGENT = "Tunelo/2.0 (https://github.com/tunelo/tunelo)"

    def __init__(self, parse=lrc_baseline.parse):
        self._ssl_ctx = _create_ssl_context()
        self._parse = parse
        _init_sqlite_db()

    def fetch_lyrics(self, track_name, artist_name, album_name, duration, callback):
        threading.Thread(target=self._worker, daemon=True,
                         args=(track_name, artist_name, album_name, duration, callback)).start()

    def _worker(self, track_name, artist_name, album_name, duration, callback):
        key = f"{track_name.lower()}|{artist_name.lower()}"
        cached = _get_cached_lrc(key)
        if cached:
            callback(self._parse(cached))
            return
        raw = self._try_fetch_raw(track_name, artist_name, album_name, duration)
        if not raw:
            clean = self._clean_track_name(track_name)
            if clean != track_name:
                raw = self._try_fetch_raw(clean, artist_name, album_name, duration)
        if not raw:
            raw = self._search_raw(self._clean_track_name(track_name), artist_name)
        lines = self._parse(raw) if raw else []
        if raw:
            _save_cached_lrc(key, raw)
        callback(lines)

    def _make_request(self, url):
        try:
            request = urllib.request.Request(url, headers={"User-Agent": self.USER_AGENT})
            with urllib.request.urlopen(request, context=self._ssl_ctx, timeout=8) as response:
                return json.loads(response.read().decode("utf-8"))
        except Exception:
            pass
        try:
            result = subprocess.run(["curl", "-s", "-H", "User-Agent: " + self.USER_AGENT, url],
                                    capture_output=True, text=True, encoding="utf-8", timeout=8)
            if result.returncode == 0 and result.stdout.strip():
                return json.loads(result.stdout)
        except Exception:
            pass
        return None

    def _clean_track_name(self, name):
        cleaned = EDITION_SUFFIX.sub("", name).strip()
        cleaned = BRACKETED_NOTE.sub("", cleaned).strip()
        return cleaned or name

    def _try_fetch_raw(self, track_name, artist_name, album_name, duration):
        query = urllib.parse.urlencode({"track_name": track_name, "artist_name": artist_name,
                                        "album_name": album_name, "duration": int(duration)})
        data = self._make_request(f"{self.BASE_URL}/get?{query}")
        if data and isinstance(data, dict):
            return data.get("syncedLyrics") or ""
        return ""

    def _search_raw(self, track_name, artist_name):
        query = urllib.parse.urlencode({"track_name": track_name, "artist_name": artist_name})
        results = self._make_request(f"{self.BASE_URL}/search?{query}")
        if results and isinstance(results, list):
            for item in results:
                synced = item.get("syncedLyrics")
                if synced:
                    return synced
        return ""
