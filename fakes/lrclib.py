"""The LRCLIB lyrics API on 127.0.0.1, below "/api", on a `RecordingServer` (which logs every
request and lets `override(request)` answer first).

- `GET /api/get?track_name=..&artist_name=..&album_name=..&duration=..` answers one record as a
  JSON object, or HTTP 404 with LRCLIB's small JSON body when it knows no such track, or 400
  when the title or the artist is missing or the duration is not a number.
- `GET /api/search?track_name=..&artist_name=..` (or `q=..`) answers a JSON array.

What it knows: `records`, the catalogue (records as LRCLIB sends them, see `record()`). An exact
lookup finds the first record with the same title and artist (letter case aside) whose duration
is within `DURATION_TOLERANCE` of the one asked for; a search finds every record whose title
contains the words asked for (and whose artist contains the artist asked for), or whose title,
artist or album does for `q`. Ahead of the catalogue, `get_answers` pins the answer to one exact
query (track_name, artist_name, album_name or None, duration: the strings as sent) and
`search_answers` the answer to one search (track_name, artist_name).
"""
from fakes.web import RecordingServer, Reply

# LRCLIB matches the duration loosely: a track within two seconds of the record is the same.
DURATION_TOLERANCE = 2.0
NOT_FOUND = {"code": 404, "name": "TrackNotFound", "message": "Failed to find specified track"}


def record(track="Song", artist="Artist", album="Album", duration=200.0, synced=None,
           plain=None, instrumental=False, record_id=1):
    """A track as LRCLIB describes it: synced, plain-only (`plain` alone), instrumental (neither,
    with `instrumental`), each with its own duration for search results to differ by."""
    return {"id": record_id, "trackName": track, "artistName": artist, "albumName": album,
            "duration": duration, "instrumental": instrumental, "plainLyrics": plain,
            "syncedLyrics": synced}


def invalid(message):
    return Reply({"code": 400, "name": "QueryParamsInvalid", "message": message}, status=400)


class Lrclib(RecordingServer):
    """The API with its catalogue; `base_url` is what `LyricsService.BASE_URL` is set to."""

    def __init__(self, records=(), tls_context=None):
        self.records = list(records)
        self.get_answers = {}
        self.search_answers = {}
        super().__init__(self.route, tls_context)
        self.base_url = self.url + "/api"

    def route(self, request):
        params = dict(request.params)
        if request.path == "/api/get":
            return self.get(params)
        if request.path == "/api/search":
            return self.search(params)
        return Reply({"code": 404, "name": "NotFound", "message": "no such path"}, status=404)

    def get(self, query):
        pinned = tuple(query.get(name) for name in ("track_name", "artist_name", "album_name",
                                                    "duration"))
        if pinned in self.get_answers:
            return Reply(self.get_answers[pinned])
        track, artist = query.get("track_name", ""), query.get("artist_name", "")
        if not track or not artist:
            return invalid("track_name and artist_name are required")
        try:
            duration = float(query["duration"]) if query.get("duration") else None
        except ValueError:
            return invalid("duration must be a number")
        for found in self.records:
            if (found["trackName"].casefold() == track.casefold()
                    and found["artistName"].casefold() == artist.casefold()
                    and (duration is None
                         or abs(found["duration"] - duration) <= DURATION_TOLERANCE)):
                return Reply(found)
        return Reply(NOT_FOUND, status=404)

    def search(self, query):
        pinned = (query.get("track_name"), query.get("artist_name"))
        if pinned in self.search_answers:
            return Reply(self.search_answers[pinned])
        words = query.get("q", "").casefold()
        track = query.get("track_name", "").casefold()
        artist = query.get("artist_name", "").casefold()
        if not (words or track):
            return invalid("q or track_name is required")
        found = []
        for candidate in self.records:
            title = candidate["trackName"].casefold()
            if words and words not in " ".join((candidate["trackName"], candidate["artistName"],
                                                candidate["albumName"] or "")).casefold():
                continue
            if track not in title or artist not in candidate["artistName"].casefold():
                continue
            found.append(candidate)
        return Reply(found)
