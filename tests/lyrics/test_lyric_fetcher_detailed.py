"""LyricsService.fetch_lyrics_detailed: the kind of lyrics a track has, their words and offset,
the lookup that found them, search results chosen by duration and title, and misses remembered
in lyrics_misses (plain text in lyrics_plain) only after definite answers.

LRCLIB is a local stand-in on 127.0.0.1 (fakes/lrclib.py) and `curl` a fake first on
PATH; the cache database lives under tmp_path.
"""
import os
import socket
import sqlite3
import subprocess
import sys
import threading

import pathlib

import pytest

import src.lrc_reader
import src.lyric_fetcher as lf
from fakes.lrclib import Lrclib, record, server_error
from fakes.web import Reply
from lyrics_checks import WAIT_LIMIT, Calls, lines_of, raising_callback, wait_for_report
from src.lrc_reader import LRCParser

LRC_FORMS = pathlib.Path(__file__).parent.parent / "lrc" / "forms"

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEY = "song|artist"
SYNCED = "[ar:Artist]\n[offset:-500]\n[00:01.00]<00:01.00>Ho<00:01.40>la\n[00:03.00]plain line\n"
DAY = 86400


def fetch(lyrics_service, track="Song", artist="Artist", album="Album", duration=200.4):
    calls = Calls()
    lyrics_service.fetch_lyrics_detailed(track, artist, album, duration, calls)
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


def failing(request):
    return server_error()


def search_answers(results):
    """An override: the search answers `results`, everything else goes to the catalogue."""
    return lambda request: Reply(results) if request.path == "/api/search" else None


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
def test_kinds_and_the_lookup_that_found_them(lyrics_service, lrclib, fake_curl, case, kind, source,
                                              requests):
    title = "Song - Remastered 2011"  # cleaning changes it: every lookup can happen
    if case == "synced, exact lookup":
        lrclib.records.append(record(track=title, synced=SYNCED))
    elif case == "synced, cleaned title":
        lrclib.records.append(record(synced=SYNCED))
    elif case == "synced, without album":
        lrclib.records.append(record(synced=SYNCED, album="Other"))
    elif case == "synced, search":
        lrclib.records.append(record(track="Song (Album Version)", synced=SYNCED))
    elif case == "instrumental":
        lrclib.records.append(record(track=title, instrumental=True))
    elif case == "plain only":
        lrclib.records.append(record(track=title, plain="Hola\nplain line"))
    elif case == "server failing":
        lrclib.override = failing
    result = fetch(lyrics_service, track=title)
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


def test_the_lookups_go_in_order_with_their_queries(lyrics_service, lrclib):
    fetch(lyrics_service, track="Hey Jude - Remastered 2015", artist="AC/DC", album="1 (Deluxe)",
          duration=215.9)
    assert lrclib.targets == [
        "/api/get?track_name=Hey+Jude+-+Remastered+2015&artist_name=AC%2FDC"
        "&album_name=1+%28Deluxe%29&duration=215.9",
        "/api/get?track_name=Hey+Jude&artist_name=AC%2FDC&album_name=1+%28Deluxe%29"
        "&duration=215.9",
        "/api/get?track_name=Hey+Jude&artist_name=AC%2FDC&duration=215.9",
        "/api/search?track_name=Hey+Jude&artist_name=AC%2FDC",
    ]


def test_plain_lyrics_give_way_to_synced_ones_found_later(lyrics_service, lrclib):
    lrclib.records += [record(plain="words only", record_id=1),
                       record(album="Single", synced="[00:02.00]synced after all", record_id=2)]
    result = fetch(lyrics_service)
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
    # Plain-only results never win over synced ones of the same length.
    ([("Song", 200.0, None), ("Song", 201.0, "synced")], 200.4, "synced"),
])
def test_search_results_are_chosen_by_duration_then_title(lyrics_service, lrclib, results, duration,
                                                          chosen):
    lrclib.override = search_answers([
        record(track=title, duration=length, plain="plain",
               synced=f"[00:01.00]{text}" if text else None)
        for title, length, text in results])
    result = fetch(lyrics_service, duration=duration)
    assert (result.kind, lines_of(result.lines)) == ("synced", [(1.0, chosen)])


def test_fetch_lyrics_still_takes_the_first_search_result(lyrics_service, lrclib):
    lrclib.override = search_answers([record(duration=223.0, synced="[00:01.00]edit"),
                                      record(duration=214.6, synced="[00:01.00]album")])
    calls = Calls()
    lyrics_service.fetch_lyrics("Song", "Artist", "Album", 214.3, calls)
    assert lines_of(calls.wait()[0]) == [(1.0, "edit")]


# --- remembered misses ---------------------------------------------------------------------


