"""src.lyric_fetcher: the lyrics cache store and LyricsService (lookups, fallback, workers).

LRCLIB is a local stand-in on 127.0.0.1 (fakes/lrclib.py) and `curl` a fake first on
PATH; the cache database lives under tmp_path.
"""
import datetime
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import textwrap
import threading

import lrc_reader
import pytest

import src.lrc_reader
import src.lyric_fetcher as lf
from fakes.lrclib import error_body, record
from fakes.web import Reply
from lyrics_checks import WAIT_LIMIT, Calls, lines_of, raising_callback, wait_for_report
from src.lrc_reader import LyricLine

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SONG = "[ti:Hey Jude]\n[00:01.00]Hey Jude\n[00:04.50]Don't make it bad\n"
SONG_LINES = [(1.0, "Hey Jude"), (4.5, "Don't make it bad")]


def rows(db_path):
    with sqlite3.connect(db_path) as db:
        return db.execute("SELECT track_key, lrc_content, fetched_at FROM lyrics_cache").fetchall()


# --- the cache store ------------------------------------------------------------------------


def test_module_constants_point_into_the_home_directory():
    home = os.path.expanduser("~")
    assert lf.CACHE_DIR == os.path.join(home, ".tunelo")
    assert lf.DB_PATH == os.path.join(home, ".tunelo", "cache.db")


def test_a_read_before_anything_was_saved_creates_nothing(store):
    assert lf._get_cached_lrc("hey jude|the beatles") == ""
    assert not store.exists()


def test_init_creates_directory_file_and_table_as_declared(store):
    lf._init_sqlite_db()
    lf._init_sqlite_db()  # a second run changes nothing
    with sqlite3.connect(lf.DB_PATH) as db:
        columns = db.execute("PRAGMA table_info(lyrics_cache)").fetchall()
        (schema,) = db.execute(
            "SELECT sql FROM sqlite_master WHERE name = 'lyrics_cache'").fetchone()
    assert [(c[1], c[2], c[5]) for c in columns] == [
        ("track_key", "TEXT", 1), ("lrc_content", "TEXT", 0), ("fetched_at", "TIMESTAMP", 0)]
    assert [line.strip() for line in schema.splitlines()] == [
        "CREATE TABLE lyrics_cache (", "track_key TEXT PRIMARY KEY,", "lrc_content TEXT,",
        "fetched_at TIMESTAMP", ")"]


def test_save_then_read_and_keys_are_case_sensitive(store):
    lf._save_cached_lrc("hey jude|the beatles", SONG)
    assert lf._get_cached_lrc("hey jude|the beatles") == SONG
    assert lf._get_cached_lrc("Hey Jude|The Beatles") == ""


def test_replacing_keeps_one_row_with_new_text_and_time(store):
    lf._save_cached_lrc("k", "[00:01.00]old")
    ((_, _, first_time),) = rows(lf.DB_PATH)
    with sqlite3.connect(lf.DB_PATH) as db:  # make the first time recognisably older
        db.execute("UPDATE lyrics_cache SET fetched_at = '2000-01-01T00:00:00'")
    lf._save_cached_lrc("k", "[00:01.00]new")
    ((key, text, second_time),) = rows(lf.DB_PATH)
    assert (key, text) == ("k", "[00:01.00]new")
    assert second_time != "2000-01-01T00:00:00"


def test_an_empty_text_reads_back_as_a_miss(store):
    lf._save_cached_lrc("k", "")
    assert rows(lf.DB_PATH)[0][:2] == ("k", "")
    assert lf._get_cached_lrc("k") == ""


@pytest.mark.parametrize("prepare", ["translation table only", "not a database", "a blob value",
                                     "a directory"])
