"""The LRCLIB lyrics API on 127.0.0.1, below "/api", on a `RecordingServer` (which logs every
request and lets `override(request)` answer first): a replica written from the rules of LRCLIB's
own server (its routes, its name normalisation and its search on SQLite's full-text index).

- `GET /api/get?track_name=..&artist_name=..[&album_name=..][&duration=..]`: the first record
  (by id) whose normalised title and artist equal those asked for, whose normalised album does
  too when a non-blank album is given, and whose length lies within 2 s of a given duration.
  200 with the record; 404 `TrackNotFound` when none matches (or a name normalises to nothing);
  400 `ValidationError` for an empty title or artist or a duration outside 1..3600; 400 with a
  plain-text body when a name is missing or the duration is no decimal number.
- `GET /api/search?q=..` or `?track_name=..[&artist_name=..][&album_name=..]`: at most 20
  records as a JSON array, in relevance order (SQLite FTS5's rank) when the query asks for it as
  LRCLIB's does; `[]` when neither `q` nor `track_name` holds a word.
- Error bodies are LRCLIB's: `{"message", "name", "statusCode"}`; `legacy_errors` gives the
  older deployments' `{"statusCode", "error", "message"}`. `server_error()` is its 500.

Normalisation (`normalised`): accents removed, lower case, punctuation to blanks, both kinds of
apostrophe dropped, blanks collapsed. What it knows: `records`, the catalogue, made by `record()`
(synced, plain-only, instrumental, or without lyrics; lengths are fractional seconds).
"""
import re
import sqlite3
import unicodedata
import urllib.parse

from fakes.web import RecordingServer, Reply

DURATION_WINDOW = 2.0  # seconds either side of the duration asked for
DURATION_RANGE = (1.0, 3600.0)
SEARCH_LIMIT = 20
_PUNCTUATION = re.compile(r"""[`~!@#$%^&*()_|+\-=?;:",.<>{}\[\]\\/]""")
_APOSTROPHES = re.compile(r"['\u2019]")
# What the server's decimal parser takes: digits with an optional fraction and exponent, or
# inf / infinity / nan, with an optional sign.
_DECIMAL = re.compile(r"[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf|infinity|nan)",
                      re.IGNORECASE)


def normalised(text):
    """A name as LRCLIB compares and indexes it."""
    lay = "".join(c for c in unicodedata.normalize("NFD", text) if not unicodedata.combining(c))
    lay = _APOSTROPHES.sub("", _PUNCTUATION.sub(" ", lay.lower()))
    return " ".join(lay.lower().split())


def _param(value):
    """A query value as the server takes it: normalised, or None when that leaves nothing."""
    return normalised(value) or None if value is not None else None


def record(track="Song", artist="Artist", album="Album", duration=200.0, synced=None,
           plain=None, instrumental=False, record_id=1):
    """A track as LRCLIB describes it: synced (`synced`, usually with `plain`), plain-only
    (`plain` alone), instrumental (`instrumental`: both lyrics null), or without lyrics."""
    if instrumental:
        synced = plain = None
    return {"id": record_id, "name": track, "trackName": track, "artistName": artist,
            "albumName": album, "duration": duration, "instrumental": instrumental,
            "plainLyrics": plain, "syncedLyrics": synced}


def error_body(status, name, message, legacy=False):
    if legacy:
        reason = {400: "Bad Request", 404: "Not Found"}.get(status, "Internal Server Error")
        return {"statusCode": status, "error": reason, "message": message}
    return {"message": message, "name": name, "statusCode": status}


def server_error(legacy=False):
    """LRCLIB's answer when something broke on its side."""
    return Reply(error_body(500, "UnknownError",
                            "Something bad happened when processing your request", legacy),
                 status=500)


def _rejected(message):
    """The web framework's own answer to a query it cannot read (before LRCLIB's code runs)."""
    return Reply(f"Failed to deserialize query string: {message}".encode(), status=400,
                 headers={"Content-Type": "text/plain; charset=utf-8"})


class Lrclib(RecordingServer):
    """The API with its catalogue; `base_url` is what `LyricsService.BASE_URL` is set to."""

    def __init__(self, records=(), tls_context=None, legacy_errors=False):
        self.records = list(records)
        self.legacy_errors = legacy_errors
        super().__init__(self.route, tls_context)
        self.base_url = self.url + "/api"

    def route(self, request):
        query = dict(urllib.parse.parse_qsl(request.query, keep_blank_values=True))
        if request.path == "/api/get":
            return self.get(query)
        if request.path == "/api/search":
            return self.search(query)
        return Reply(status=404)

    def error(self, status, name, message):
        return Reply(error_body(status, name, message, self.legacy_errors), status=status)

    def get(self, query):
        for name in ("track_name", "artist_name"):
            if name not in query:
                return _rejected(f"missing field `{name}`")
        duration = query.get("duration")
        if duration is not None:
            if not _DECIMAL.fullmatch(duration):
                return _rejected("duration: invalid float literal")
            duration = float(duration)
        problems = [f"{name}: cannot be empty" for name in ("track_name", "artist_name")
                    if not query[name]]
        if duration is not None and not DURATION_RANGE[0] <= duration <= DURATION_RANGE[1]:
            problems.append("duration: must be between 1 and 3600")
        if problems:
            return self.error(400, "ValidationError", "\n".join(problems))
        track, artist = _param(query["track_name"]), _param(query["artist_name"])
        album = _param(query.get("album_name"))
        if track and artist:
            for found in sorted(self.records, key=lambda r: r["id"]):
                if (normalised(found["trackName"]) == track
                        and normalised(found["artistName"]) == artist
                        and (album is None or normalised(found["albumName"] or "") == album)
                        and (duration is None or (found["duration"] is not None and abs(
                            found["duration"] - duration) <= DURATION_WINDOW))):
                    return Reply(found)
        return self.error(404, "TrackNotFound", "Failed to find specified track")

    def search(self, query):
        q, track, artist, album = (_param(query.get(name)) for name in (
            "q", "track_name", "artist_name", "album_name"))
        if q is None and track is None:
            return Reply([])
        if q is not None:
            ordered = len(q.split()) > 3
            match = q
        else:
            ordered = artist is not None or album is not None or len(track.split()) > 3
            match = f'(name_lower : "{track}")'
            if artist is not None:
                match += f"AND (artist_name_lower : {artist})"
            if album is not None:
                match += f'AND (album_name_lower : "{album}")'
        try:
            rows = self._full_text_search(match, ordered)
        except sqlite3.Error:  # a query FTS5 cannot read: the server's error, as LRCLIB's is
            return server_error(self.legacy_errors)
        return Reply([self.records[row - 1] for row in rows])

    def _full_text_search(self, match, ordered):
        """The record numbers (1-based) the index finds, as LRCLIB's search query gives them."""
        db = sqlite3.connect(":memory:")
        try:
            db.execute("CREATE VIRTUAL TABLE tracks_fts USING fts5(name_lower, album_name_lower,"
                       " artist_name_lower)")
            db.executemany(
                "INSERT INTO tracks_fts (rowid, name_lower, album_name_lower, artist_name_lower)"
                " VALUES (?, ?, ?, ?)",
                [(i, normalised(r["trackName"]), normalised(r["albumName"] or ""),
                  normalised(r["artistName"])) for i, r in enumerate(self.records, 1)])
            order = " ORDER BY rank" if ordered else ""
            return [row for (row,) in db.execute(
                f"SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?{order}"
                f" LIMIT {SEARCH_LIMIT}", (match,))]
        finally:
            db.close()
