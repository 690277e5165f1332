"""src.line_translator: the translation cache, the two-stage endpoint request and the workers.

The endpoint is a local stand-in on 127.0.0.1 (fakes/translation.py) that records every
request; `curl` is a fake placed first on PATH that records its arguments. The cache database lives under tmp_path.
"""
import os
import sqlite3
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import src.line_translator as lt
from fakes.certificates import server_tls_context
from fakes.curl import FakeCurl
from fakes.osascript import no_child_left
from fakes.lrclib import Lrclib
from fakes.translation import HANG, Redirect, TranslationEndpoint, marked
from fakes.web import Reply
from src.line_translator import TranslationService
from translation_checks import WAIT_LIMIT, database, rows

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# --- helpers ---------------------------------------------------------------------------------


class Answers:
    """A callback that collects (source, translation, thread id) and lets a test wait."""

    def __init__(self):
        self.calls = []
        self._cond = threading.Condition()

    def __call__(self, *args):
        with self._cond:
            self.calls.append((*args, threading.get_ident()))
            self._cond.notify_all()

    def wait(self, count=1):
        with self._cond:
            assert self._cond.wait_for(lambda: len(self.calls) >= count, WAIT_LIMIT)
        return self.calls


def translate(translation_service, text, *args, **kwargs):
    """translate_text, waited for: (source, translation) as the callback received them."""
    answers = Answers()
    assert translation_service.translate_text(text, *args, callback=answers, **kwargs) is None
    source, translation, _ = answers.wait()[0]
    return source, translation


def curl_argv(base_url, query):
    return ["-s", "-H", "User-Agent: Mozilla/5.0", base_url + "/translate_a/single?" + query]


# --- the request ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, lang, query",
    [
        ("a b", "de", "client=gtx&sl=auto&tl=de&dt=t&q=a+b"),
        ("Ça va? 1/2 & more", "fr", "client=gtx&sl=auto&tl=fr&dt=t&q=%C3%87a+va%3F+1%2F2+%26+more"),
        ("keep_these.-~", "zh-CN", "client=gtx&sl=auto&tl=zh-CN&dt=t&q=keep_these.-~"),
        ("100%+ \U0001F3B5", "pt BR", "client=gtx&sl=auto&tl=pt+BR&dt=t&q=100%25%2B+%F0%9F%8E%B5"),
    ],
)
def test_request_query_and_header(translation_service, endpoint, curl, text, lang, query):
    assert translate(translation_service, text, lang) == (text, f"<{lang}>{text}")
    assert endpoint.sent() == [("/translate_a/single?" + query, "Mozilla/5.0")]
    assert curl.calls == []


def test_text_is_trimmed_for_lookup_request_store_and_callback(translation_service, endpoint,
                                                               cache_dir):
    assert translate(translation_service, " \t hola mundo\u3000\n", "en") == ("hola mundo",
                                                                              "<en>hola mundo")
    assert endpoint.targets == ["/translate_a/single?client=gtx&sl=auto&tl=en&dt=t&q=hola+mundo"]
    assert rows(cache_dir) == [("hola mundo", "en", "<en>hola mundo")]
    # Found again trimmed: no second request.
    assert translate(translation_service, "hola mundo  ", "en") == ("hola mundo", "<en>hola mundo")
    assert len(endpoint.requests) == 1


def test_default_language_is_english(translation_service, endpoint, cache_dir):
    answers = Answers()
    translation_service.translate_text("hallo", callback=answers)
    assert answers.wait()[0][:2] == ("hallo", "<en>hallo")
    assert "&tl=en&" in endpoint.targets[0]
    assert rows(cache_dir) == [("hallo", "en", "<en>hallo")]


def test_cached_line_needs_no_request(translation_service, endpoint, curl, cache_dir):
    lt._save_cached_translation("line", "de", "Zeile")
    assert translate(translation_service, "line", "de") == ("line", "Zeile")
    assert endpoint.requests == [] and curl.calls == []


def test_answer_equal_to_source_gives_empty_and_stores_nothing(translation_service, endpoint,
                                                               cache_dir):
    endpoint.answers["same"] = Reply([[["same", "same"]]])
    assert translate(translation_service, "same", "en") == ("same", "")
    assert rows(cache_dir) == []
    translate(translation_service, "same", "en")
    assert len(endpoint.requests) == 2  # asked again: nothing was cached


