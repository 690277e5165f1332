"""Local stand-ins for the web, for tests of the services that make HTTP requests.

- `RecordingServer`: an http.server on 127.0.0.1 with an ephemeral port (plain HTTP or HTTPS)
  that records every request and answers through a `route(request) -> Reply` function.
- `TranslationEndpoint`: the translation endpoint on such a server, answering a query of several
  lines line by line, and refusing (HTTP 429 or 503, with or without Retry-After) on demand.
- `FakeCurl`: an executable named `curl` in a directory of its own, to be put first on PATH. It
  records its arguments and answers with what the test configured (output, exit status, delay),
  or fetches the URL itself like `curl -s` does (the body whatever the status).
- `make_test_certificates`: a throw-away CA and server certificates for HTTPS tests.

Nothing here needs the network.
"""
import base64
import http.server
import json
import os
import shutil
import ssl
import stat
import subprocess
import sys
import threading
import time
import urllib.parse


class Reply:
    """One answer: a status, a body (bytes, or any other value sent as JSON), extra headers.

    `hold` (a threading.Event) makes the server wait until it is set, at most `hold_limit`
    seconds, before it answers; `drip` sends the body one byte per `drip` seconds."""

    def __init__(self, body=b"", status=200, headers=None, hold=None, hold_limit=60.0,
                 drip=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.headers = dict(headers or {})
        self.hold = hold
        self.hold_limit = hold_limit
        self.drip = drip


class Request:
    """What the server received: the path, the raw query text, its pairs and the headers."""

    def __init__(self, handler):
        split = urllib.parse.urlsplit(handler.path)
        self.target = handler.path
        self.path = split.path
        self.query = split.query
        self.params = urllib.parse.parse_qsl(split.query, keep_blank_values=True)
        self.headers = {name: value for name, value in handler.headers.items()}
        self.header_names = [name.lower() for name in handler.headers.keys()]

    def __repr__(self):
        return f"Request({self.target!r})"


class _Server(http.server.ThreadingHTTPServer):
    # Tests start dozens of requests at once: a short listen queue would drop connection
    # attempts, which then wait for the client's retransmission and can pass its time-out.
    request_queue_size = 256
    daemon_threads = True


class RecordingServer:
    """A threading HTTP server that records requests; `route` picks each answer."""

    def __init__(self, route, tls_context=None):
        self.route = route
        self.requests = []
        self._lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802  (the http.server spelling)
                server._serve(self)

            def log_message(self, *args):
                pass

        self.httpd = _Server(("127.0.0.1", 0), Handler)
        self.scheme = "http"
        if tls_context is not None:
            self.httpd.socket = tls_context.wrap_socket(self.httpd.socket, server_side=True)
            self.scheme = "https"
        self._thread = threading.Thread(target=self.httpd.serve_forever, args=(0.05,),
                                        daemon=True)
        self._thread.start()

    @property
    def url(self):
        return f"{self.scheme}://127.0.0.1:{self.httpd.server_address[1]}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def _serve(self, handler):
        request = Request(handler)
        with self._lock:
            self.requests.append(request)
        reply = self.route(request)
        if reply.hold is not None:
            reply.hold.wait(reply.hold_limit)
        try:
            handler.send_response(reply.status)
            for name, value in reply.headers.items():
                handler.send_header(name, value)
            if "Location" not in reply.headers or reply.body:
                handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(reply.body)))
            handler.send_header("Connection", "close")
            handler.end_headers()
            if reply.drip:
                for i in range(len(reply.body)):
                    handler.wfile.write(reply.body[i:i + 1])
                    handler.wfile.flush()
                    threading.Event().wait(reply.drip)
            else:
                handler.wfile.write(reply.body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client gave up; that is what some tests want
        handler.close_connection = True


def marked(line, lang):
    """The stand-in endpoint's translation of one line: the line marked with the language."""
    return f"<{lang}>{line}"


class TranslationEndpoint(RecordingServer):
    """The translation endpoint (`/translate_a/single?...&tl=..&q=..`), line by line: a text of
    several lines ("\n"-joined) is answered with one segment per line, each head but the last
    ending in "\n", as the real endpoint answers; each line is translated by `answers` (line ->
    translation) or else marked with the target language. `merge_lines` answers a text of
    several lines as one line instead, so that its line count does not match.

    `refuse(...)` makes it answer with an error status (429 by default) on demand; `times`
    holds the moment (time.monotonic()) each request arrived."""

    def __init__(self, tls_context=None):
        self.answers = {}
        self.merge_lines = False
        self.times = []
        self._refusal = None
        self._count_lock = threading.Lock()
        super().__init__(self._answer, tls_context)

    def refuse(self, count=None, every=None, status=429, retry_after=None):
        """From now on answer `status` (with Retry-After when given) to the next `count`
        requests, to every `every`-th request, or, with neither, to all of them."""
        with self._count_lock:
            self._refusal = {"count": count, "every": every, "status": status,
                             "retry_after": retry_after, "seen": 0}

    def texts(self):
        """The text (`q`) of every request so far, in the order they arrived."""
        return [dict(r.params).get("q") for r in self.requests]

    def _refused(self):
        with self._count_lock:
            self.times.append(time.monotonic())
            refusal = self._refusal
            if refusal is None:
                return None
            refusal["seen"] += 1
            if refusal["count"] is not None:
                refused = refusal["seen"] <= refusal["count"]
            elif refusal["every"] is not None:
                refused = refusal["seen"] % refusal["every"] == 0
            else:
                refused = True
        if not refused:
            return None
        headers = {} if refusal["retry_after"] is None else {
            "Retry-After": str(refusal["retry_after"])}
        return Reply({"error": "slow down"}, status=refusal["status"], headers=headers)

    def _answer(self, request):
        refused = self._refused()
        if refused is not None:
            return refused
        params = dict(request.params)
        text, lang = params.get("q", ""), params.get("tl", "")
        lines = text.split("\n")
        translated = [self.answers.get(line, marked(line, lang)) for line in lines]
        if self.merge_lines and len(lines) > 1:
            return Reply([[[" ".join(translated), text, None, None, 10]], None, "auto"])
        segments = [[piece + ("\n" if i < len(lines) - 1 else ""), line, None, None, 10]
                    for i, (piece, line) in enumerate(zip(translated, lines))]
        return Reply([segments, None, "auto"])


_FAKE_CURL = r'''#!{python}
# A stand-in for curl: records its arguments, then answers as configured in config.json.
import base64, json, os, sys, time, urllib.error, urllib.request
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "calls.jsonl"), "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\n")
with open(os.path.join(here, "config.json")) as f:
    config = json.load(f)
time.sleep(config["sleep"])
if config["fetch"]:
    headers = {{}}
    args = sys.argv[1:]
    for i, arg in enumerate(args[:-1]):
        if arg == "-H":
            name, _, value = args[i + 1].partition(": ")
            headers[name] = value
    try:
        body = urllib.request.urlopen(urllib.request.Request(args[-1], headers=headers),
                                      timeout=30).read()
    except urllib.error.HTTPError as e:
        body = e.read()
    except Exception:
        sys.exit(7)
    sys.stdout.buffer.write(body)
    sys.exit(0)
sys.stdout.buffer.write(base64.b64decode(config["stdout"]))
sys.stderr.buffer.write(base64.b64decode(config["stderr"]))
sys.exit(config["exit_status"])
'''


class FakeCurl:
    """An executable `curl` in `directory`; put `directory` first on PATH to use it.

    By default it prints nothing and exits with status 6 (curl's "could not resolve host"), so
    that the curl stage fails unless a test configures it."""

    def __init__(self, directory):
        self.directory = str(directory)
        os.makedirs(self.directory, exist_ok=True)
        self.path = os.path.join(self.directory, "curl")
        with open(self.path, "w") as f:
            f.write(_FAKE_CURL.format(python=sys.executable))
        os.chmod(self.path, os.stat(self.path).st_mode | stat.S_IXUSR | stat.S_IXGRP)
        self.configure(exit_status=6)

    def configure(self, stdout=b"", stderr=b"", exit_status=0, sleep=0.0, fetch=False):
        """What the next runs do. `stdout` may be bytes or a value to print as JSON; with
        `fetch` the fake GETs the URL itself and prints the body as `curl -s` does."""
        if not isinstance(stdout, bytes):
            stdout = json.dumps(stdout).encode()
        config = {"stdout": base64.b64encode(stdout).decode(),
                  "stderr": base64.b64encode(stderr).decode(),
                  "exit_status": exit_status, "sleep": sleep, "fetch": fetch}
        with open(os.path.join(self.directory, "config.json"), "w") as f:
            json.dump(config, f)

    @property
    def calls(self):
        """The argument lists (without the program name) of every run so far."""
        try:
            with open(os.path.join(self.directory, "calls.jsonl")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []


def make_test_certificates(directory):
    """A CA and two server certificates signed by it, made with the openssl tool: one for
    127.0.0.1 and one for another name. Returns a dict of PEM file paths (ca, ca_dir with the
    CA under its hashed name, good_cert, good_key, wrong_cert, wrong_key), or None when the
    openssl tool is missing."""
    openssl = shutil.which("openssl")
    if openssl is None:
        return None
    d = str(directory)

    def run(*args):
        subprocess.run([openssl, *args], check=True, capture_output=True, cwd=d)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=Tunelo Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, san in (("good", "IP:127.0.0.1"), ("wrong", "DNS:elsewhere.invalid")):
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
            f"{name}.csr", "-subj", f"/CN={name}")
        with open(os.path.join(d, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n")
        run("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext")
    subject_hash = subprocess.run([openssl, "x509", "-noout", "-hash", "-in", "ca.pem"],
                                  check=True, capture_output=True, text=True, cwd=d).stdout.strip()
    ca_dir = os.path.join(d, "ca_dir")
    os.makedirs(ca_dir)
    shutil.copy(os.path.join(d, "ca.pem"), os.path.join(ca_dir, f"{subject_hash}.0"))
    return {"ca": os.path.join(d, "ca.pem"), "ca_dir": ca_dir,
            "good_cert": os.path.join(d, "good.pem"), "good_key": os.path.join(d, "good.key"),
            "wrong_cert": os.path.join(d, "wrong.pem"), "wrong_key": os.path.join(d, "wrong.key")}


def server_tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context
