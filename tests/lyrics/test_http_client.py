"""The two request stages behind `_make_request`: the built-in client (core/net/http_client.cpp with
the TLS context of core/net/tls_context.cpp) and the curl stage (core/net/curl_tool.cpp), against local
servers and a fake curl."""
import os
import threading

import pytest

import src.lyric_fetcher as lf
from fakes.certificates import make_test_certificates, server_tls_context
from fakes.web import RecordingServer, Reply

MiB = 1 << 20
CURL_ANSWER = {"from": "curl"}


def curl_args(url):
    return [["-s", "-H", "User-Agent: " + lf.LyricsService.USER_AGENT, url]]


# --- the built-in client ----------------------------------------------------------------------


def test_a_plain_http_get_with_only_the_user_agent_added(lyrics_service, lrclib, fake_curl):
    lrclib.override = lambda request: Reply({"ok": True})
    assert lyrics_service._make_request(lrclib.base_url + "/x?a=1") == {"ok": True}
    (request,) = lrclib.requests
    assert request.target == "/api/x?a=1"
    assert request.headers["User-Agent"] == lf.LyricsService.USER_AGENT
    assert "accept" not in request.header_names
    assert fake_curl.calls == []


@pytest.mark.parametrize("hops, answered_by", [(1, "server"), (10, "server"), (11, "curl")])
def test_redirects_are_followed_up_to_ten(lyrics_service, lrclib, fake_curl, hops, answered_by):
    def route(request):
        step = int(request.path.rsplit("/", 1)[1])
        if step < hops:
            return Reply(b"", status=302, headers={"Location": f"/api/hop/{step + 1}"})
        return Reply({"hops": step})
    lrclib.override = route
    fake_curl.configure(stdout=CURL_ANSWER)
    result = lyrics_service._make_request(lrclib.base_url + "/hop/0")
    assert result == ({"hops": hops} if answered_by == "server" else CURL_ANSWER)


@pytest.mark.parametrize("reply", [
    Reply({"code": 404, "name": "TrackNotFound"}, status=404),
    Reply(b"<h1>Internal error</h1>", status=500),
    Reply(b'{"unfinished": ', status=200),
    Reply(b'"\xff\xfe"', status=200),
    Reply(b"", status=204),
], ids=["404 with JSON", "500", "not JSON", "not UTF-8", "no content"])
def test_a_failed_built_in_stage_goes_to_curl_with_the_exact_arguments(lyrics_service, lrclib,
                                                                       fake_curl, reply):
    lrclib.override = lambda request: reply
    fake_curl.configure(stdout=CURL_ANSWER)
    url = lrclib.base_url + "/get?track_name=Hey+Jude&artist_name=AC%2FDC"
    assert lyrics_service._make_request(url) == CURL_ANSWER
    assert fake_curl.calls == curl_args(url)


def test_curl_returns_an_error_answer_like_any_other(lyrics_service, lrclib, fake_curl):
    lrclib.override = lambda request: Reply({"code": 404, "name": "TrackNotFound"}, status=404)
    fake_curl.configure(fetch=True)  # curl -s prints the body whatever the status
    assert lyrics_service._make_request(lrclib.base_url + "/get") == {"code": 404,
                                                               "name": "TrackNotFound"}
    assert len(lrclib.requests) == 2  # once by each stage


def test_a_body_over_16_mib_fails_the_stage(lyrics_service, lrclib, fake_curl):
    at_limit = b'"' + b"a" * (16 * MiB - 2) + b'"'
    lrclib.override = lambda request: Reply(at_limit)
    assert lyrics_service._make_request(lrclib.base_url + "/big") == "a" * (16 * MiB - 2)
    lrclib.override = lambda request: Reply(at_limit + b" ")
    fake_curl.configure(stdout=CURL_ANSWER)
    assert lyrics_service._make_request(lrclib.base_url + "/big") == CURL_ANSWER


def test_a_server_that_stops_answering_is_given_up_after_the_time_out(lyrics_service, lrclib,
                                                                      fake_curl):
    never = threading.Event()
    lrclib.override = lambda request: Reply({"late": True}, hold=never, hold_limit=30)
    fake_curl.configure(stdout=CURL_ANSWER)
    assert lyrics_service._make_request(lrclib.base_url + "/slow") == CURL_ANSWER


def test_a_slow_answer_is_read_while_no_single_wait_reaches_the_time_out(lyrics_service, lrclib,
                                                                          fake_curl):
    # Five seconds until the headers, then a byte every two seconds: less than a byte a second
    # on average, but the time-out bounds each wait on the network, not the pace.
    lrclib.override = lambda request: Reply(b"[1]", hold=threading.Event(), hold_limit=5,
                                            drip=2)
    fake_curl.configure(stdout=CURL_ANSWER)
    assert lyrics_service._make_request(lrclib.base_url + "/trickle") == [1]
    assert fake_curl.calls == []