def test_translation_that_sqlite_cannot_store_still_reaches_the_callback(translation_service,
                                                                         endpoint,
                                                                         cache_dir):
    endpoint.answers["lone"] = Reply(b'[[["\\ud800 alone", "lone"]]]')
    assert translate(translation_service, "lone", "en") == ("lone", "\ud800 alone")
    assert rows(cache_dir) == []


def test_answer_differing_in_case_only_is_a_translation(translation_service, endpoint, cache_dir):
    endpoint.answers["berlin"] = Reply([[["Berlin", "berlin"]]])
    assert translate(translation_service, "berlin", "de") == ("berlin", "Berlin")
    assert rows(cache_dir) == [("berlin", "de", "Berlin")]


def test_language_switch_replaces_the_single_row(translation_service, endpoint, cache_dir):
    assert translate(translation_service, "hola", "en") == ("hola", "<en>hola")
    assert translate(translation_service, "hola", "de") == ("hola", "<de>hola")
    assert rows(cache_dir) == [("hola", "de", "<de>hola")]
    assert translate(translation_service, "hola", "en") == ("hola", "<en>hola")
    assert [p.split("&tl=")[1][:2] for p in endpoint.targets] == ["en", "de", "en"]
    assert rows(cache_dir) == [("hola", "en", "<en>hola")]


def test_redirects_are_followed(translation_service, endpoint, curl):
    endpoint.answers["moved"] = Redirect(hops=3)
    assert translate(translation_service, "moved", "it") == ("moved", "<it>moved")
    assert [p.split("?")[0] for p in endpoint.targets] == [
        "/translate_a/single", "/hop/1", "/hop/2", "/hop/3"]
    assert curl.calls == []


# --- the extraction rule ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "body, expected",
    [
        ([[["Hola ", "Hello"], ["mundo", "world"]], None, "en"], "Hola mundo"),
        ([[["a"], None, [], [None, "x"], [""], [0], [False], ["b", 1]]], "ab"),
        ([[["only"]]], "only"),
        (b'[[["NaN is json.loads JSON", NaN]], Infinity]', "NaN is json.loads JSON"),
        (b'[[["\\u00e9t\\u00e9", "summer"]], 123456789012345678901234567890]', "\u00e9t\u00e9"),
        (b'[[["\\ud83c\\udfb5 ", "x"], ["\\ud800", "lone"]]]', "\U0001F3B5 \ud800"),
        # Every segment empty: the rule applies and gives "", without curl.
        ([[[""], [None], [], None, [0, "x"]]], ""),
        ([[[]]], ""),
    ],
)
def test_direct_answers_the_rule_applies_to(translation_service, endpoint, curl, body, expected):
    endpoint.answers["src"] = Reply(body)
    assert translation_service._fetch_translation_api("src", "es") == expected
    assert curl.calls == []


@pytest.mark.parametrize(
    "answer",
    [
        Reply([[], None, "en"]),  # an empty first element
        Reply([None, [["x"]]]),
        Reply([0]),
        Reply([""]),
        Reply([{}]),
        Reply([]),
        Reply({}),
        Reply({"0": [["x"]]}),
        Reply(None),
        Reply("text"),
        Reply(7),
        Reply(["segments"]),  # a first element that is not an array of arrays
        Reply([{"a": ["x"]}]),
        Reply([[{"0": "x"}]]),
        Reply([[["x"], "y"]]),
        Reply([[[5]]]),  # a segment head that is not a string
        Reply([[[["nested"]]]]),
        Reply([[[True]]]),
        Reply(b"[[[\"cut"),
        Reply(b"not json"),
        Reply(b""),
        Reply(b'[[["\xff"]]]'),  # not UTF-8
        Reply(b'\xef\xbb\xbf[[["bom"]]]'),  # a byte order mark is no JSON
        Reply([[["error body"]]], status=500),
        Reply([[["not found"]]], status=404),
    ],
)
def test_unusable_direct_answers_go_on_to_curl(translation_service, endpoint, curl, answer):
    endpoint.answers["src"] = answer
    assert translation_service._fetch_translation_api("src", "es") == "from curl"
    assert curl.calls == [curl_argv(endpoint.url, "client=gtx&sl=auto&tl=es&dt=t&q=src")]