def test_reads_of_unusable_stores_are_misses(store, prepare):
    store.mkdir()
    if prepare == "translation table only":
        with sqlite3.connect(lf.DB_PATH) as db:
            db.execute("CREATE TABLE translation_cache (source_text TEXT PRIMARY KEY, "
                       "target_lang TEXT, translated_text TEXT)")
    elif prepare == "not a database":
        with open(lf.DB_PATH, "wb") as f:
            f.write(b"this is not SQLite" * 100)
    elif prepare == "a blob value":
        lf._init_sqlite_db()
        with sqlite3.connect(lf.DB_PATH) as db:
            db.execute("INSERT INTO lyrics_cache VALUES ('k', ?, 'x')", (b"[00:01.00]blob",))
    else:
        os.mkdir(lf.DB_PATH)
    assert lf._get_cached_lrc("k") == ""


def test_a_deleted_data_directory_is_made_again_by_the_next_save(store):
    lf._save_cached_lrc("k", "[00:01.00]one")
    os.remove(lf.DB_PATH)
    os.rmdir(store)
    assert lf._get_cached_lrc("k") == ""
    assert not store.exists()
    lf._save_cached_lrc("k", "[00:01.00]two")
    assert lf._get_cached_lrc("k") == "[00:01.00]two"


def test_a_failing_save_is_silent_and_an_unusable_path_fails_init(store, monkeypatch):
    store.parent.mkdir(exist_ok=True)
    store.write_text("a file where the data directory should be")
    lf._save_cached_lrc("k", "text")  # nothing raised, nothing stored
    assert lf._get_cached_lrc("k") == ""
    with pytest.raises(FileExistsError):
        lf._init_sqlite_db()
    monkeypatch.setattr(lf, "DB_PATH", None)
    assert lf._get_cached_lrc("k") == ""
    lf._save_cached_lrc("k", "text")


def test_text_with_lone_surrogates_is_not_stored(store):
    lf._save_cached_lrc("k", "bad \ud800 text")
    lf._save_cached_lrc("bad \udc00 key", "text")
    assert lf._get_cached_lrc("k") == "" and lf._get_cached_lrc("bad \udc00 key") == ""


def test_fetched_at_is_local_time_in_iso_form(store):
    before = datetime.datetime.now()
    lf._save_cached_lrc("k", "x")
    after = datetime.datetime.now()
    ((_, _, stamp),) = rows(lf.DB_PATH)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?", stamp)
    assert datetime.datetime.fromisoformat(stamp).isoformat() == stamp
    assert before <= datetime.datetime.fromisoformat(stamp) <= after


ZERO_MICROS_CLOCK = r"""
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
/* The wall clock with its fraction of a second cut off. The kernel is asked directly: looking
   up the C library's function would allocate, and a preloaded allocator (a sanitizer's) may
   itself read the clock while it starts. */
int clock_gettime(clockid_t id, struct timespec* ts) {
    int rc = (int)syscall(SYS_clock_gettime, id, ts);
    if (rc == 0 && id == CLOCK_REALTIME) ts->tv_nsec = 0;
    return rc;
}
"""


def test_fetched_at_without_microseconds_has_no_fraction(store, tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the clock shim")
    source = tmp_path / "clock.c"
    source.write_text(ZERO_MICROS_CLOCK)
    shim = tmp_path / "clock.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(shim), str(source)], check=True)
    script = textwrap.dedent(f"""
        import sys
        sys.path[:0] = [{ROOT!r}, {os.path.join(ROOT, "src")!r}]
        import src.lyric_fetcher as lf
        lf.CACHE_DIR, lf.DB_PATH = {str(store)!r}, {lf.DB_PATH!r}
        lf._save_cached_lrc("k", "x")
    """)
    # After what is preloaded already (the sanitizer runtimes must stay first).
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(shim)]))
    subprocess.run([sys.executable, "-c", script], check=True, timeout=WAIT_LIMIT,
                   env={**os.environ, "LD_PRELOAD": preload})
    ((_, _, stamp),) = rows(lf.DB_PATH)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", stamp)


# --- construction and settings --------------------------------------------------------------


