"""TranslationService.translate_lines: a whole song in few requests.

The endpoint is a local stand-in that answers a text of several lines line by line, counts
requests and refuses them (429 or 503) on demand; `curl` is a fake first on PATH that records
its arguments. The cache database lives under tmp_path.
"""
import collections
import email.utils
import os
import subprocess
import sys
import textwrap
import threading
import time
import urllib.parse

import pytest

import src.line_translator as lt
from fakes.translation import marked
from translation_checks import WAIT_LIMIT, database, rows

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAX_QUERY_CHARS = 1500  # the whole encoded query text of one request
MAX_LINES = 50  # lines of one request


class SongAnswers:
    """The callback of one translate_lines call: the (source, translation) pairs in the order
    they came, how often (None, None) came and whether anything came after it."""

    def __init__(self):
        self.pairs = []
        self.finals = 0
        self.late = []
        self.threads = set()
        self.done = threading.Event()

    def __call__(self, source, translation):
        self.threads.add(threading.get_ident())
        if source is None and translation is None:
            self.finals += 1
            self.done.set()
        elif self.done.is_set():
            self.late.append((source, translation))
        else:
            self.pairs.append((source, translation))

    def wait(self):
        assert self.done.wait(WAIT_LIMIT)
        time.sleep(0.05)  # room for a wrong second (None, None) or a late line to show
        assert (self.finals, self.late) == (1, [])
        return self.pairs


def translate_lines(translation_service, lines, lang="de"):
    """translate_lines, waited for: the pairs as the callback received them, sorted."""
    answers = SongAnswers()
    assert translation_service.translate_lines(lines, lang, answers) is None
    pairs = answers.wait()
    assert threading.get_ident() not in answers.threads
    return sorted(pairs)


def translate_text(translation_service, text, lang):
    done, got = threading.Event(), []
    translation_service.translate_text(text, lang, lambda *pair: (got.append(pair), done.set()))
    assert done.wait(WAIT_LIMIT)
    return got[0]


# --- one song, few requests ---------------------------------------------------------------------


def test_a_song_costs_one_request_and_every_line_is_answered(translation_service, endpoint, curl,
                                                             cache_dir):
    lines = ["Abro la ventana", "  y entra el mar  ", "", "Abro la ventana", "\t", "el mar"]
    pairs = translate_lines(translation_service, lines)
    assert pairs == sorted([
        ("", ""), ("\t", ""),  # blank lines as given, with ""
        ("Abro la ventana", "<de>Abro la ventana"), ("Abro la ventana", "<de>Abro la ventana"),
        ("y entra el mar", "<de>y entra el mar"),  # trimmed, as translate_text trims
        ("el mar", "<de>el mar")])
    # One request: each distinct line once, trimmed, joined with "\n".
    assert endpoint.texts() == ["Abro la ventana\ny entra el mar\nel mar"]
    assert curl.calls == []
    assert rows(cache_dir) == [("Abro la ventana", "de", "<de>Abro la ventana"),
                               ("el mar", "de", "<de>el mar"),
                               ("y entra el mar", "de", "<de>y entra el mar")]
    # Stored as translate_text stores: it now answers from the cache.
    assert translate_text(translation_service, " el mar ", "de") == ("el mar", "<de>el mar")
    assert len(endpoint.requests) == 1


def test_lines_answered_unchanged_or_empty_are_not_stored(translation_service, endpoint, cache_dir):
    endpoint.answers = {"Berlin": "Berlin", "leer": "", "berlin": "Berlin"}
    assert translate_lines(translation_service, ["Berlin", "leer", "berlin", "ja"]) == [
        ("Berlin", ""), ("berlin", "Berlin"), ("ja", "<de>ja"), ("leer", "")]
    assert rows(cache_dir) == [("berlin", "de", "Berlin"), ("ja", "de", "<de>ja")]


def asked_lines(endpoint):
    return [text.split("\n") for text in endpoint.texts()]


def encoded_query(request):
    return len(request.query)


@pytest.mark.parametrize(
    "lines, sizes",
    [
        ([f"la {i}" for i in range(120)], [20, 50, 50]),  # the line count bounds a request
        # Long lines with accents (about 91 encoded characters): 15 fit in the 1,500.
        ([f"canción número {i}: él está aquí, más allá del río" for i in range(40)], [10, 15, 15]),
        (["corta", "x" * 2000, "otra"], [1, 1, 1]),  # a line over the limit goes alone
    ],
    ids=["many short lines", "long lines", "an overlong line"],
)
def test_packing_limits(translation_service, endpoint, lines, sizes):
    pairs = translate_lines(translation_service, lines)
    assert pairs == sorted((line, marked(line, "de")) for line in lines)
    asked = asked_lines(endpoint)  # in the order the requests arrived, which may vary
    assert sorted(len(request_lines) for request_lines in asked) == sizes
    assert sorted(line for request_lines in asked for line in request_lines) == sorted(lines)
    for request, request_lines in zip(endpoint.requests, asked):
        assert len(request_lines) <= MAX_LINES
        assert encoded_query(request) <= MAX_QUERY_CHARS or len(request_lines) == 1


