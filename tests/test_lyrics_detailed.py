"""LyricsService.fetch_lyrics_detailed: the kind of lyrics a track has, their words and offset,
the lookup that found them, search results chosen by duration and title, and misses remembered
in lyrics_misses (plain text in lyrics_plain) only after definite answers.

LRCLIB is a local substitute on 127.0.0.1 (tests/lyrics_env.py) and `curl` a fake first on
PATH; the cache database lives under tmp_path.
"""
import os
import socket
import sqlite3
import subprocess
import sys
import threading

import pytest

import src.lyric_fetcher as lf
from lyrics_env import (WAIT_LIMIT, Calls, fake_curl, lines_of, lrclib, record,  # noqa: F401
                        service, store)
from src.lrc_reader import LRCParser
from web_fakes import Reply

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = "song|artist"
SYNCED = "[ar:Artist]\n[offset:-500]\n[00:01.00]<00:01.00>Ho<00:01.40>la\n[00:03.00]plain line\n"
EXACT = ("Song", "Artist", "Album", "200")
NO_ALBUM = ("Song", "Artist", None, "200")
SEARCH = ("Song", "Artist")
DAY = 86400


def fetch(service, track="Song", artist="Artist", album="Album", duration=200.4):
    calls = Calls()
    service.fetch_lyrics_detailed(track, artist, album, duration, calls)
    (result,) = calls.wait()
    return result


def table(name):
    try:
        with sqlite3.connect(lf.DB_PATH) as db:
            return db.execute(f"SELECT * FROM {name}").fetchall()
    except sqlite3.OperationalError:  # the table was never made
        return []


def age_miss(days):
    with sqlite3.connect(lf.DB_PATH) as db:
        db.execute("UPDATE lyrics_misses SET checked_at = checked_at - ?", (days * DAY,))


def serve_503(request):
    return Reply({"code": 503, "name": "ServiceUnavailable"}, status=503)


# --- kinds of answer and the lookups -------------------------------------------------------


@pytest.mark.parametrize("case, kind, source, requests", [
    ("synced, exact lookup", "synced", "exact", 1),
    ("synced, cleaned title", "synced", "cleaned", 2),
    ("synced, without album", "synced", "no_album", 3),
    ("synced, search", "synced", "search", 4),
    ("instrumental", "instrumental", "exact", 1),
    ("plain only", "plain", "exact", 4),
    ("not found", "none", "", 4),
    ("server failing", "failed", "", 4),
])
def test_kinds_and_the_lookup_that_found_them(service, lrclib, fake_curl, case, kind, source,
                                              requests):
    title = "Song - Remastered 2011"  # cleaning changes it: every lookup can happen
    cleaned = ("Song", "Artist", "Album", "200")
    if case == "synced, exact lookup":
        lrclib.records[(title, "Artist", "Album", "200")] = record(synced=SYNCED)
    elif case == "synced, cleaned title":
        lrclib.records[cleaned] = record(synced=SYNCED)
    elif case == "synced, without album":
        lrclib.records[NO_ALBUM] = record(synced=SYNCED, album="Other")
    elif case == "synced, search":
        lrclib.results[SEARCH] = [record(synced=SYNCED)]
    elif case == "instrumental":
        lrclib.records[(title, "Artist", "Album", "200")] = record(instrumental=True)
    elif case == "plain only":
        lrclib.records[(title, "Artist", "Album", "200")] = record(plain="Hola\nplain line")
    elif case == "server failing":
        lrclib.override = serve_503
    result = fetch(service, track=title)
    assert (result.kind, result.source) == (kind, source)
    assert lrclib.count() == requests
    # A 404 is a definite answer: only failures are asked again through curl.
    assert len(fake_curl.calls) == (requests if kind == "failed" else 0)
    if kind == "synced":
        assert lines_of(result.lines) == [(line.time, line.text) for line in result.words]
        assert result.words == LRCParser.parse_words(SYNCED)
        assert result.words[0].words == [(1.0, "Ho"), (1.4, "la")]
        assert result.offset == -0.5 and result.plain_text == ""
    else:
        assert (result.lines, result.words, result.offset) == ([], [], 0.0)
        assert result.plain_text == ("Hola\nplain line" if kind == "plain" else "")