def test_shared_builds_one_instance_with_its_database(store, monkeypatch):
    monkeypatch.setattr(lf.LyricsService, "_instance", None)
    first = lf.LyricsService.shared()
    assert lf.LyricsService.shared() is first is lf.LyricsService._instance
    assert isinstance(first._ssl_ctx, lf.TlsContext)
    assert rows(lf.DB_PATH) == []


def test_a_failed_construction_leaves_no_instance_and_the_next_call_retries(store, monkeypatch):
    monkeypatch.setattr(lf.LyricsService, "_instance", None)
    store.parent.mkdir(exist_ok=True)
    store.write_text("in the way")
    with pytest.raises(OSError):
        lf.LyricsService.shared()
    assert lf.LyricsService._instance is None
    store.unlink()
    assert lf.LyricsService.shared() is lf.LyricsService._instance is not None


def test_defaults_of_the_class_settings():
    assert lf.LyricsService.BASE_URL == "https://lrclib.net/api"
    assert re.fullmatch(r"Tunelo/2\.0 \(https?://\S+\)", lf.LyricsService.USER_AGENT)


def test_the_bare_module_name_shares_the_class_and_reads_its_own_settings(store, monkeypatch):
    import lyric_fetcher as bare

    assert bare.LyricsService is lf.LyricsService and bare.TlsContext is lf.TlsContext
    monkeypatch.setattr(bare, "CACHE_DIR", lf.CACHE_DIR)
    monkeypatch.setattr(bare, "DB_PATH", lf.DB_PATH)
    bare._save_cached_lrc("k", "x")
    assert lf._get_cached_lrc("k") == "x"


# --- the fetch worker and the lookups -------------------------------------------------------


def test_a_cache_hit_calls_back_with_parsed_lines_and_makes_no_request(lyrics_service, lrclib,
                                                                       fake_curl):
    lf._save_cached_lrc("hey jude|the beatles", SONG)
    calls = Calls()
    assert lyrics_service.fetch_lyrics("Hey Jude", "The Beatles", "1", 431, calls) is None
    (lines,) = calls.wait()
    assert lines_of(lines) == SONG_LINES and all(type(x) is LyricLine for x in lines)
    assert lrclib.requests == [] and fake_curl.calls == []


def test_a_cached_text_without_usable_lines_gives_an_empty_list_without_request(lyrics_service,
                                                                                lrclib):
    lf._save_cached_lrc("song|artist", "[ar:Someone]\nplain words only\n")
    calls = Calls()
    lyrics_service.fetch_lyrics("Song", "Artist", "Album", 100, calls)
    assert calls.wait() == [[]]
    assert lrclib.requests == []


def test_three_lookups_in_order_with_their_exact_queries(lyrics_service, lrclib, fake_curl):
    calls = Calls()
    lyrics_service.fetch_lyrics("Hey Jude - Remastered 2015", "AC/DC", "1 (Deluxe)", 215.9, calls)
    assert calls.wait() == [[]]
    assert lrclib.targets == [
        "/api/get?track_name=Hey+Jude+-+Remastered+2015&artist_name=AC%2FDC"
        "&album_name=1+%28Deluxe%29&duration=215",
        "/api/get?track_name=Hey+Jude&artist_name=AC%2FDC&album_name=1+%28Deluxe%29&duration=215",
        "/api/search?track_name=Hey+Jude&artist_name=AC%2FDC",
    ]
    # the built-in client took each 404 as a failure, so curl was asked the same, with the
    # specified arguments; the search answered 200 with an empty list
    agent = "User-Agent: " + lf.LyricsService.USER_AGENT
    assert fake_curl.calls == [["-s", "-H", agent, lrclib.base_url + t[len("/api"):]]
                               for t in lrclib.targets[:2]]


def test_an_unchanged_title_skips_the_second_exact_lookup_but_not_the_search(lyrics_service,
                                                                             lrclib):
    calls = Calls()
    lyrics_service.fetch_lyrics("Song (Live)", "Ärtist", "", 0, calls)
    calls.wait()
    assert lrclib.targets == [
        "/api/get?track_name=Song+%28Live%29&artist_name=%C3%84rtist&album_name=&duration=0",
        "/api/search?track_name=Song+%28Live%29&artist_name=%C3%84rtist",
    ]