def test_urls_and_agents_python_would_refuse_go_straight_to_curl(lyrics_service, lrclib, fake_curl,
                                                                monkeypatch):
    fake_curl.configure(stdout=CURL_ANSWER)
    url = lrclib.base_url + "/café?q=1"
    assert lyrics_service._make_request(url) == CURL_ANSWER
    assert fake_curl.calls == curl_args(url)
    monkeypatch.setattr(lf.LyricsService, "USER_AGENT", "Tunelo/2.0 (\u2603)")  # not Latin-1
    assert lyrics_service._make_request(lrclib.base_url + "/x") == CURL_ANSWER
    assert fake_curl.calls[-1][2] == "User-Agent: Tunelo/2.0 (\u2603)"
    assert lrclib.requests == []


def test_a_latin1_user_agent_is_sent_as_latin1(lyrics_service, lrclib, monkeypatch):
    monkeypatch.setattr(lf.LyricsService, "USER_AGENT", "Tunelo/2.0 (café)")
    lrclib.override = lambda request: Reply([])
    assert lyrics_service._make_request(lrclib.base_url + "/x") == []
    # http.server reads header bytes as Latin-1
    assert lrclib.requests[0].headers["User-Agent"] == "Tunelo/2.0 (café)"


def test_a_url_that_is_not_a_string_is_refused_and_one_no_stage_can_send_fails(lyrics_service,
                                                                               lrclib,
                                                                              fake_curl):
    with pytest.raises(TypeError):
        lyrics_service._make_request(b"http://127.0.0.1/")
    assert lyrics_service._make_request(lrclib.base_url + "/\ud800") is None
    assert lrclib.requests == [] and fake_curl.calls == []


# --- the curl stage ---------------------------------------------------------------------------


@pytest.fixture
def refused(lyrics_service, lrclib):
    """The built-in stage fails at once (HTTP 500); the result comes from curl alone."""
    lrclib.override = lambda request: Reply(b"", status=500)
    return lrclib.base_url + "/get?track_name=a"


@pytest.mark.parametrize("stdout, stderr, status, expected", [
    (b'{"a": [1, 2.5, "\\u00e9"]}\n', b"", 0, {"a": [1, 2.5, "é"]}),
    (b'  "padded"  ', b"", 0, "padded"),
    (b'{"a": 1}', b"", 22, None),
    (b" \n\t ", b"", 0, None),
    (b"\xc2\xa0\xe3\x80\x80", b"", 0, None),
    (b"", b"", 0, None),
    (b"<html>", b"", 0, None),
    (b'"\xff"', b"", 0, None),
    (b'{"a": 1}', b"warning \xff", 0, None),  # stderr is read as UTF-8 text too
    (b'{"a": 1}', b"curl: (6) note", 0, {"a": 1}),
    (b'"' + b"a" * (16 * MiB - 2) + b'" ', b"", 0, None),
], ids=["JSON", "padded", "non-zero status", "blank", "Unicode blank", "empty", "not JSON",
        "not UTF-8", "stderr not UTF-8", "stderr ignored", "over 16 MiB"])
def test_curl_output_is_parsed_only_when_usable(lyrics_service, refused, fake_curl, stdout, stderr,
                                                status, expected):
    fake_curl.configure(stdout=stdout, stderr=stderr, exit_status=status)
    assert lyrics_service._make_request(refused) == expected


ENDLESS_CURL = """
import os, resource, sys
sys.path[:0] = [{root!r}, {src!r}]
import src.lyric_fetcher as lf
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(lf.LyricsService.shared()._make_request({url!r}))
grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(grown_kib < 64 * 1024, grown_kib)
"""


def test_curl_writing_without_end_is_cut_off_at_the_body_limit(refused, store, tmp_path):
    """A curl that never stops writing fails the stage once it passes 16 MiB, instead of
    filling memory until the time limit."""
    import subprocess
    import sys

    endless = tmp_path / "endless"
    endless.mkdir()
    (endless / "curl").write_text("#!/bin/sh\nexec yes 0123456789abcdef\n")
    (endless / "curl").chmod(0o755)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    code = ENDLESS_CURL.format(root=root, src=os.path.join(root, "src"), url=refused)
    # The service makes its cache table when it is made: in the test's folder.
    env = dict(os.environ, PATH=f"{endless}{os.pathsep}{os.environ['PATH']}", HOME=str(tmp_path))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60, env=env, cwd=str(tmp_path))
    assert run.returncode == 0, run.stderr
    assert run.stdout.split()[:2] == ["None", "True"], run.stdout


def test_missing_curl_gives_none(lyrics_service, refused, tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path / "nothing here"))
    assert lyrics_service._make_request(refused) is None


