"""The demo songs: the simulated player's queue, the lyrics the local LRCLIB serves, the covers
and the translation table of the local translation endpoint.

Everything here was written for this project (host/songs/); no published lyrics are used.
"""
import dataclasses
import json
import os
import re

SONGS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "songs")

# An LRC ID tag such as [ti:Title] or [length:00:42].
_TAG_RE = re.compile(r"^\[([a-zA-Z]+):(.*)\]\s*$")
# A word's own stamp inside a line of word-timed LRC, such as <00:12.50>.
_WORD_STAMP_RE = re.compile(r"<\d+:\d+(?:[.:]\d+)?>")


@dataclasses.dataclass(frozen=True)
class LyricsRecord:
    """One record of the local LRCLIB: what the service knows about a song."""

    record_id: int
    track_name: str
    artist_name: str
    album_name: str
    duration: float
    synced_lyrics: str | None
    instrumental: bool = False
    unsynced_lyrics: str | None = None  # for a track that has no synced lyrics

    @property
    def plain_lyrics(self):
        """The words without time stamps, as LRCLIB also offers them."""
        if not self.synced_lyrics:
            return self.unsynced_lyrics
        words = []
        for line in self.synced_lyrics.splitlines():
            if _TAG_RE.match(line):
                continue
            line = re.sub(r"^(\[[^\]]*\]\s*)+", "", line)  # ID tags and stamps before it
            words.append(_WORD_STAMP_RE.sub("", line).strip())
        return "\n".join(words)

    def as_json(self):
        """The record in the member names of LRCLIB's answers."""
        return {
            "id": self.record_id,
            "name": self.track_name,
            "trackName": self.track_name,
            "artistName": self.artist_name,
            "albumName": self.album_name,
            "duration": self.duration,
            "instrumental": self.instrumental,
            "plainLyrics": self.plain_lyrics,
            "syncedLyrics": self.synced_lyrics,
        }


@dataclasses.dataclass(frozen=True)
class Track:
    """One entry of the simulated player's queue, as the player reports it."""

    track: str
    artist: str
    album: str
    duration: float
    language: str
    cover_path: str | None

    @property
    def key(self):
        """The host's track key: lower-cased title and artist, as the player bridge builds it."""
        return f"{self.track.lower()}|{self.artist.lower()}"


def read_tags(lrc_text):
    """The ID tags of an LRC text as a dict (lower-case tag name -> value)."""
    tags = {}
    for line in lrc_text.splitlines():
        match = _TAG_RE.match(line.strip())
        if match:  # time stamps have digits where a tag has its name
            tags[match.group(1).lower()] = match.group(2).strip()
    return tags


def _length_seconds(text):
    """'mm:ss' (or plain seconds) as a number of seconds; 0.0 when unreadable."""
    try:
        if ":" in text:
            minutes, seconds = text.split(":", 1)
            return int(minutes) * 60 + float(seconds)
        return float(text)
    except ValueError:
        return 0.0


def _read(name):
    with open(os.path.join(SONGS_DIR, name), encoding="utf-8") as handle:
        return handle.read()


def load_playlist(songs_dir=SONGS_DIR):
    """The simulated player's queue and its player label ("Spotify" or "Apple Music")."""
    with open(os.path.join(songs_dir, "playlist.json"), encoding="utf-8") as handle:
        doc = json.load(handle)
    tracks = []
    for entry in doc["tracks"]:
        cover = entry.get("cover")
        tracks.append(Track(entry["track"], entry["artist"], entry["album"],
                            float(entry["duration"]), entry.get("language", ""),
                            os.path.join(songs_dir, cover) if cover else None))
    return tracks, doc.get("player", "Spotify")


def load_lyrics_records(songs_dir=SONGS_DIR):
    """The local LRCLIB's records: one per lyrics file, named by its own ID tags, and one per
    plain-only or instrumental track of the queue (known to the service, without synced
    lyrics)."""
    with open(os.path.join(songs_dir, "playlist.json"), encoding="utf-8") as handle:
        doc = json.load(handle)
    records = []
    for entry in doc["tracks"]:
        record_id = len(records) + 1
        if entry.get("lyrics"):
            text = _read(entry["lyrics"])
            tags = read_tags(text)
            records.append(LyricsRecord(record_id, tags["ti"], tags["ar"], tags.get("al", ""),
                                        _length_seconds(tags.get("length", "0")), text))
        elif entry.get("plain"):
            records.append(LyricsRecord(record_id, entry["track"], entry["artist"],
                                        entry["album"], float(entry["duration"]), None,
                                        unsynced_lyrics=_read(entry["plain"])))
        elif entry.get("instrumental"):
            records.append(LyricsRecord(record_id, entry["track"], entry["artist"],
                                        entry["album"], float(entry["duration"]), None, True))
    return records


def load_translations(songs_dir=SONGS_DIR):
    """{target language: {source line: translation}} and {source line: source language}."""
    with open(os.path.join(songs_dir, "translations.json"), encoding="utf-8") as handle:
        doc = json.load(handle)
    table, source_language = {}, {}
    for target, by_source in doc.items():
        if target == "about":
            continue
        merged = table.setdefault(target, {})
        for language, pairs in by_source.items():
            merged.update(pairs)
            for source in pairs:
                source_language[source] = language
    return table, source_language