def test_an_exact_hit_is_stored_and_parsed(lyrics_service, lrclib, fake_curl):
    lrclib.records.append(record("Hey Jude", "The Beatles", "1", 431.333, synced=SONG,
                                 plain="Hey Jude"))
    calls = Calls()
    lyrics_service.fetch_lyrics("Hey Jude", "The Beatles", "1", 431.9, calls)
    (lines,) = calls.wait()
    assert lines_of(lines) == SONG_LINES
    assert len(lrclib.requests) == 1 and fake_curl.calls == []
    assert lf._get_cached_lrc("hey jude|the beatles") == SONG


def test_the_cleaned_title_is_looked_up_exactly_before_searching(lyrics_service, lrclib):
    lrclib.records.append(record(synced="[00:02.00]clean"))
    calls = Calls()
    lyrics_service.fetch_lyrics("Song - Remastered 2011", "Artist", "Album", 200, calls)
    assert lines_of(calls.wait()[0]) == [(2.0, "clean")]
    assert [r.path for r in lrclib.requests] == ["/api/get", "/api/get"]


def test_null_synced_lyrics_with_plain_lyrics_count_as_not_found(lyrics_service, lrclib):
    lrclib.records += [record(plain="words"),
                       record(album="Live", duration=250.0, synced="[00:03.00]found by search")]
    calls = Calls()
    lyrics_service.fetch_lyrics("Song", "Artist", "Album", 200, calls)
    assert lines_of(calls.wait()[0]) == [(3.0, "found by search")]
    assert [r.path for r in lrclib.requests] == ["/api/get", "/api/search"]


def test_the_first_search_result_with_synced_lyrics_wins(lyrics_service, lrclib):
    lrclib.records += [record(album="Best Match", plain="plain only", record_id=1),
                       record(album="Empty", synced="", record_id=2),
                       record(album="Third", synced="[00:03.00]third", record_id=3),
                       record(album="Fourth", synced="[00:04.00]fourth", record_id=4)]
    calls = Calls()
    lyrics_service.fetch_lyrics("Song", "Artist", "Other Album", 1, calls)
    assert lines_of(calls.wait()[0]) == [(3.0, "third")]
    assert lf._get_cached_lrc("song|artist") == "[00:03.00]third"


def test_nothing_found_gives_an_empty_list_and_stores_nothing(lyrics_service, lrclib):
    calls = Calls()
    lyrics_service.fetch_lyrics("Unknown", "Nobody", "None", 10, calls)
    assert calls.wait() == [[]]
    assert rows(lf.DB_PATH) == []


def test_text_without_usable_lines_is_still_stored(lyrics_service, lrclib):
    lrclib.records.append(record(duration=1.5, synced="no time stamps here"))
    calls = Calls()
    lyrics_service.fetch_lyrics("Song", "Artist", "Album", 1, calls)
    assert calls.wait() == [[]]
    assert lf._get_cached_lrc("song|artist") == "no time stamps here"


def test_when_the_built_in_client_fails_curl_answers(lyrics_service, lrclib, fake_curl):
    lrclib.override = lambda request: Reply(b"server trouble", status=500)
    fake_curl.configure(stdout={"syncedLyrics": "[00:05.00]via curl"})
    calls = Calls()
    lyrics_service.fetch_lyrics("Song", "Artist", "Album", 1, calls)
    assert lines_of(calls.wait()[0]) == [(5.0, "via curl")]
    url = lrclib.base_url + "/get?track_name=Song&artist_name=Artist&album_name=Album&duration=1"
    assert fake_curl.calls == [["-s", "-H", "User-Agent: " + lf.LyricsService.USER_AGENT, url]]
    assert lf._get_cached_lrc("song|artist") == "[00:05.00]via curl"