@pytest.mark.parametrize(
    "stdout, exit_status, expected",
    [
        (b'[[["curl says"]]]', 0, "curl says"),
        (b'\n  [[["padded"]]]  \n', 0, "padded"),
        (b'[[[""]]]', 0, ""),
        (b'[[["ok"]]]', 7, ""),
        (b"", 0, ""),
        (b" \n\t ", 0, ""),
        (b"<html>blocked</html>", 0, ""),
        (b'[[["\xff\xfe"]]]', 0, ""),
        (b"[[[1]]]", 0, ""),
        (b"[[], 1]", 0, ""),
        (b"{}", 0, ""),
    ],
)
def test_curl_stage_outcomes(translation_service, endpoint, curl, stdout, exit_status, expected):
    endpoint.answers["src"] = Reply(b"", status=503)
    curl.configure(stdout=stdout, exit_status=exit_status)
    assert translation_service._fetch_translation_api("src", "ja") == expected
    assert len(curl.calls) == 1


def test_without_curl_a_failed_direct_request_gives_empty(translation_service, endpoint, curl):
    os.remove(curl.path)
    endpoint.answers["src"] = Reply(b"", status=503)
    assert translate(translation_service, "src", "en") == ("src", "")


def test_unreachable_endpoint_goes_on_to_curl(translation_service, curl, monkeypatch):
    probe = TranslationEndpoint()
    closed_port_url = probe.url
    probe.close()
    monkeypatch.setattr(TranslationService, "BASE_URL", closed_port_url)
    assert translate(translation_service, "x y", "ko") == ("x y", "from curl")
    assert curl.calls == [curl_argv(closed_port_url, "client=gtx&sl=auto&tl=ko&dt=t&q=x+y")]


def test_direct_request_that_never_answers_goes_on_to_curl(translation_service, endpoint, curl):
    endpoint.answers["slow site"] = HANG
    assert translate(translation_service, "slow site", "en") == ("slow site", "from curl")
    assert len(curl.calls) == 1


def test_direct_answer_dripping_past_the_deadline_goes_on_to_curl(translation_service, endpoint,
                                                                  curl):
    # A byte every second never lets a single wait reach the 4-second time-out, but the whole
    # answer would take a minute: the request's deadline (four time-outs) ends it.
    endpoint.answers["drip"] = Reply(b"[[[" + b" " * 60 + b'"late"]]]', drip=1.0)
    assert translate(translation_service, "drip", "en") == ("drip", "from curl")
    assert len(curl.calls) == 1


def test_curl_that_never_ends_is_stopped_and_gives_empty(translation_service, endpoint, curl):
    endpoint.answers["slow both"] = Reply(b"", status=503)
    curl.configure(stdout=[[["too late"]]], sleep=60)
    assert translate(translation_service, "slow both", "en") == ("slow both", "")
    assert len(curl.calls) == 1 and no_child_left()  # killed and reaped


# --- arguments and the blank text -------------------------------------------------------------


@pytest.mark.parametrize("text", ["", "   ", " \t\n", "\u3000\u2003", "\x1c\x1f\x85"])
def test_blank_text_calls_back_at_once_on_the_calling_thread(translation_service, endpoint,
                                                             cache_dir, text):
    os.remove(cache_dir / "cache.db")
    answers = Answers()
    assert translation_service.translate_text(text, "de", answers) is None
    assert answers.calls == [(text, "", threading.get_ident())]  # before the call returned
    assert endpoint.requests == [] and not os.path.exists(cache_dir / "cache.db")
    assert translation_service.translate_text(text) is None  # no callback: nothing at all


def test_non_blank_text_runs_on_a_worker_thread(translation_service):
    answers = Answers()
    translation_service.translate_text("\u200b", "en",
                                       answers)  # zero-width space is not white space
    assert answers.wait()[0][2] != threading.get_ident()


class Falsy:
    """A callable that is false: it counts as no callback."""

    def __init__(self):
        self.checked = 0
        self.called = False

    def __call__(self, *args):
        self.called = True

    def __bool__(self):
        self.checked += 1
        return False