def test_a_line_with_a_line_break_of_its_own_goes_alone(translation_service, endpoint):
    lines = ["uno\ndos", "tres", "cuatro\u2028cinco", "seis"]
    pairs = translate_lines(translation_service, lines)
    assert sorted(endpoint.texts()) == sorted(lines)
    # Its answer is taken whole, as translate_text takes it.
    assert dict(pairs)["uno\ndos"] == "<de>uno\n<de>dos"


def test_a_forty_line_song_costs_at_most_two_requests(translation_service, endpoint):
    song = [f"Línea {i} de la canción, con el corazón en la mano" for i in range(40)]
    translate_lines(translation_service, song, "en")
    assert len(endpoint.requests) <= 2
    assert all(encoded_query(r) <= MAX_QUERY_CHARS for r in endpoint.requests)


def test_a_count_mismatch_asks_that_pack_again_line_by_line(translation_service, endpoint, curl,
                                                            cache_dir):
    endpoint.merge_lines = True
    lines = ["uno", "dos", "tres"]
    assert translate_lines(translation_service, lines) == sorted((x, marked(x,
                                                                            "de")) for x in lines)
    assert endpoint.texts() == ["uno\ndos\ntres", "uno", "dos", "tres"]
    assert curl.calls == [] and len(rows(cache_dir)) == 3


# --- an endpoint that asks to slow down -------------------------------------------------------


def http_date(seconds_ahead):
    return email.utils.formatdate(time.time() + seconds_ahead, usegmt=True)


@pytest.mark.parametrize(
    "status, retry_after, least_wait",
    [
        (429, None, 0.75),  # our own back-off
        (503, None, 0.75),
        (429, 1, 1.0),  # delta-seconds
        (429, "http-date", 1.0),  # two seconds ahead, to the second
    ],
)
def test_refused_then_answered(translation_service, endpoint, curl, cache_dir, status, retry_after,
                               least_wait):
    endpoint.refuse(count=1, status=status,
                    retry_after=http_date(2) if retry_after == "http-date" else retry_after)
    assert translate_lines(translation_service, ["uno", "dos"]) == [("dos", "<de>dos"), ("uno",
                                                                                         "<de>uno")]
    assert endpoint.texts() == ["uno\ndos", "uno\ndos"]
    assert endpoint.requests[1].time - endpoint.requests[0].time >= least_wait - 0.05  # it did wait
    assert curl.calls == []  # never sent again through curl
    assert len(rows(cache_dir)) == 2


@pytest.mark.parametrize("status", [429, 503])
def test_refused_on_every_try_gives_empty_translations_and_stores_nothing(
        translation_service, endpoint, curl, cache_dir, status):
    endpoint.refuse(status=status, retry_after=0)
    assert translate_lines(translation_service, ["uno", "dos"]) == [("dos", ""), ("uno", "")]
    assert len(endpoint.requests) == 4  # the first try and three more
    assert curl.calls == [] and rows(cache_dir) == []
    # Nothing was stored: the next call asks again.
    endpoint.refuse(count=0)
    assert translate_lines(translation_service, ["uno"]) == [("uno", "<de>uno")]


def test_a_retry_after_longer_than_the_wait_limit_gives_up_at_once(translation_service, endpoint,
                                                                   curl):
    endpoint.refuse(retry_after=3600)
    assert translate_lines(translation_service, ["uno", "dos"]) == [("dos", ""), ("uno", "")]
    assert len(endpoint.requests) == 1 and curl.calls == []


def test_other_failures_still_go_to_curl(translation_service, endpoint, curl, cache_dir):
    endpoint.refuse(status=500)
    curl.configure(stdout=[[["eins\n", "uno"], ["zwei", "dos"]]])
    assert translate_lines(translation_service, ["uno", "dos"]) == [("dos", "zwei"), ("uno",
                                                                                      "eins")]
    query = urllib.parse.urlencode([("client", "gtx"), ("sl", "auto"), ("tl", "de"),
                                    ("dt", "t"), ("q", "uno\ndos")])
    assert curl.calls == [["-s", "-H", "User-Agent: Mozilla/5.0",
                           f"{endpoint.url}/translate_a/single?{query}"]]
    assert rows(cache_dir) == [("dos", "de", "zwei"), ("uno", "de", "eins")]


# --- the cache, and calls that need no request --------------------------------------------------