def test_the_save_happens_before_the_callback(lyrics_service, lrclib):
    lrclib.records.append(record(duration=1.5, synced="[00:01.00]x"))
    seen = Calls()
    lyrics_service.fetch_lyrics("Song", "Artist", "Album", 1,
                         lambda lines: seen(lf._get_cached_lrc("song|artist")))
    assert seen.wait() == ["[00:01.00]x"]


def test_names_are_lower_cased_for_the_key_and_album_and_duration_take_no_part(lyrics_service,
                                                                               lrclib):
    lf._save_cached_lrc("STRAßE ǅ".lower() + "|" + "ΣΊΣΥΦΟΣ".lower(), "[00:01.00]cached")
    calls = Calls()
    lyrics_service.fetch_lyrics("STRAßE ǅ", "ΣΊΣΥΦΟΣ", "any album", 12.5, calls)
    assert lines_of(calls.wait()[0]) == [(1.0, "cached")]
    assert lrclib.requests == []


@pytest.mark.parametrize("duration, sent", [(215.9, "215"), (0, "0"), (59.999, "59"),
                                            (-1.5, "-1"), (True, "1"), (10**20, str(10**20))])
def test_duration_is_sent_as_its_integer_part(lyrics_service, lrclib, duration, sent):
    assert lyrics_service._try_fetch_raw("Song", "Artist", "Album", duration) == ""
    assert dict(lrclib.requests[0].params)["duration"] == sent


@pytest.mark.parametrize("answer, expected", [
    ({"syncedLyrics": "[00:01.00]x", "plainLyrics": "x"}, "[00:01.00]x"),
    ({"syncedLyrics": None, "plainLyrics": "x"}, ""),
    ({"syncedLyrics": ""}, ""),
    ({"syncedLyrics": 0}, ""),
    ({"plainLyrics": "x"}, ""),
    ({}, ""),
    ([{"syncedLyrics": "[00:01.00]x"}], ""),
    ("[00:01.00]x", ""),
    (None, ""),
])
def test_exact_lookup_reads_only_a_non_empty_synced_text(lyrics_service, lrclib, answer, expected):
    lrclib.override = lambda request: Reply(answer)
    assert lyrics_service._try_fetch_raw("Song", "Artist", "Album", 1) == expected


@pytest.mark.parametrize("answer", [[], {"syncedLyrics": "[00:01.00]x"}, None, "text"])
def test_a_search_answer_that_is_no_list_or_empty_yields_nothing(lyrics_service, lrclib, answer):
    lrclib.override = lambda request: Reply(answer)
    assert lyrics_service._search_raw("Song", "Artist") == ""


def test_a_failed_search_request_yields_nothing(lyrics_service, lrclib):
    lrclib.override = lambda request: Reply(b"<html>", status=503)
    assert lyrics_service._search_raw("Song", "Artist") == ""


HOSTILE_EXACT = [{"syncedLyrics": 5}, {"syncedLyrics": ["[00:01.00]x"]}, {"syncedLyrics": True}]
HOSTILE_SEARCH = [
    [{"syncedLyrics": None}, "not an object", {"syncedLyrics": "[00:01.00]after"}],
    [7],
    [{"syncedLyrics": {"text": "[00:01.00]x"}}, {"syncedLyrics": "[00:01.00]after"}],
]


@pytest.mark.parametrize("call, answer", [("_try_fetch_raw", a) for a in HOSTILE_EXACT] +
                         [("_search_raw", a) for a in HOSTILE_SEARCH])
def test_an_answer_of_the_wrong_shape_is_a_failed_lookup(lyrics_service, lrclib, call, answer):
    lrclib.override = lambda request: Reply(answer)
    args = ("Song", "Artist", "Album", 1) if call == "_try_fetch_raw" else ("Song", "Artist")
    assert getattr(lyrics_service, call)(*args) == ""