def test_a_false_callback_counts_as_none(translation_service, endpoint, cache_dir):
    falsy = Falsy()
    translation_service.translate_text("   ", "en", falsy)
    assert falsy.checked == 1 and not falsy.called
    translation_service.translate_text("stored anyway", "en", falsy)
    translation_service.translate_text("stored too", "en")
    deadline = time.monotonic() + WAIT_LIMIT  # a hang guard
    while len(rows(cache_dir)) < 2 or falsy.checked < 2:
        assert time.monotonic() < deadline
        time.sleep(0.01)
    assert not falsy.called


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda s, cb: s.translate_text(5, "en", cb), "text"),
        (lambda s, cb: s.translate_text(b"bytes", callback=cb), "text"),
        (lambda s, cb: s.translate_text(None, "en", cb), "text"),
        (lambda s, cb: s.translate_text("", None, cb), "target_lang"),
        (lambda s, cb: s.translate_text("hi", target_lang=["en"], callback=cb), "target_lang"),
        (lambda s, cb: s.translate_text("hi", "en", 42), "callback"),
        (lambda s, cb: s.translate_lines(["hi"], "en", "not callable"), "callback"),
        (lambda s, cb: s._fetch_translation_api(1, "en"), "text"),
        (lambda s, cb: s._fetch_translation_api("x", 1), "target_lang"),
        (lambda s, cb: lt._get_cached_translation(b"x", "en"), "text"),
        (lambda s, cb: lt._get_cached_translation("x", 0), "target_lang"),
        (lambda s, cb: lt._save_cached_translation(1, "en", "y"), "text"),
        (lambda s, cb: lt._save_cached_translation("x", None, "y"), "target_lang"),
        (lambda s, cb: lt._save_cached_translation("x", "en", 3.5), "translated"),
    ],
)
def test_wrong_argument_types_raise_naming_the_argument(translation_service, endpoint, call, name):
    answers = Answers()
    with pytest.raises(TypeError, match=f"'{name}'"):
        call(translation_service, answers)
    assert answers.calls == [] and endpoint.requests == []


def test_keyword_arguments(translation_service):
    answers = Answers()
    translation_service.translate_text(target_lang="nl", callback=answers, text="bonjour")
    assert answers.wait()[0][:2] == ("bonjour", "<nl>bonjour")
    assert translation_service._fetch_translation_api(text="a", target_lang="b") == "<b>a"
    lt._save_cached_translation(text="k", target_lang="l", translated="v")
    assert lt._get_cached_translation(text="k", target_lang="l") == "v"


def test_string_subclasses_are_strings(translation_service, endpoint):
    class Line(str):
        pass

    assert translate(translation_service, Line(" sub "), Line("fi")) == ("sub", "<fi>sub")
    assert endpoint.targets == ["/translate_a/single?client=gtx&sl=auto&tl=fi&dt=t&q=sub"]


def test_text_that_cannot_be_encoded_gets_no_translation(translation_service, endpoint, curl,
                                                         cache_dir):
    assert translate(translation_service, "lone \ud800 surrogate",
                     "en") == ("lone \ud800 surrogate", "")
    assert endpoint.requests == [] and curl.calls == [] and rows(cache_dir) == []


# --- the cache table --------------------------------------------------------------------------


def test_construction_creates_directory_file_and_only_its_own_table(cache_dir):
    TranslationService()
    with database(cache_dir / "cache.db") as db:
        tables = db.execute("SELECT name FROM sqlite_master").fetchall()
        columns = db.execute("PRAGMA table_info(translation_cache)").fetchall()
    assert tables == [("translation_cache",), ("sqlite_autoindex_translation_cache_1",)]
    assert [(c[1], c[2], c[5]) for c in columns] == [
        ("source_text", "TEXT", 1), ("target_lang", "TEXT", 0), ("translated_text", "TEXT", 0)]


def test_lookup_matches_text_and_language_exactly(cache_dir):
    lt._init_trans_db()
    lt._save_cached_translation("Line", "de", "Zeile")
    assert lt._get_cached_translation("Line", "de") == "Zeile"
    for text, lang in [("line", "de"), ("Line", "DE"), ("Line", "en"), ("Line ", "de")]:
        assert lt._get_cached_translation(text, lang) == ""


@pytest.mark.parametrize("stored", [None, "", b"bytes", b"\xff\xfe"])
def test_lookup_of_values_that_are_not_non_empty_text_misses(cache_dir, stored):
    lt._init_trans_db()
    with database(cache_dir / "cache.db") as db:
        db.execute("INSERT INTO translation_cache VALUES ('k', 'en', ?)", (stored,))
    assert lt._get_cached_translation("k", "en") == ""