def test_cache_hits_mixed_with_misses(translation_service, endpoint, cache_dir):
    lt._save_cached_translation("uno", "de", "eins")
    lt._save_cached_translation("tres", "en", "three")  # another language: a miss
    lines = ["uno", " dos", "tres", "   ", "uno "]
    assert translate_lines(translation_service, lines) == sorted([
        ("uno", "eins"), ("uno", "eins"), ("dos", "<de>dos"), ("tres", "<de>tres"),
        ("   ", "")])
    assert endpoint.texts() == ["dos\ntres"]
    assert rows(cache_dir) == [("dos", "de", "<de>dos"), ("tres", "de", "<de>tres"),
                               ("uno", "de", "eins")]


@pytest.mark.parametrize(
    "lines, lang, expected",
    [
        ([], "de", []),
        (["", "  ", "\u3000"], "de", [("", ""), ("  ", ""), ("\u3000", "")]),
        (["cached", "cached "], "de", [("cached", "gespeichert")] * 2),
        (["lone \ud800 surrogate"], "de", [("lone \ud800 surrogate", "")]),
        (["uno", "dos"], "d\udce9", [("dos", ""), ("uno", "")]),
    ],
    ids=["no lines", "blank lines", "cached lines", "a line SQLite cannot hold",
         "a language no query can carry"],
)
def test_calls_that_need_no_request_still_end_with_none_none(translation_service, endpoint, curl,
                                                             lines, lang, expected):
    lt._save_cached_translation("cached", "de", "gespeichert")
    assert translate_lines(translation_service, lines, lang) == sorted(expected)
    assert endpoint.requests == [] and curl.calls == []


def test_without_a_callback_the_lines_are_only_stored(translation_service, endpoint, cache_dir):
    assert translation_service.translate_lines(["uno", "dos"], "de") is None
    deadline = time.monotonic() + WAIT_LIMIT
    while len(rows(cache_dir)) < 2:
        assert time.monotonic() < deadline
        time.sleep(0.01)
    assert len(endpoint.requests) == 1


def test_default_language_is_english(translation_service, endpoint):
    answers = SongAnswers()
    translation_service.translate_lines(["hallo"], callback=answers)
    assert answers.wait() == [("hallo", "<en>hallo")]


# --- arguments ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda s, cb: s.translate_lines("a line", "en", cb), "lines"),
        (lambda s, cb: s.translate_lines(b"a line", "en", cb), "lines"),
        (lambda s, cb: s.translate_lines(None, "en", cb), "lines"),
        (lambda s, cb: s.translate_lines(5, "en", cb), "lines"),
        (lambda s, cb: s.translate_lines({"a": 1}, "en", cb), "lines"),
        (lambda s, cb: s.translate_lines((x for x in ["a"]), "en", cb), "lines"),
        (lambda s, cb: s.translate_lines(["a", 3], "en", cb), "lines"),
        (lambda s, cb: s.translate_lines(["a", None], "en", cb), "lines"),
        (lambda s, cb: s.translate_lines(["a"], None, cb), "target_lang"),
        (lambda s, cb: s.translate_lines(["a"], b"en", cb), "target_lang"),
        (lambda s, cb: s.translate_lines(["a"], "en", 5), "callback"),
        (lambda s, cb: s.translate_lines(["a"], "en", "print"), "callback"),
    ],
)
def test_bad_arguments_raise_a_type_error_naming_them(translation_service, endpoint, call, name):
    answers = SongAnswers()
    with pytest.raises(TypeError, match=f"'{name}'"):
        call(translation_service, answers)
    time.sleep(0.05)
    assert answers.pairs == [] and answers.finals == 0 and endpoint.requests == []


def test_any_sequence_of_str_will_do(translation_service, endpoint):
    class Line(str):
        pass

    assert translate_lines(translation_service, (Line(" uno "), "dos"), Line("fi")) == [
        ("dos", "<fi>dos"), ("uno", "<fi>uno")]


def test_the_lines_are_read_when_called(translation_service, endpoint):
    lines = ["uno", "dos"]
    answers = SongAnswers()
    translation_service.translate_lines(lines, "de", answers)
    lines[:] = ["changed"]  # the caller's list changes while the worker runs
    assert sorted(answers.wait()) == [("dos", "<de>dos"), ("uno", "<de>uno")]


# --- workers --------------------------------------------------------------------------------------


def test_a_raising_callback_ends_its_call_alone(translation_service, endpoint, capfd):
    calls = []

    def broken(source, translation):
        calls.append(source)
        raise ValueError("callback broke on " + str(source))

    translation_service.translate_lines(["uno", "dos", "tres"], "de", broken)
    err = ""
    deadline = time.monotonic() + WAIT_LIMIT
    while "callback broke on" not in err:
        assert time.monotonic() < deadline
        time.sleep(0.01)
        err += capfd.readouterr().err
    assert "Traceback" in err and "ValueError" in err
    assert translate_lines(translation_service, ["cuatro"]) == [("cuatro", "<de>cuatro")]
    assert len(calls) == 1  # that call delivered nothing more, not even (None, None)