@pytest.mark.parametrize("exact, search, expected", [
    (HOSTILE_EXACT[0], [{"syncedLyrics": "[00:03.00]by search"}], [(3.0, "by search")]),
    (HOSTILE_EXACT[1], HOSTILE_SEARCH[0], []),
    (error_body(404, "TrackNotFound", "Failed to find specified track"), HOSTILE_SEARCH[1], []),
], ids=["exact hostile, search good", "both hostile", "search hostile"])
def test_hostile_answers_never_cost_the_callback(lyrics_service, lrclib, capsys, exact, search,
                                                 expected):
    lrclib.override = lambda request: Reply(exact if request.path == "/api/get" else search)
    calls = Calls()
    lyrics_service.fetch_lyrics("Song - Live", "Artist", "Album", 1, calls)
    assert lines_of(calls.wait()[0]) == expected
    assert [r.path for r in lrclib.requests] == ["/api/get", "/api/get", "/api/search"]
    assert capsys.readouterr().err == ""


def test_the_class_settings_are_read_when_used(lyrics_service, lrclib, monkeypatch):
    monkeypatch.setattr(lf.LyricsService, "USER_AGENT", "Tunelo/2.0 (https://example.test/x)")
    lyrics_service._search_raw("a", "b")
    monkeypatch.setattr(lf.LyricsService, "BASE_URL", lrclib.url + "/v2")
    lyrics_service._search_raw("a", "b")
    assert [r.path for r in lrclib.requests] == ["/api/search", "/v2/search"]
    assert {r.headers["User-Agent"] for r in lrclib.requests} == {
        "Tunelo/2.0 (https://example.test/x)"}


# --- workers: errors, concurrency, exit -----------------------------------------------------



@pytest.mark.parametrize("case, expected", [
    ("callback raises", "ValueError: callback trouble"),
    ("lone surrogate in a name", "UnicodeEncodeError"),
    ("duration without integer part", "ValueError"),
    ("parser missing", "ModuleNotFoundError: import of lrc_reader halted"),
])
def test_an_error_ends_its_worker_alone_and_is_reported(lyrics_service, lrclib, capsys, monkeypatch,
                                                        case, expected):
    calls = Calls()
    args = ["Song", "Artist", "Album", 1, calls]
    if case == "callback raises":
        args[4] = raising_callback
    elif case == "lone surrogate in a name":
        args[0] = "Song \ud800"
    elif case == "duration without integer part":
        args[3] = float("nan")
    else:  # importing the parser fails, from the package and by the bare name
        monkeypatch.setitem(sys.modules, "src.lrc_reader", None)
        monkeypatch.setitem(sys.modules, "lrc_reader", None)
    lyrics_service.fetch_lyrics(*args)
    report = wait_for_report(capsys, expected)
    assert "Exception in worker thread" in report
    if case == "callback raises":
        assert "Traceback (most recent call last)" in report and "raising_callback" in report
    sys.modules["lrc_reader"] = lrc_reader  # back for the next fetch
    sys.modules["src.lrc_reader"] = src.lrc_reader

    # the service and the next worker go on
    lf._save_cached_lrc("next|artist", "[00:01.00]next")
    later = Calls()
    lyrics_service.fetch_lyrics("Next", "Artist", "", 0, later)
    assert lines_of(later.wait()[0]) == [(1.0, "next")]
    assert calls.received == []


@pytest.mark.parametrize("method", ["fetch_lyrics", "fetch_lyrics_detailed"])
@pytest.mark.parametrize("position, value, message", [
    (0, None, "argument 'track_name' must be str, not NoneType"),
    (1, 123, "argument 'artist_name' must be str, not int"),
    (3, "x", "argument 'duration' must be a real number, not str"),
    (3, None, "argument 'duration' must be a real number, not NoneType"),
    (4, 42, "argument 'callback' must be callable, not int"),
])
def test_arguments_a_worker_would_refuse_are_refused_at_the_call(lyrics_service, lrclib, method,
                                                                 position, value, message):
    args = ["Song", "Artist", "Album", 200, Calls()]
    args[position] = value
    with pytest.raises(TypeError, match=re.escape(f"{method}() {message}")):
        getattr(lyrics_service, method)(*args)
    assert lrclib.requests == []


