"""The HTTP server under every web stand-in: `RecordingServer`, on 127.0.0.1 with an ephemeral
port (plain HTTP or HTTPS), records every request and answers through a `route(request) -> Reply`
function; `override(request)`, when set, answers first (None passes the request on).

Nothing here needs the network.
"""
import http.server
import json
import ssl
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
    """What the server received: the path, the raw query text, its pairs, the headers and the
    moment it arrived (time.monotonic())."""

    def __init__(self, handler):
        self.time = time.monotonic()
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
    """A threading HTTP server that records requests; `route` picks each answer, unless
    `override` answers first."""

    def __init__(self, route, tls_context=None):
        self.route = route
        self.override = None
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

    @property
    def targets(self):
        """The path and query of every request so far, in the order they arrived."""
        return [request.target for request in self.requests]

    def count(self, path=None):
        """Requests served so far, all of them or those for `path`."""
        with self._lock:
            return sum(1 for request in self.requests if path in (None, request.path))

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def _serve(self, handler):
        request = Request(handler)
        with self._lock:
            self.requests.append(request)
        reply = self.override(request) if self.override is not None else None
        if reply is None:
            reply = self.route(request)
        if reply.hold is not None:
            reply.hold.wait(reply.hold_limit)
        try:
            handler.send_response(reply.status)
            for name, value in reply.headers.items():
                handler.send_header(name, value)
            if "Content-Type" not in reply.headers and ("Location" not in reply.headers
                                                        or reply.body):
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