def test_curl_running_past_eight_seconds_gives_none(lyrics_service, refused, fake_curl):
    fake_curl.configure(stdout={"too": "late"}, sleep=12)
    assert lyrics_service._make_request(refused) is None
    assert len(fake_curl.calls) == 1


# --- TLS ----------------------------------------------------------------------------------------


@pytest.fixture
def trust(monkeypatch, tmp_path):
    """trust(file, directory): the default trust store becomes that CA file and directory."""
    def use(ca_file=None, ca_dir=None):
        monkeypatch.setenv("SSL_CERT_FILE", ca_file or str(tmp_path / "no-file.pem"))
        monkeypatch.setenv("SSL_CERT_DIR", ca_dir or str(tmp_path / "no-dir"))
        return lf._create_ssl_context()
    return use


@pytest.fixture
def https_server(certificates):
    servers = []

    def start(name):
        server = RecordingServer(lambda request: Reply({"secure": True}),
                                 server_tls_context(certificates[f"{name}_cert"],
                                                    certificates[f"{name}_key"]))
        servers.append(server)
        return server
    yield start
    for server in servers:
        server.close()


def test_the_default_context_loads_the_platform_trust_store(monkeypatch):
    import ssl

    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)
    python_count = ssl.create_default_context().cert_store_stats()["x509_ca"]
    context = lf._create_ssl_context()
    assert context.ca_certificates == python_count
    if python_count:
        assert context.verified


def test_without_any_ca_certificate_the_context_verifies_nothing(trust, tmp_path):
    empty = tmp_path / "empty.pem"
    empty.write_text("")
    context = trust(str(empty))
    assert not context.verified and context.ca_certificates == 0
    assert "unverified" in repr(context)


# "trusted", not "store": a parameter named like the store fixture would replace it, and the
# service would make its cache in the real home directory.
@pytest.mark.parametrize("trusted, server, answered_by", [
    ("file", "good", "server"),
    ("directory", "good", "server"),
    ("file", "wrong", "curl"),     # the host name is checked
    ("none", "good", "server"),    # the unverified context takes any certificate
    ("none", "wrong", "server"),
])
def test_https_requests_through_the_context(lyrics_service, certificates, trust, https_server,
                                            fake_curl,
                                            trusted, server, answered_by):
    if trusted == "file":
        context = trust(certificates["ca"])
    elif trusted == "directory":  # a hashed directory only: still verified
        context = trust(None, certificates["ca_dir"])
    else:
        context = trust()
    assert context.verified == (trusted != "none")
    lyrics_service._ssl_ctx = context
    fake_curl.configure(stdout=CURL_ANSWER)
    result = lyrics_service._make_request(https_server(server).url + "/api/x")
    assert result == ({"secure": True} if answered_by == "server" else CURL_ANSWER)


def test_an_unknown_authority_fails_verification(lyrics_service, certificates, trust, https_server,
                                                 fake_curl, tmp_path):
    other = make_test_certificates(tmp_path)  # another CA that signed nothing we serve
    lyrics_service._ssl_ctx = trust(other["ca"])
    fake_curl.configure(stdout=CURL_ANSWER)
    assert lyrics_service._make_request(https_server("good").url + "/x") == CURL_ANSWER


def test_without_a_tls_context_only_plain_http_is_built_in(lyrics_service, lrclib, certificates,
                                                          https_server, fake_curl):
    lyrics_service._ssl_ctx = None
    lrclib.override = lambda request: Reply({"plain": True})
    assert lyrics_service._make_request(lrclib.base_url + "/x") == {"plain": True}
    fake_curl.configure(stdout=CURL_ANSWER)
    assert lyrics_service._make_request(https_server("good").url + "/x") == CURL_ANSWER


HOST_THREADS_IN_REQUESTS = """
import os, sys, threading, time
sys.path[:0] = [{root!r}, {src!r}]
import src.lyric_fetcher as lf
service = lf.LyricsService.shared()

def ask():
    while True:
        service._make_request({url!r})

for _ in range(8):
    threading.Thread(target=ask, daemon=True).start()
time.sleep({pause})
"""


def test_host_threads_in_the_middle_of_requests_at_exit(certificates, https_server, tmp_path):
    """A host's daemon threads are left inside HTTPS requests (TLS, JSON) when the process ends:
    exit() tears OpenSSL and simdjson down only once no thread is inside them any more."""
    import subprocess
    import sys

    server = https_server("good")
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    env = dict(os.environ, SSL_CERT_FILE=certificates["ca"], HOME=str(tmp_path),
               PATH=str(tmp_path / "no curl"))
    for pause in (0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.65):
        code = HOST_THREADS_IN_REQUESTS.format(root=root, src=os.path.join(root, "src"),
                                               url=server.url + "/x", pause=pause)
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=60, env=env)
        assert (run.returncode, run.stderr) == (0, "")
