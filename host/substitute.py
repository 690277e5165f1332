"""Local stand-ins for the two web services the engine talks to, on 127.0.0.1.

- The LRCLIB lyrics API: `GET /api/get?track_name=..&artist_name=..&album_name=..&duration=..`
  answers one record as a JSON object, or HTTP 404 with a small JSON body when it knows no such
  track; `GET /api/search?track_name=..&artist_name=..` (or `q=..`) answers a JSON array.
- The translation endpoint: `GET /translate_a/single?client=gtx&sl=auto&tl=..&dt=t&q=..`
  answers the endpoint's JSON shape: `[[[translation, source, null, null, 10]], null, lang]`;
  a text of several lines ("\n"-joined) line by line, one segment per line, as the real
  endpoint does.

Every request is counted, so a host or a test can show that a cached song costs no request.
Setting `failing` makes every answer an HTTP 503, to show what a broken service looks like;
`refuse_translations` makes the translation endpoint answer HTTP 429 ("too many requests"), as
the real one does to a client that asks too often.
"""
import collections
import http.server
import json
import threading
import urllib.parse

from host import catalog

# LRCLIB matches the duration loosely: a track within two seconds of the record is the same.
DURATION_TOLERANCE = 2.0



class _Server(http.server.ThreadingHTTPServer):
    # Every line of a song may ask for its translation at once: a short listen queue would drop
    # connection attempts, which then wait for the client's retransmission.
    request_queue_size = 256
    daemon_threads = True