def test_the_lookups_go_in_order_with_their_queries(service, lrclib):
    fetch(service, track="Hey Jude - Remastered 2015", artist="AC/DC", album="1 (Deluxe)",
          duration=215.9)
    assert lrclib.targets == [
        "/api/get?track_name=Hey+Jude+-+Remastered+2015&artist_name=AC%2FDC"
        "&album_name=1+%28Deluxe%29&duration=215",
        "/api/get?track_name=Hey+Jude&artist_name=AC%2FDC&album_name=1+%28Deluxe%29&duration=215",
        "/api/get?track_name=Hey+Jude&artist_name=AC%2FDC&duration=215",
        "/api/search?track_name=Hey+Jude&artist_name=AC%2FDC",
    ]


def test_plain_lyrics_give_way_to_synced_ones_found_later(service, lrclib):
    lrclib.records[EXACT] = record(plain="words only")
    lrclib.results[SEARCH] = [record(synced="[00:02.00]synced after all")]
    result = fetch(service)
    assert (result.kind, result.source) == ("synced", "search")
    assert lines_of(result.lines) == [(2.0, "synced after all")]
    assert table("lyrics_misses") == []


@pytest.mark.parametrize("results, duration, chosen", [
    # A 3:43 edit received first is passed over for the 3:34 recording.
    ([("Song", 223.0, "edit"), ("Song", 214.6, "album"), ("Song", 260.0, "live")], 214.3,
     "album"),
    # Within the window the title decides; outside it too, before the order received.
    ([("Song (Live)", 200.0, "live"), ("Sonq", 201.0, "typo"), ("Song", 201.9, "same")], 200.4,
     "same"),
    ([("Another Song", 300.0, "other"), ("Song", 320.0, "far")], 200.4, "far"),
    # No duration known: the title, then the first received.
    ([("Song", 100.0, "first"), ("Song", 300.0, "second")], 0, "first"),
    # Plain-only results never win over synced ones.
    ([("Song", 200.0, None), ("Song", 240.0, "synced")], 200.4, "synced"),
])
def test_search_results_are_chosen_by_duration_then_title(service, lrclib, results, duration,
                                                          chosen):
    lrclib.results[SEARCH] = [
        record(track=title, duration=length, plain="plain",
               synced=f"[00:01.00]{text}" if text else None)
        for title, length, text in results]
    result = fetch(service, duration=duration)
    assert (result.kind, lines_of(result.lines)) == ("synced", [(1.0, chosen)])


def test_fetch_lyrics_still_takes_the_first_search_result(service, lrclib):
    lrclib.results[SEARCH] = [record(duration=223.0, synced="[00:01.00]edit"),
                              record(duration=214.6, synced="[00:01.00]album")]
    calls = Calls()
    service.fetch_lyrics("Song", "Artist", "Album", 214.3, calls)
    assert lines_of(calls.wait()[0]) == [(1.0, "edit")]


# --- remembered misses ---------------------------------------------------------------------


@pytest.mark.parametrize("kind, answer", [
    ("none", None),
    ("instrumental", record(instrumental=True)),
    ("plain", record(plain="only words")),
])
def test_a_definite_miss_is_remembered_and_the_replay_costs_no_request(service, lrclib,
                                                                       fake_curl, kind, answer):
    if answer is not None:
        lrclib.records[EXACT] = answer
    first = fetch(service)
    asked = lrclib.count()
    again = fetch(service)
    assert lrclib.count() == asked and fake_curl.calls == []
    assert (first.kind, again.kind, again.source) == (kind, kind, "cache")
    assert again.plain_text == first.plain_text
    ((key, remembered, checked_at),) = table("lyrics_misses")
    assert (key, remembered) == (KEY, kind) and isinstance(checked_at, float)
    plain_rows = [row[:2] for row in table("lyrics_plain")]
    assert plain_rows == ([(KEY, "only words")] if kind == "plain" else [])
    assert table("lyrics_cache") == []  # synced text only, as ever