@pytest.mark.parametrize("kind, answer", [
    ("none", None),
    ("instrumental", record(instrumental=True)),
    ("plain", record(plain="only words")),
])
def test_a_definite_miss_is_remembered_and_the_replay_costs_no_request(lyrics_service, lrclib,
                                                                       fake_curl, kind, answer):
    if answer is not None:
        lrclib.records.append(answer)
    first = fetch(lyrics_service)
    asked = lrclib.count()
    again = fetch(lyrics_service)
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
def test_nothing_is_remembered_after_a_failure(lyrics_service, lrclib, fake_curl, monkeypatch,
                                               case):
    if case == "server error everywhere":
        lrclib.override = failing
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
        lrclib.override = lambda request: failing(request) if "search" in request.path else None
        if case == "plain found, search fails":
            lrclib.records.append(record(plain="words"))
    result = fetch(lyrics_service)
    assert result.kind == ("plain" if case == "plain found, search fails" else "failed")
    assert table("lyrics_misses") == [] and table("lyrics_plain") == []
    # Mended, the service is asked again and the answer is remembered.
    lrclib.override = None
    monkeypatch.setattr(lf.LyricsService, "BASE_URL", lrclib.base_url)
    before = lrclib.count()
    assert fetch(lyrics_service).kind == ("plain" if "plain" in case else "none")
    assert lrclib.count() > before and len(table("lyrics_misses")) == 1


@pytest.mark.parametrize("kind, answer, age_days, asked_again", [
    ("none", None, 6, False),
    ("none", None, 8, True),
    ("instrumental", record(instrumental=True), 8, False),
    ("instrumental", record(instrumental=True), 31, True),
    ("plain", record(plain="words"), 6, False),
    ("plain", record(plain="words"), 8, True),
])
def test_a_remembered_miss_holds_for_its_time_to_live(lyrics_service, lrclib, kind, answer,
                                                      age_days,
                                                     asked_again):
    if answer is not None:
        lrclib.records.append(answer)
    fetch(lyrics_service)
    age_miss(age_days)
    before = lrclib.count()
    again = fetch(lyrics_service)
    assert again.kind == kind
    assert (lrclib.count() > before) == asked_again
    assert again.source == ("exact" if asked_again and kind != "none" else
                            "" if asked_again else "cache")


def test_the_time_to_live_is_a_setting_of_the_service(lyrics_service, lrclib, monkeypatch):
    fetch(lyrics_service)
    monkeypatch.setattr(lf.LyricsService, "MISS_TTL_NONE", 0)
    before = lrclib.count()
    fetch(lyrics_service)
    assert lrclib.count() == before + 3
    monkeypatch.setattr(lf.LyricsService, "MISS_TTL_NONE", 3600.5)
    fetch(lyrics_service)
    assert lrclib.count() == before + 3
    assert (lf.LyricsService.MISS_TTL_INSTRUMENTAL, lf.LyricsService.MISS_TTL_PLAIN) == (
        30 * DAY, 7 * DAY)


def test_a_miss_dated_in_the_future_holds_no_longer(lyrics_service, lrclib):
    fetch(lyrics_service)
    age_miss(-1)  # the clock was set back a day since
    before = lrclib.count()
    fetch(lyrics_service)
    assert lrclib.count() > before


def test_fetch_lyrics_and_the_synced_cache_are_untouched_by_remembered_misses(lyrics_service,
                                                                              lrclib):
    lrclib.records.append(record(instrumental=True))
    fetch(lyrics_service)
    calls = Calls()
    lyrics_service.fetch_lyrics("Song", "Artist", "Album", 200, calls)
    assert calls.wait() == [[]]
    assert lrclib.count() == 1 + 2  # fetch_lyrics asked again: exact lookup and search
    assert table("lyrics_cache") == []

    # Synced lyrics found by the detailed fetch are stored exactly as fetch_lyrics stores them.
    lrclib.records.append(record(track="Other", synced=SYNCED))
    fetch(lyrics_service, track="Other")
    assert [row[:2] for row in table("lyrics_cache")] == [("other|artist", SYNCED)]
    assert lf._get_cached_lrc("other|artist") == SYNCED
    # ... and are read back from there first, whatever was remembered before.
    lf._save_cached_lrc(KEY, "[00:05.00]cached")
    again = fetch(lyrics_service)
    assert (again.kind, again.source, lines_of(again.lines)) == ("synced", "cache",
                                                                 [(5.0, "cached")])


# --- the worker's contract -----------------------------------------------------------------



def test_the_callback_runs_once_on_the_worker_thread(lyrics_service, lrclib):
    threads = Calls()
    lyrics_service.fetch_lyrics_detailed("Song", "Artist", "Album", 200,
                                  lambda result: threads(threading.get_ident()))
    assert threads.wait() != [threading.get_ident()]
    threading.Event().wait(0.2)
    assert len(threads.received) == 1