def test_lookup_of_invalid_utf8_text_misses(cache_dir):
    lt._init_trans_db()
    with database(cache_dir / "cache.db") as db:
        db.execute("INSERT INTO translation_cache VALUES ('k', 'en', CAST(X'C328' AS TEXT))")
    assert lt._get_cached_translation("k", "en") == ""


def test_lookup_after_the_file_was_removed_creates_nothing(translation_service, cache_dir,
                                                           endpoint):
    lt._save_cached_translation("a", "en", "b")
    os.remove(cache_dir / "cache.db")
    os.rmdir(cache_dir)
    assert lt._get_cached_translation("a", "en") == ""
    assert not os.path.exists(cache_dir)
    # The worker's lookup misses too; its store builds directory, file and table again.
    assert translate(translation_service, "a", "en") == ("a", "<en>a")
    assert rows(cache_dir) == [("a", "en", "<en>a")]


def only_lyrics_table(path):
    with database(path) as db:
        db.execute("CREATE TABLE lyrics_cache (k)")


@pytest.mark.parametrize(
    "prepare, stored",
    [
        (lambda path: path.write_bytes(b"this is not a database" * 100), False),
        (lambda path: path.mkdir(), False),
        (lambda path: only_lyrics_table(path), True),
    ],
    ids=["not a database", "a directory", "only the lyrics table"],
)
def test_lookup_and_store_failures_are_silent(cache_dir, prepare, stored):
    cache_dir.mkdir(parents=True)
    prepare(cache_dir / "cache.db")
    assert lt._get_cached_translation("a", "en") == ""
    assert lt._save_cached_translation("a", "en", "b") is None
    assert lt._get_cached_translation("a", "en") == ("b" if stored else "")


def test_store_failure_is_silent_and_the_callback_still_gets_the_translation(
        translation_service, cache_dir, endpoint):
    os.remove(cache_dir / "cache.db")
    os.rmdir(cache_dir)
    cache_dir.write_text("a file where the directory should be")
    assert lt._save_cached_translation("a", "en", "b") is None
    assert translate(translation_service, "x", "en") == ("x", "<en>x")


def test_store_waits_for_a_writer_holding_the_lock(cache_dir):
    lt._init_trans_db()
    holder = sqlite3.connect(cache_dir / "cache.db", isolation_level=None,
                             check_same_thread=False)
    holder.execute("BEGIN IMMEDIATE")
    threading.Timer(0.3, holder.execute, ("COMMIT",)).start()
    lt._save_cached_translation("waited", "en", "yes")
    holder.close()
    assert rows(cache_dir) == [("waited", "en", "yes")]


# --- the service object -----------------------------------------------------------------------


def test_shared_builds_one_instance_and_keeps_it(cache_dir):
    first = TranslationService.shared()
    assert TranslationService._instance is first
    assert TranslationService.shared() is first
    assert os.path.exists(cache_dir / "cache.db")


def test_failed_construction_raises_and_the_next_shared_retries(cache_dir, tmp_path, monkeypatch):
    blocker = tmp_path / "blocker"
    blocker.write_text("")
    monkeypatch.setattr(lt, "CACHE_DIR", str(blocker / "sub"))
    monkeypatch.setattr(lt, "DB_PATH", str(blocker / "sub" / "cache.db"))
    with pytest.raises(OSError):
        TranslationService.shared()
    assert TranslationService._instance is None
    monkeypatch.setattr(lt, "CACHE_DIR", str(cache_dir))
    monkeypatch.setattr(lt, "DB_PATH", str(cache_dir / "cache.db"))
    assert isinstance(TranslationService.shared(), TranslationService)


def test_module_constants():
    code = f"import sys; sys.path[:0] = [{ROOT!r}, {os.path.join(ROOT, 'src')!r}]; " \
           "import src.line_translator as lt, line_translator as bare, os; print(repr((" \
           "lt.CACHE_DIR, lt.DB_PATH, lt.TranslationService.BASE_URL, " \
           "bare.TranslationService is lt.TranslationService)))"
    env = dict(os.environ, HOME="/home/someone")
    out = subprocess.run([sys.executable, "-c", code], cwd=ROOT, env=env, check=True,
                         capture_output=True, text=True,
                         ).stdout
    cache, db, base, same_class = eval(out)
    assert (cache, db, same_class) == ("/home/someone/.tunelo", "/home/someone/.tunelo/cache.db",
                                       True)
    assert base.startswith("https://") and not base.endswith("/")


