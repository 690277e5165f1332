"""What the two caching services (src.lyric_fetcher, src.line_translator) do alike, written once
in their shared skeleton: the request's settings read from the instance (a subclass's BASE_URL
counts), the store paths read when a request is made for its lookup and read again when its
save runs, and the cache tables reached from Python.

The web is a local server that answers every lyrics lookup and every translation request; no
curl on PATH.
"""
import sqlite3
import threading

import pytest
from fakes.web import RecordingServer, Reply

import src.line_translator as lt
import src.lyric_fetcher as lf

WAIT_LIMIT = 60.0  # a hang guard for workers, not a speed check
LRC = "[00:01.00]found"


class Kind:
    """One service, seen through what the tests below need of it."""

    def __init__(self, module, cls, table, key_columns, request, answer, stored_key):
        self.module, self.cls, self.table = module, cls, table
        self.key_columns = key_columns
        self.request = request        # request(service, callback): start one request
        self.answer = answer          # the server's answer body
        self.stored_key = stored_key  # the key (tuple) its save writes

    def rows(self, db_path):
        with sqlite3.connect(db_path) as db:
            return db.execute(f"SELECT {self.key_columns} FROM {self.table}").fetchall()


KINDS = {
    "lyrics": Kind(lf, lf.LyricsService, "lyrics_cache", "track_key",
                   lambda service, callback: service.fetch_lyrics("Song", "Artist", "Album", 1,
                                                                  callback),
                   {"syncedLyrics": LRC}, ("song|artist",)),
    "translation": Kind(lt, lt.TranslationService, "translation_cache",
                        "source_text, target_lang",
                        lambda service, callback: service.translate_text("line", "de", callback),
                        [[["Zeile", "line"]]], ("line", "de")),
}


class Calls:
    def __init__(self):
        self.received = []
        self.came = threading.Event()

    def __call__(self, *args):
        self.received.append(args)
        self.came.set()

    def wait(self):
        assert self.came.wait(WAIT_LIMIT)
        return self.received


@pytest.fixture(params=list(KINDS))
def kind(request, tmp_path, monkeypatch):
    kind = KINDS[request.param]
    monkeypatch.setenv("PATH", str(tmp_path / "no-curl"))
    monkeypatch.setattr(kind.cls, "_instance", None)
    return kind


@pytest.fixture
def server(kind):
    web = RecordingServer(lambda request: Reply(kind.answer, hold=web.hold))
    web.hold = None
    yield web
    web.close()


def point_store(monkeypatch, module, directory):
    monkeypatch.setattr(module, "CACHE_DIR", str(directory))
    monkeypatch.setattr(module, "DB_PATH", str(directory / "cache.db"))
    return directory / "cache.db"


def test_base_url_is_read_from_the_instance(kind, server, tmp_path, monkeypatch):
    point_store(monkeypatch, kind.module, tmp_path / "data")
    # The class's own BASE_URL leads nowhere; a subclass's leads to the server.
    monkeypatch.setattr(kind.cls, "BASE_URL", "http://127.0.0.1:1")
    subclass = type("Mine", (kind.cls,), {"BASE_URL": server.url})
    calls = Calls()
    kind.request(subclass(), calls)
    calls.wait()
    assert len(server.requests) == 1


def test_the_lookup_reads_the_paths_as_they_were_when_the_request_was_made(
        kind, server, tmp_path, monkeypatch):
    monkeypatch.setattr(kind.cls, "BASE_URL", server.url)
    point_store(monkeypatch, kind.module, tmp_path / "a")
    service = kind.cls()
    save = getattr(kind.module, "_save_cached_lrc" if kind.module is lf
                   else "_save_cached_translation")
    save(*kind.stored_key, LRC if kind.module is lf else "aus dem Speicher")
    calls = Calls()
    kind.request(service, calls)
    point_store(monkeypatch, kind.module, tmp_path / "b")  # at once: the worker may not run yet
    calls.wait()
    assert server.requests == []  # answered from "a"


def test_the_save_goes_where_the_paths_point_when_it_runs(kind, server, tmp_path, monkeypatch):
    monkeypatch.setattr(kind.cls, "BASE_URL", server.url)
    first = point_store(monkeypatch, kind.module, tmp_path / "a")
    service = kind.cls()
    server.hold = threading.Event()
    calls = Calls()
    kind.request(service, calls)
    for _ in range(int(WAIT_LIMIT * 100)):  # until the worker's request waits at the server
        if server.requests:
            break
        threading.Event().wait(0.01)
    second = point_store(monkeypatch, kind.module, tmp_path / "b")
    server.hold.set()
    calls.wait()
    assert kind.rows(second) == [kind.stored_key]
    assert kind.rows(first) == []
