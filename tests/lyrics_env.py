"""Fixtures of the lyrics-service tests: the cache database under tmp_path, a local substitute of
the LRCLIB API, a fake `curl` first on PATH, and a service instance pointed at all three.

Test modules import the fixtures they use by name.
"""
import os
import threading

import pytest

import src.lyric_fetcher as lf
from web_fakes import FakeCurl, RecordingServer, Reply

WAIT_LIMIT = 60.0  # a hang guard for workers, not a speed check
NOT_FOUND = {"code": 404, "name": "TrackNotFound", "message": "Failed to find specified track"}


def record(track="Song", artist="Artist", album="Album", duration=200.0, synced=None,
           plain=None, instrumental=False, record_id=1):
    """A track as LRCLIB describes it: synced, plain-only (`plain` alone), instrumental (neither,
    with `instrumental`), each with its own duration for search results to differ by."""
    return {"id": record_id, "trackName": track, "artistName": artist, "albumName": album,
            "duration": duration, "instrumental": instrumental, "plainLyrics": plain,
            "syncedLyrics": synced}


class Lrclib:
    """The LRCLIB API on 127.0.0.1, below "/api": "/get" answers a record stored for the exact
    (track_name, artist_name, album_name, duration) query (album_name None for a query without
    it), else 404 with a small JSON body, as the real service does; "/search" answers the list
    stored for (track_name, artist_name), else an empty list. `override(request)` may answer
    first (return None to pass)."""

    def __init__(self):
        self.records = {}
        self.results = {}
        self.override = None
        self.server = RecordingServer(self.route)
        self.base_url = self.server.url + "/api"

    @property
    def requests(self):
        return self.server.requests

    @property
    def targets(self):
        return [request.target for request in self.server.requests]

    def count(self, path=None):
        """Requests served so far, all of them or those for `path` ("/api/get", ...)."""
        return sum(1 for request in self.server.requests if path in (None, request.path))

    def route(self, request):
        if self.override is not None:
            reply = self.override(request)
            if reply is not None:
                return reply
        params = dict(request.params)
        if request.path == "/api/get":
            key = tuple(params.get(k) for k in ("track_name", "artist_name", "album_name",
                                                "duration"))
            if key in self.records:
                return Reply(self.records[key])
            return Reply(NOT_FOUND, status=404)
        if request.path == "/api/search":
            return Reply(self.results.get((params.get("track_name"), params.get("artist_name")),
                                          []))
        return Reply({"code": 404, "name": "NotFound"}, status=404)

    def close(self):
        self.server.close()


class Calls:
    """A callback that records what each call received."""

    def __init__(self):
        self.received = []
        self._cond = threading.Condition()

    def __call__(self, *args):
        with self._cond:
            self.received.append(args[0] if len(args) == 1 else args)
            self._cond.notify_all()

    def wait(self, count=1):
        with self._cond:
            assert self._cond.wait_for(lambda: len(self.received) >= count, WAIT_LIMIT), \
                f"only {len(self.received)} of {count} callbacks came"
            return list(self.received)


def lines_of(lines):
    """LyricLine objects as (time, text) pairs, for comparing."""
    return [(line.time, line.text) for line in lines]


@pytest.fixture
def store(tmp_path, monkeypatch):
    """CACHE_DIR and DB_PATH redirected to tmp_path/data (not created yet)."""
    data = tmp_path / "data"
    monkeypatch.setattr(lf, "CACHE_DIR", str(data))
    monkeypatch.setattr(lf, "DB_PATH", str(data / "cache.db"))
    return data


@pytest.fixture
def fake_curl(tmp_path, monkeypatch):
    """A fake curl first on PATH; it fails (exit status 6) until configured."""
    curl = FakeCurl(tmp_path / "bin")
    monkeypatch.setenv("PATH", curl.directory + os.pathsep + os.environ.get("PATH", ""))
    return curl


@pytest.fixture
def lrclib():
    api = Lrclib()
    yield api
    api.close()


@pytest.fixture
def service(store, fake_curl, lrclib, monkeypatch):
    """A fresh LyricsService.shared() whose lookups go to the local substitute."""
    monkeypatch.setattr(lf.LyricsService, "BASE_URL", lrclib.base_url)
    monkeypatch.setattr(lf.LyricsService, "_instance", None)
    return lf.LyricsService.shared()