@pytest.mark.parametrize(
    "trusted, certificate, verified, expected",
    [
        (True, "good", True, "<en>secure"),
        (True, "wrong", True, "from curl"),  # the name does not match: on to curl
        (False, "wrong", False, "<en>secure"),  # no CA certificate at all: nothing is verified
    ],
)
def test_https_requests_use_the_services_tls_context(certificates, cache_dir, curl, tmp_path,
                                                      monkeypatch, trusted, certificate, verified,
                                                      expected):
    certs = certificates
    empty = tmp_path / "empty"
    empty.mkdir()
    (empty / "none.pem").write_text("")
    monkeypatch.setenv("SSL_CERT_FILE", certs["ca"] if trusted else str(empty / "none.pem"))
    monkeypatch.setenv("SSL_CERT_DIR", str(empty))
    server = TranslationEndpoint(tls_context=server_tls_context(certs[f"{certificate}_cert"],
                                         certs[f"{certificate}_key"]))
    try:
        monkeypatch.setattr(TranslationService, "BASE_URL", server.url)
        service = TranslationService()
        assert lt._create_ssl_context().verified is verified
        assert service._ssl_ctx.verified is verified
        assert translate(service, "secure", "en") == ("secure", expected)
        assert len(curl.calls) == (expected == "from curl")
    finally:
        server.close()


def test_without_a_tls_context_plain_http_still_answers(translation_service, endpoint, curl):
    """As for the lyrics service, `_ssl_ctx` may be None: plain http is still built in."""
    translation_service._ssl_ctx = None
    assert translate(translation_service, "plain", "en") == ("plain", "<en>plain")
    assert curl.calls == []


# --- workers ----------------------------------------------------------------------------------


def test_a_raising_callback_ends_its_worker_alone(translation_service, capfd):
    def broken(source, translation):
        raise ValueError("callback broke on " + source)

    answers = Answers()
    translation_service.translate_text("first", "en", broken)
    translation_service.translate_text("second", "en", answers)
    assert answers.wait()[0][:2] == ("second", "<en>second")
    deadline = time.monotonic() + WAIT_LIMIT
    err = ""
    while "callback broke on first" not in err:
        assert time.monotonic() < deadline
        time.sleep(0.01)
        err += capfd.readouterr().err
    assert "Traceback" in err and "ValueError" in err
    assert translate(translation_service, "third", "en") == ("third", "<en>third")


def test_interpreter_exits_cleanly_while_workers_run(tmp_path):
    """Workers waiting on the network, on curl and on a locked database at exit are abandoned:
    the process ends at once, with status 0 and nothing on stderr."""
    fake = FakeCurl(tmp_path / "bin")
    fake.configure(stdout=[[["late"]]], sleep=10)
    script = textwrap.dedent(f"""
        import os, socket, sqlite3, sys, time
        sys.path[:0] = [{ROOT!r}, {os.path.join(ROOT, "src")!r}]
        import src.line_translator as lt
        from src.line_translator import TranslationService
        lt.CACHE_DIR = {str(tmp_path / "c")!r}
        lt.DB_PATH = os.path.join(lt.CACHE_DIR, "cache.db")
        silent = socket.socket()  # listens but never answers
        silent.bind(("127.0.0.1", 0))
        silent.listen(64)
        refusing = socket.socket()  # bound, not listening: connections are refused
        refusing.bind(("127.0.0.1", 0))
        service = TranslationService.shared()
        TranslationService.BASE_URL = "http://127.0.0.1:%d" % silent.getsockname()[1]
        for i in range(8):
            service.translate_text("network %d" % i, "en", print)
        TranslationService.BASE_URL = "http://127.0.0.1:%d" % refusing.getsockname()[1]
        for i in range(8):
            service.translate_text("curl %d" % i, "en", print)
        calls = os.path.join({fake.directory!r}, "calls.jsonl")
        while not os.path.exists(calls) or len(open(calls).readlines()) < 8:
            time.sleep(0.01)
        lock = sqlite3.connect(lt.DB_PATH, isolation_level=None)
        lock.execute("BEGIN EXCLUSIVE")
        for i in range(8):
            service.translate_text("database %d" % i, "en", print)
        time.sleep(0.2)
        print("leaving")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=WAIT_LIMIT, env=dict(os.environ, PATH=fake.directory))
    assert done.returncode == 0, done.stderr
    assert done.stdout == "leaving\n" and done.stderr == ""


def other_process_writing(db_path, count, table="translation_cache"):
    """Another process that stores `count` rows into `table`, one at a time."""
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import sqlite3
        for i in range({count}):
            db = sqlite3.connect({str(db_path)!r}, timeout=5)
            with db:
                db.execute("INSERT INTO {table} VALUES (?, 'xx', 'other')",
                           ("other process %d" % i,))
            db.close()
    """)])