@pytest.mark.parametrize("case, expected", [
    ("callback raises", "ValueError: callback trouble"),
    ("time-to-live not a number", "TypeError: LyricsService.MISS_TTL_PLAIN must be a number"),
    ("parser missing", "ModuleNotFoundError: import of lrc_reader halted"),
])
def test_an_error_ends_its_worker_alone_and_is_reported(lyrics_service, lrclib, capsys, monkeypatch,
                                                        case, expected):
    import lrc_reader

    calls = Calls()
    args = ["Song", "Artist", "Album", 200, calls]
    if case == "callback raises":
        args[4] = raising_callback
    elif case == "time-to-live not a number":
        monkeypatch.setattr(lf.LyricsService, "MISS_TTL_PLAIN", "a week")
    else:  # importing the parser fails, from the package and by the bare name
        monkeypatch.setitem(sys.modules, "src.lrc_reader", None)
        monkeypatch.setitem(sys.modules, "lrc_reader", None)
    lyrics_service.fetch_lyrics_detailed(*args)
    assert "Exception in worker thread" in wait_for_report(capsys, expected)
    assert calls.received == []
    monkeypatch.setitem(sys.modules, "lrc_reader", lrc_reader)
    monkeypatch.setitem(sys.modules, "src.lrc_reader", src.lrc_reader)
    monkeypatch.setattr(lf.LyricsService, "MISS_TTL_PLAIN", 7 * DAY)
    assert fetch(lyrics_service).kind == "none"  # the service and the next worker go on


def test_both_module_names_share_the_result_type(lyrics_service, lrclib):
    import lyric_fetcher as bare

    assert bare.LyricsResult is lf.LyricsResult
    assert type(fetch(lyrics_service)) is lf.LyricsResult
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


# --- faithful to LRCLIB's rules --------------------------------------------------------------


@pytest.mark.parametrize("legacy", [False, True], ids=["error body", "older error body"])
def test_a_server_error_is_a_failed_lookup_whatever_its_body(store, fake_curl, monkeypatch, legacy):
    api = Lrclib([record(plain="words")], legacy_errors=legacy)
    try:
        monkeypatch.setattr(lf.LyricsService, "BASE_URL", api.base_url)
        monkeypatch.setattr(lf.LyricsService, "_instance", None)
        service = lf.LyricsService.shared()
        fake_curl.configure(fetch=True)  # curl reaches the same server, as the real one would
        api.override = failing
        result = fetch(service)
        assert result.kind == "failed"
        assert table("lyrics_misses") == []  # one bad moment of the server hides nothing
        api.override = None  # a 404 (in either body) is a definite "not found"
        assert fetch(service, track="Unknown").kind == "none"
        assert [row[:2] for row in table("lyrics_misses")] == [("unknown|artist", "none")]
    finally:
        api.close()


def test_the_length_is_sent_as_lrclib_takes_it(lyrics_service, lrclib):
    """A player's 238.9 s against a record of 240.852175 s: within LRCLIB's window."""
    lrclib.records.append(record(duration=240.852175, synced=SYNCED))
    result = fetch(lyrics_service, duration=238.9)
    assert (result.kind, result.source, lrclib.count()) == ("synced", "exact", 1)
    assert dict(lrclib.requests[0].params)["duration"] == "238.9"


@pytest.mark.parametrize("duration", [0, -3, 0.4, 3600.5, float("nan")])
def test_a_length_lrclib_refuses_goes_straight_to_search(lyrics_service, lrclib, fake_curl,
                                                         duration):
    lrclib.records.append(record(synced=SYNCED))
    result = fetch(lyrics_service, duration=duration)
    assert (result.kind, result.source) == ("synced", "search")
    assert lrclib.targets == ["/api/search?track_name=Song&artist_name=Artist"]
    assert fake_curl.calls == []


@pytest.mark.parametrize("plain_record, kind, text", [
    (True, "plain", "album words"),
    # Alone, the other length's synced version is still better than nothing.
    (False, "synced", "[00:01.00]live take"),
])
def test_an_exact_plain_record_beats_a_synced_version_of_another_length(lyrics_service, lrclib,
                                                                        plain_record, kind, text):
    if plain_record:
        lrclib.records.append(record(plain="album words", record_id=1))
    lrclib.records.append(record(album="Live at Home", duration=263.5,
                                 synced="[00:01.00]live take", record_id=2))
    result = fetch(lyrics_service)
    assert (result.kind, result.plain_text or lines_of(result.lines)) == (
        kind, text if kind == "plain" else [(1.0, "live take")])


# ---- LyricsResult's lines and words: one reading ----


def test_lyrics_result_lines_are_the_lines_of_words(lyrics_service, lrclib):
    synced = (LRC_FORMS / "pauses.lrc").read_text() + (LRC_FORMS / "duet.lrc").read_text(encoding="utf-8")
    lrclib.records.append(record(synced=synced))
    calls = Calls()
    lyrics_service.fetch_lyrics_detailed("Song", "Artist", "Album", 200.4, calls)
    (result,) = calls.wait()
    assert [(line.time, line.text) for line in result.lines] == \
        [(line.time, line.text) for line in result.words]
    assert words_in_full(result.words) == words_in_full(LRCParser.parse_words(synced))
    assert (4.0, "") in [(line.time, line.text) for line in result.lines]
    assert [line.translation for line in result.words if line.time == 10.0] == ["te llamaré"]


def words_in_full(lines):
    return [(line.time, line.text, list(line.words), line.translation, line.voice, line.background)
            for line in lines]