class SubstituteServices:
    """Both services on one ephemeral port; `start()` and `stop()` run them in a daemon thread."""

    def __init__(self, records=None, translations=None, source_language=None):
        self.records = catalog.load_lyrics_records() if records is None else records
        if translations is None:
            translations, source_language = catalog.load_translations()
        self.translations = translations
        self.source_language = source_language or {}
        self.failing = False
        self._refusal = None  # (every, retry_after, translation requests before it was set)
        self._counts = collections.Counter()
        self._log = []
        self._lock = threading.Lock()
        self._server = None
        self._thread = None

    # --- life -------------------------------------------------------------------------------

    def start(self):
        handler = type("Handler", (_Handler,), {"services": self})
        self._server = _Server(("127.0.0.1", 0), handler)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        name="substitute-services", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    @property
    def root_url(self):
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"

    @property
    def lyrics_base_url(self):
        """What `LyricsService.BASE_URL` is set to: the API prefix, no trailing slash."""
        return self.root_url + "/api"

    @property
    def translate_base_url(self):
        """What `TranslationService.BASE_URL` is set to."""
        return self.root_url

    # --- counting ---------------------------------------------------------------------------

    def _record(self, kind, path, query):
        with self._lock:
            self._counts[kind] += 1
            self._counts[path] += 1
            self._log.append({"kind": kind, "path": path, "query": query})

    def request_log(self):
        """Every request served so far, oldest first: {"kind", "path", "query"}."""
        with self._lock:
            return list(self._log)

    def count(self, kind):
        """Requests served so far: kind "lyrics" (get and search), "translate", or a path."""
        with self._lock:
            return self._counts[kind]

    def refuse_translations(self, every=1, retry_after=None):
        """From now on answer HTTP 429 to every `every`-th translation request (1: to all of
        them, 0: to none again), with a Retry-After header when `retry_after` is given."""
        with self._lock:
            self._refusal = (every, retry_after, self._counts["translate"]) if every else None

    def _refusal_headers(self, kind):
        """The headers of a 429 answer when this (just counted) request is to be refused."""
        with self._lock:
            if kind != "translate" or self._refusal is None:
                return None
            every, retry_after, before = self._refusal
            if (self._counts["translate"] - before) % every:
                return None
        return {} if retry_after is None else {"Retry-After": str(retry_after)}

    # --- the lyrics API ---------------------------------------------------------------------

    def _find(self, track, artist, duration=None):
        for record in self.records:
            if record.track_name.casefold() != track.casefold():
                continue
            if record.artist_name.casefold() != artist.casefold():
                continue
            if duration is not None and abs(record.duration - duration) > DURATION_TOLERANCE:
                continue
            return record
        return None

    def lyrics_get(self, query):
        """(status, JSON value) of an exact lookup."""
        track, artist = query.get("track_name", ""), query.get("artist_name", "")
        if not track or not artist:
            return 400, {"code": 400, "name": "QueryParamsInvalid",
                         "message": "track_name and artist_name are required"}
        try:
            duration = float(query["duration"]) if query.get("duration") else None
        except ValueError:
            return 400, {"code": 400, "name": "QueryParamsInvalid",
                         "message": "duration must be a number"}
        record = self._find(track, artist, duration)
        if record is None:
            return 404, {"code": 404, "name": "TrackNotFound",
                         "message": "Failed to find specified track"}
        return 200, record.as_json()

    def lyrics_search(self, query):
        """(status, JSON array) of a search: every record whose title contains the words asked
        for (or whose title, artist or album does, for `q`)."""
        words = query.get("q", "").casefold()
        track = query.get("track_name", "").casefold()
        artist = query.get("artist_name", "").casefold()
        if not (words or track):
            return 400, {"code": 400, "name": "QueryParamsInvalid",
                         "message": "q or track_name is required"}
        found = []
        for record in self.records:
            if words and words not in " ".join(
                    (record.track_name, record.artist_name, record.album_name)).casefold():
                continue
            if track and track not in record.track_name.casefold():
                continue
            if artist and artist not in record.artist_name.casefold():
                continue
            found.append(record.as_json())
        return 200, found

    # --- the translation endpoint -----------------------------------------------------------

    def translate(self, query):
        """(status, JSON value) of a translation request, line by line.

        Lines of the demo songs come from the table; a line already in the target language comes
        back unchanged (so the engine shows no translation); any other line gets a visible toy
        translation: the line with the target language as a marker.
        """
        text, target = query.get("q", ""), query.get("tl", "")
        if query.get("client") != "gtx" or not text or not target:
            return 400, {"error": "client=gtx, tl and q are required"}
        lines = text.split("\n")
        segments = []
        for i, line in enumerate(lines):
            translated = self.translations.get(target, {}).get(line)
            if translated is None:
                translated = (line if self.source_language.get(line) == target
                              else f"[{target}] {line}")
            if i < len(lines) - 1:
                translated += "\n"
            segments.append([translated, line, None, None, 10])
        detected = next((self.source_language[line] for line in lines
                         if line in self.source_language), "auto")
        return 200, [segments, None, detected]


class _Handler(http.server.BaseHTTPRequestHandler):
    services = None  # set on the subclass made by SubstituteServices.start()
    server_version = "TuneloSubstitute/1.0"

    def do_GET(self):  # noqa: N802  (the http.server spelling)
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        routes = {
            "/api/get": ("lyrics", self.services.lyrics_get),
            "/api/search": ("lyrics", self.services.lyrics_search),
            "/translate_a/single": ("translate", self.services.translate),
        }
        kind, answer = routes.get(url.path, ("other", None))
        self.services._record(kind, url.path, query)
        headers = {}
        refusal = self.services._refusal_headers(kind)
        if refusal is not None:
            status, body = 429, {"code": 429, "name": "TooManyRequests",
                                 "message": "the substitute endpoint is refusing requests"}
            headers = refusal
        elif self.services.failing:
            status, body = 503, {"code": 503, "name": "ServiceUnavailable",
                                 "message": "the substitute service is switched to failing"}
        elif answer is None:
            status, body = (200, {"service": "tunelo local substitute"}) if url.path == "/" \
                else (404, {"code": 404, "name": "NotFound", "message": "no such path"})
        else:
            status, body = answer(query)
        payload = json.dumps(body, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(payload)))
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(payload)

    def log_message(self, *args):
        """Quiet: the host owns the terminal."""