@pytest.mark.parametrize("case", ["server error everywhere", "no server", "search fails",
                                  "plain found, search fails", "answers of the wrong shape"])
def test_nothing_is_remembered_after_a_failure(service, lrclib, fake_curl, monkeypatch, case):
    if case == "server error everywhere":
        lrclib.override = serve_503
    elif case == "no server":
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()  # nothing listens there now: every connection is refused
        monkeypatch.setattr(lf.LyricsService, "BASE_URL", f"http://127.0.0.1:{port}/api")
    elif case == "answers of the wrong shape":  # a broken or hostile server
        lrclib.override = lambda request: Reply(
            ["not a record"] if "search" in request.path else {"syncedLyrics": 5})
    else:
        lrclib.override = lambda request: serve_503(request) if "search" in request.path else None
        if case == "plain found, search fails":
            lrclib.records[EXACT] = record(plain="words")
    result = fetch(service)
    assert result.kind == ("plain" if case == "plain found, search fails" else "failed")
    assert table("lyrics_misses") == [] and table("lyrics_plain") == []
    # Mended, the service is asked again and the answer is remembered.
    lrclib.override = None
    monkeypatch.setattr(lf.LyricsService, "BASE_URL", lrclib.base_url)
    before = lrclib.count()
    assert fetch(service).kind == ("plain" if "plain" in case else "none")
    assert lrclib.count() > before and len(table("lyrics_misses")) == 1


@pytest.mark.parametrize("kind, answer, age_days, asked_again", [
    ("none", None, 6, False),
    ("none", None, 8, True),
    ("instrumental", record(instrumental=True), 8, False),
    ("instrumental", record(instrumental=True), 31, True),
    ("plain", record(plain="words"), 6, False),
    ("plain", record(plain="words"), 8, True),
])
def test_a_remembered_miss_holds_for_its_time_to_live(service, lrclib, kind, answer, age_days,
                                                     asked_again):
    if answer is not None:
        lrclib.records[EXACT] = answer
    fetch(service)
    age_miss(age_days)
    before = lrclib.count()
    again = fetch(service)
    assert again.kind == kind
    assert (lrclib.count() > before) == asked_again
    assert again.source == ("exact" if asked_again and kind != "none" else
                            "" if asked_again else "cache")


def test_the_time_to_live_is_a_setting_of_the_service(service, lrclib, monkeypatch):
    fetch(service)
    monkeypatch.setattr(lf.LyricsService, "MISS_TTL_NONE", 0)
    before = lrclib.count()
    fetch(service)
    assert lrclib.count() == before + 3
    monkeypatch.setattr(lf.LyricsService, "MISS_TTL_NONE", 3600.5)
    fetch(service)
    assert lrclib.count() == before + 3
    assert (lf.LyricsService.MISS_TTL_INSTRUMENTAL, lf.LyricsService.MISS_TTL_PLAIN) == (
        30 * DAY, 7 * DAY)


def test_a_miss_dated_in_the_future_holds_no_longer(service, lrclib):
    fetch(service)
    age_miss(-1)  # the clock was set back a day since
    before = lrclib.count()
    fetch(service)
    assert lrclib.count() > before


def test_fetch_lyrics_and_the_synced_cache_are_untouched_by_remembered_misses(service, lrclib):
    lrclib.records[EXACT] = record(instrumental=True)
    fetch(service)
    calls = Calls()
    service.fetch_lyrics("Song", "Artist", "Album", 200, calls)
    assert calls.wait() == [[]]
    assert lrclib.count() == 1 + 2  # fetch_lyrics asked again: exact lookup and search
    assert table("lyrics_cache") == []

    # Synced lyrics found by the detailed fetch are stored exactly as fetch_lyrics stores them.
    lrclib.records[("Other", "Artist", "Album", "200")] = record(synced=SYNCED)
    fetch(service, track="Other")
    assert [row[:2] for row in table("lyrics_cache")] == [("other|artist", SYNCED)]
    assert lf._get_cached_lrc("other|artist") == SYNCED
    # ... and are read back from there first, whatever was remembered before.
    lf._save_cached_lrc(KEY, "[00:05.00]cached")
    again = fetch(service)
    assert (again.kind, again.source, lines_of(again.lines)) == ("synced", "cache",
                                                                 [(5.0, "cached")])