def lyrics_store():
    lf = pytest.importorskip("src.lyric_fetcher")
    return (lf, lf._init_sqlite_db, "lyrics_cache",
            lambda i: lf._save_cached_lrc(f"track {i}|artist", f"[00:01.00]line {i}"),
            "SELECT lrc_content = 'xx', COUNT(*) FROM lyrics_cache GROUP BY 1 ORDER BY 1")


def translation_store():
    return (lt, lt._init_trans_db, "translation_cache",
            lambda i: lt._save_cached_translation(f"line {i}", "de", f"Zeile {i}"),
            "SELECT target_lang = 'xx', COUNT(*) FROM translation_cache GROUP BY 1 ORDER BY 1")


@pytest.mark.parametrize("make_store", [translation_store, lyrics_store])
def test_simultaneous_stores_lose_nothing(cache_dir, monkeypatch, make_store):
    """200 stores released at the same moment, beside another process's writes: under
    SQLite's locking alone some of them used to wait past the 5 seconds and were dropped."""
    module, init, table, save, count_rows = make_store()
    monkeypatch.setattr(module, "CACHE_DIR", str(cache_dir))
    monkeypatch.setattr(module, "DB_PATH", str(cache_dir / "cache.db"))
    count = 200
    init()
    writer = other_process_writing(cache_dir / "cache.db", count, table)
    start = threading.Barrier(count)

    def store(i):
        start.wait()
        save(i)

    threads = [threading.Thread(target=store, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert writer.wait(WAIT_LIMIT) == 0
    with database(cache_dir / "cache.db") as db:
        assert db.execute(count_rows).fetchall() == [(0, count), (1, count)]


def test_concurrent_lyrics_and_translation_workers_lose_nothing(cache_dir, endpoint, monkeypatch,
                                                                tmp_path):
    """200 translations and 200 cached lyrics fetches at once on one file, while another
    process writes to it too: every callback gets its answer and every row is there."""
    lf = pytest.importorskip("src.lyric_fetcher")

    count = 200
    monkeypatch.setattr(lf, "CACHE_DIR", str(cache_dir))
    monkeypatch.setattr(lf, "DB_PATH", str(cache_dir / "cache.db"))
    monkeypatch.setattr(lf.LyricsService, "_instance", None)
    for i in range(count):
        lf._save_cached_lrc(f"track {i}|artist {i}", f"[00:01.00]line of track {i}\n")
    # The lyrics service knows no track: a lyrics fetch that missed the cache would get [].
    lrclib = Lrclib()
    try:
        monkeypatch.setattr(lf.LyricsService, "BASE_URL", lrclib.base_url)
        monkeypatch.setenv("PATH", str(tmp_path))  # no curl: every answer comes directly
        translator = TranslationService.shared()
        lyrics = lf.LyricsService.shared()

        writer = other_process_writing(cache_dir / "cache.db", count)
        translated, fetched = Answers(), Answers()
        for i in range(count):
            translator.translate_text(f"line {i}", "de", translated)
            lyrics.fetch_lyrics(f"Track {i}", f"Artist {i}", "Album", 200, fetched)
        assert writer.wait(WAIT_LIMIT) == 0
        translated.wait(count)
        fetched.wait(count)
    finally:
        lrclib.close()

    assert sorted(t for _, t, _ in translated.calls) == sorted(
        marked(f"line {i}", "de") for i in range(count))
    assert sorted([line.text for line in lines] for lines, _ in fetched.calls) == sorted(
        [f"line of track {i}"] for i in range(count))
    with database(cache_dir / "cache.db") as db:
        assert db.execute("SELECT COUNT(*) FROM lyrics_cache").fetchone() == (count,)
        assert db.execute("SELECT target_lang, COUNT(*) FROM translation_cache "
                          "GROUP BY target_lang ORDER BY 1").fetchall() == [
            ("de", count), ("xx", count)]