@pytest.mark.parametrize("album, duration, callback", [
    (None, 200, Calls()), ("", 200.5, Calls()), (7, True, Calls()),
    ("Album", 200, type("Callable", (), {"__call__": lambda self, result: None})()),
])
def test_what_was_accepted_stays_accepted(lyrics_service, lrclib, album, duration, callback):
    lf._save_cached_lrc("song|artist", "[00:01.00]x")
    lyrics_service.fetch_lyrics("Song", "Artist", album, duration, callback)
    lyrics_service.fetch_lyrics_detailed("Song", "Artist", album, duration, callback)
    if isinstance(callback, Calls):
        assert len(callback.wait(2)) == 2


def test_the_parser_comes_from_the_package_with_only_its_parent_on_sys_path(store, tmp_path):
    """A host that imports the modules as a package, with nothing of src/ on sys.path."""
    script = textwrap.dedent(f"""
        import sys, threading
        sys.path.insert(0, {ROOT!r})  # the repository root only: src/ is not on it
        import src.lyric_fetcher as lf
        lf.CACHE_DIR, lf.DB_PATH = {str(store)!r}, {str(store / "cache.db")!r}
        lf._save_cached_lrc("song|artist", "[00:01.00]from the package")
        done = threading.Event()
        def callback(lines):
            print(lines, "lrc_reader" in sys.modules, flush=True)
            done.set()
        lf.LyricsService.shared().fetch_lyrics("Song", "Artist", "", 1, callback)
        print("called back" if done.wait(10) else "no callback")
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=WAIT_LIMIT, cwd=str(tmp_path))
    assert result.stdout.splitlines() == [
        "[LyricLine(1.00, 'from the package')] False", "called back"], result.stderr


class Title(str):
    """A str subclass: read by the worker rather than by the caller."""


def test_str_subclasses_are_names_like_any_str(lyrics_service, lrclib):
    lrclib.records.append(record(duration=1.5, synced="[00:01.00]sub"))
    calls = Calls()
    lyrics_service.fetch_lyrics(Title("Song"), Title("Artist"), Title("Album"), 1, calls)
    assert lines_of(calls.wait()[0]) == [(1.0, "sub")]
    assert lf._get_cached_lrc("song|artist") == "[00:01.00]sub"


def test_fetch_lyrics_takes_its_arguments_by_name_and_all_are_required(lyrics_service):
    calls = Calls()
    lf._save_cached_lrc("a|b", "[00:01.00]x")
    lyrics_service.fetch_lyrics(callback=calls, duration=1, album_name="c", artist_name="b",
                         track_name="a")
    calls.wait()
    with pytest.raises(TypeError):
        lyrics_service.fetch_lyrics("a", "b", "c", 1)


def test_fetch_lyrics_returns_while_the_server_is_still_thinking(lyrics_service, lrclib):
    release = threading.Event()
    answered = threading.Event()

    def slow(request):
        answered.set()
        return Reply({"syncedLyrics": "[00:01.00]late"}, hold=release)

    lrclib.override = slow
    calls = Calls()
    lyrics_service.fetch_lyrics("Song", "Artist", "Album", 1, calls)
    assert not release.is_set() and calls.received == []
    assert answered.wait(WAIT_LIMIT)  # the worker's request is now waiting at the server
    release.set()
    assert lines_of(calls.wait()[0]) == [(1.0, "late")]


def test_workers_call_back_in_the_order_they_finish(lyrics_service, lrclib):
    release = threading.Event()
    lrclib.override = lambda request: Reply(
        {"syncedLyrics": "[00:01.00]slow"} if "Slow" in request.query
        else {"syncedLyrics": "[00:01.00]fast"}, hold=release if "Slow" in request.query else None)
    calls = Calls()
    lyrics_service.fetch_lyrics("Slow", "A", "", 1, calls)
    lyrics_service.fetch_lyrics("Fast", "A", "", 1, calls)
    assert lines_of(calls.wait(1)[0]) == [(1.0, "fast")]
    release.set()
    assert [lines_of(x) for x in calls.wait(2)] == [[(1.0, "fast")], [(1.0, "slow")]]


def test_two_hundred_concurrent_cached_fetches_all_call_back(lyrics_service, lrclib):
    for i in range(20):
        lf._save_cached_lrc(f"track {i}|artist", f"[00:{i:02d}.00]line {i}")
    got = {}
    lock = threading.Lock()
    done = threading.Semaphore(0)

    def callback_for(n, i):
        def callback(lines):
            with lock:
                got[n] = (i, lines_of(lines))
            done.release()
        return callback

    for n in range(200):
        i = n % 20
        lyrics_service.fetch_lyrics(f"Track {i}", "ARTIST", "", 1, callback_for(n, i))
    for _ in range(200):
        assert done.acquire(timeout=WAIT_LIMIT)
    assert len(got) == 200
    assert all(lines == [(float(i), f"line {i}")] for i, lines in got.values())
    assert lrclib.requests == []


def test_concurrent_misses_all_save_their_text(lyrics_service, lrclib):
    lrclib.override = lambda request: Reply(
        {"syncedLyrics": "[00:01.00]" + dict(request.params)["track_name"]})
    calls = Calls()
    for i in range(40):
        lyrics_service.fetch_lyrics(f"Track {i}", "Artist", "", 1, calls)
    assert sorted(lines_of(x)[0][1] for x in calls.wait(40)) == sorted(
        f"Track {i}" for i in range(40))
    assert len(rows(lf.DB_PATH)) == 40


EXIT_SCRIPT = """
import os, socket, sys, threading
sys.path[:0] = [{root!r}, {src!r}]
import src.lyric_fetcher as lf
lf.CACHE_DIR, lf.DB_PATH = {cache_dir!r}, {db_path!r}
silent = socket.socket()          # accepts connections, never answers
silent.bind(("127.0.0.1", 0)); silent.listen(200)
lf.LyricsService.BASE_URL = "http://127.0.0.1:%d/api" % silent.getsockname()[1]
service = lf.LyricsService.shared()
lf._save_cached_lrc("cached|a", "[00:01.00]x")
calls = []
for i in range({fetches}):
    service.fetch_lyrics("Track %d" % i, "A", "", 1, calls.append)
    service.fetch_lyrics("Cached", "A", "", 1, lambda lines: calls.append(lines))
threading.Event().wait({settle})
print("leaving with", {fetches}, "fetches in flight", flush=True)
"""


@pytest.mark.parametrize("where, fetches, settle", [
    ("built-in client waiting", 1, 0.3),
    ("TLS handshake waiting", 3, 0.3),
    ("curl running", 1, 0.3),
    ("many workers at every step", 60, 0.05),
])
def test_the_interpreter_exits_cleanly_with_fetches_in_flight(store, fake_curl, tmp_path, where,
                                                              fetches, settle):
    if where == "curl running":  # the built-in stage fails at once, curl takes its time
        fake_curl.configure(stdout={"syncedLyrics": "[00:01.00]x"}, sleep=5)
    script = EXIT_SCRIPT.format(root=ROOT, src=os.path.join(ROOT, "src"), cache_dir=str(store),
                                db_path=str(store / "cache.db"), fetches=fetches, settle=settle)
    if where == "curl running":
        script = script.replace('"http://127.0.0.1:%d/api" % silent.getsockname()[1]',
                                '"http://127.0.0.1:1/api"')
    elif where == "TLS handshake waiting":
        script = script.replace('"http://127.0.0.1', '"https://127.0.0.1')
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=WAIT_LIMIT)
    assert result.returncode == 0, result.stderr
    assert "leaving with" in result.stdout
    assert "Fatal Python error" not in result.stderr and "Exception" not in result.stderr