# --- the worker's contract -----------------------------------------------------------------


def wait_for_report(capsys, text):
    done = threading.Event()
    seen = ""
    for _ in range(int(WAIT_LIMIT * 20)):
        seen += capsys.readouterr().err
        if text in seen:
            return seen
        done.wait(0.05)
    raise AssertionError(f"no report of {text!r} on stderr; got {seen!r}")


def test_the_callback_runs_once_on_the_worker_thread(service, lrclib):
    threads = Calls()
    service.fetch_lyrics_detailed("Song", "Artist", "Album", 200,
                                  lambda result: threads(threading.get_ident()))
    assert threads.wait() != [threading.get_ident()]
    threading.Event().wait(0.2)
    assert len(threads.received) == 1


def raising_callback(result):
    raise ValueError("callback trouble")


@pytest.mark.parametrize("case, expected", [
    ("callback raises", "ValueError: callback trouble"),
    ("track name not a string", "TypeError: track_name must be str, not int"),
    ("duration without integer part", "ValueError"),
    ("time-to-live not a number", "TypeError: LyricsService.MISS_TTL_PLAIN must be a number"),
    ("parser missing", "ModuleNotFoundError: import of lrc_reader halted"),
])
def test_an_error_ends_its_worker_alone_and_is_reported(service, lrclib, capsys, monkeypatch,
                                                        case, expected):
    import lrc_reader

    calls = Calls()
    args = ["Song", "Artist", "Album", 200, calls]
    if case == "callback raises":
        args[4] = raising_callback
    elif case == "track name not a string":
        args[0] = 5
    elif case == "duration without integer part":
        args[3] = float("nan")
    elif case == "time-to-live not a number":
        monkeypatch.setattr(lf.LyricsService, "MISS_TTL_PLAIN", "a week")
    else:
        monkeypatch.setitem(sys.modules, "lrc_reader", None)
    service.fetch_lyrics_detailed(*args)
    assert "Exception in worker thread" in wait_for_report(capsys, expected)
    assert calls.received == []
    monkeypatch.setitem(sys.modules, "lrc_reader", lrc_reader)
    monkeypatch.setattr(lf.LyricsService, "MISS_TTL_PLAIN", 7 * DAY)
    assert fetch(service).kind == "none"  # the service and the next worker go on


def test_both_module_names_share_the_result_type(service, lrclib):
    import lyric_fetcher as bare

    assert bare.LyricsResult is lf.LyricsResult
    assert type(fetch(service)) is lf.LyricsResult
    with pytest.raises(TypeError):
        lf.LyricsResult()


EXIT_SCRIPT = """
import socket, sys, threading
sys.path[:0] = [{root!r}, {src!r}]
import src.lyric_fetcher as lf
lf.CACHE_DIR, lf.DB_PATH = {cache_dir!r}, {db_path!r}
silent = socket.socket()          # accepts connections, never answers
silent.bind(("127.0.0.1", 0)); silent.listen(100)
lf.LyricsService.BASE_URL = "http://127.0.0.1:%d/api" % silent.getsockname()[1]
service = lf.LyricsService.shared()
lf._save_cached_lrc("cached|a", "[00:01.00]x")
for i in range(30):
    service.fetch_lyrics_detailed("Track %d" % i, "A", "", 1, print)
    service.fetch_lyrics_detailed("Cached", "A", "", 1, lambda result: None)
threading.Event().wait(0.1)
print("leaving", flush=True)
"""


def test_the_interpreter_exits_cleanly_with_detailed_fetches_in_flight(store, fake_curl):
    script = EXIT_SCRIPT.format(root=ROOT, src=os.path.join(ROOT, "src"), cache_dir=str(store),
                                db_path=str(store / "cache.db"))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=WAIT_LIMIT)
    assert done.returncode == 0, done.stderr
    assert "leaving" in done.stdout
    assert "Fatal Python error" not in done.stderr and "Exception" not in done.stderr