def test_at_most_a_few_requests_at_once(translation_service, endpoint):
    """Four packs of lines over the limit each: at most three are in flight together."""
    in_flight, most = [0], [0]
    lock = threading.Lock()
    route = endpoint.route

    def slow_route(request):
        with lock:
            in_flight[0] += 1
            most[0] = max(most[0], in_flight[0])
        time.sleep(0.2)
        with lock:
            in_flight[0] -= 1
        return route(request)

    endpoint.route = slow_route
    lines = [f"{i} " + "x" * 1500 for i in range(6)]
    assert len(translate_lines(translation_service, lines)) == 6
    assert len(endpoint.requests) == 6 and most[0] == 3


def test_two_processes_storing_at_once_lose_nothing(translation_service, endpoint, cache_dir):
    """This process and another translate 150 lines each into one file at the same moment,
    while a third writes rows of its own: every row is there."""
    count = 150
    go = cache_dir.parent / "go"
    other = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import os, sys, threading, time
        sys.path[:0] = [{ROOT!r}, {os.path.join(ROOT, "src")!r}]
        import src.line_translator as lt
        lt.CACHE_DIR, lt.DB_PATH = {str(cache_dir)!r}, {str(cache_dir / "cache.db")!r}
        lt.TranslationService.BASE_URL = {endpoint.url!r}
        done = threading.Event()
        lines = ["other process %d" % i for i in range({count})]
        while not os.path.exists({str(go)!r}):
            time.sleep(0.001)
        lt.TranslationService.shared().translate_lines(
            lines, "de", lambda s, t: s is None and done.set())
        assert done.wait(60)
    """)])
    writer = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import os, sqlite3, time
        while not os.path.exists({str(go)!r}):
            time.sleep(0.001)
        for i in range({count}):
            db = sqlite3.connect({str(cache_dir / "cache.db")!r}, timeout=5)
            with db:
                db.execute("INSERT INTO translation_cache VALUES (?, 'xx', 'raw')",
                           ("raw row %d" % i,))
            db.close()
    """)])
    answers = SongAnswers()
    time.sleep(0.3)  # both children are waiting for the go
    go.write_text("")
    translation_service.translate_lines([f"this process {i}" for i in range(count)], "de", answers)
    assert len(answers.wait()) == count
    assert other.wait(WAIT_LIMIT) == 0 and writer.wait(WAIT_LIMIT) == 0
    with database(cache_dir / "cache.db") as db:
        stored = collections.Counter(
            source.rsplit(" ", 1)[0] for (source,) in db.execute(
                "SELECT source_text FROM translation_cache"))
    assert stored == {"this process": count, "other process": count, "raw row": count}


def test_interpreter_exits_promptly_while_workers_back_off_or_wait(endpoint, tmp_path):
    """Workers waiting out a Retry-After of 8 seconds, and one waiting on a server that never
    answers, are left behind at exit: the process ends at once, with status 0, quietly."""
    endpoint.refuse(retry_after=8)
    arrived = tmp_path / "arrived"  # a mark per request, for the child to see
    route = endpoint.route

    def marking_route(request):
        with open(arrived, "a") as marks:
            marks.write("x")
        return route(request)

    endpoint.route = marking_route
    script = textwrap.dedent(f"""
        import os, socket, sys, time
        sys.path[:0] = [{ROOT!r}, {os.path.join(ROOT, "src")!r}]
        import src.line_translator as lt
        from src.line_translator import TranslationService
        lt.CACHE_DIR = {str(tmp_path / "c")!r}
        lt.DB_PATH = os.path.join(lt.CACHE_DIR, "cache.db")
        service = TranslationService.shared()
        TranslationService.BASE_URL = {endpoint.url!r}
        service.translate_lines(["x" * 1400 + str(i) for i in range(3)], "en", print)
        arrived = {str(arrived)!r}
        while not os.path.exists(arrived) or len(open(arrived).read()) < 3:
            time.sleep(0.01)
        silent = socket.socket()  # listens but never answers
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        TranslationService.BASE_URL = "http://127.0.0.1:%d" % silent.getsockname()[1]
        service.translate_lines(["silence"], "en", print)
        time.sleep(0.5)
        print("leaving")
    """)
    start = time.monotonic()
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=WAIT_LIMIT, env=dict(os.environ, PATH=str(tmp_path)))
    assert done.returncode == 0, done.stderr
    assert done.stdout == "leaving\n" and done.stderr == ""
    assert len(endpoint.requests) == 3  # each pack's first try, then the back-off
    assert time.monotonic() - start < 8  # the 8 s of back-off were not waited out
