"""Writes the seed corpus of each fuzz target (fuzz/corpus/<target>/): our own fixtures and the
shapes met in the real world. Run again after changing it; the files are checked in."""

import json
import pathlib
import shutil
import sqlite3
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
SEP = "\x1e"  # separates the parts of one input where a target reads several

LRC = {
    "plain": "[00:12.34]Hello\n[00:15.00]World\n",
    "tags": "[ti:Song]\n[ar:Artist]\n[al:Album]\n[length:03:20]\n[offset:+250]\n[00:01.00]a\n",
    "crlf_bom": "\ufeff[00:01.00]one\r\n[00:02.50]two\r[00:03]three\r\n",
    "repeated_stamps": "[00:10.00][00:40.00][01:10.00]chorus\n[00:20.00]verse\n",
    "unsorted": "[01:00.00]late\n[00:05.00]early\n[00:05.00]same time\n",
    "words": "[00:12.00]<00:12.20>Ho<00:12.50>la <00:13.00>mundo<00:13.40>\n",
    "words_colon": "[00:01:50]<00:01:5>a <00:02.123>b\n[00:03.00]pre<00:03.5>word\n",
    "words_repeated": "[00:10.00][00:30.00]<00:10.10>x <00:10.40>y\n",
    "offset_forms": "[OFFSET: -1500 ms]\n[offset:+60001]\n[offset:x]\n[00:00.50]a\n",
    "unicode_digits": "[\u0660\u0661:\u0662\u0663.\u0664\u0665]arabic digits\n[00:\uff11\uff12]wide\n",
    "broken": "[00:1a.00]x\n[0:00.0]y\n[00:00.0000]z\n<00:01.00>no line\n[:]\n[00:01.00]\n",
}

LRCLIB = {
    "get_synced": {"id": 1, "trackName": "Song", "artistName": "Artist", "albumName": "Album",
                   "duration": 200.0, "instrumental": False, "plainLyrics": "Hello\nWorld",
                   "syncedLyrics": "[00:12.34]Hello\n[00:15.00]World"},
    "get_instrumental": {"id": 2, "trackName": "Tune", "duration": 120, "instrumental": True,
                         "plainLyrics": None, "syncedLyrics": None},
    "error_404": {"code": 404, "name": "TrackNotFound", "message": "Failed to find specified track"},
    "wrong_shape": {"trackName": "x", "syncedLyrics": 5},
}
SEARCH = [
    {"id": 3, "trackName": "Song (Radio Edit)", "duration": 180, "syncedLyrics": "[00:01.00]a"},
    {"id": 4, "trackName": "Song", "duration": 201.5, "syncedLyrics": "[00:01.00]b",
     "plainLyrics": "b"},
    {"id": 5, "trackName": "Song - Live", "duration": None, "plainLyrics": "c"},
    7,
]

TRANSLATION = {
    "one_line": [[["Hello", "Hola", None, None, 10]], None, "es"],
    "two_lines": [[["Hello\n", "Hola\n", None, None, 3], ["World", "Mundo", None, None, 3]],
                  None, "es", None, None, None, 1.0],
    "merged": [[["Hello World", "Hola\nMundo", None, None, 3]], None, "es"],
    "odd_segments": [[None, [""], ["a"], [1]], None],
    "not_applying": {"sentences": [{"trans": "x"}]},
}

TITLES = [
    "Song - Remastered 2011" + SEP + "Song",
    "Song (feat. Someone) [Deluxe Edition]" + SEP + "song",
    "Canci\u00f3n \u2013 Live" + SEP + "CANCI\u00d3N",
    "\u0130stanbul (Bonus Track)\n" + SEP + "istanbul",
    "  \u3000(Explicit)  " + SEP + "",
    "Name - 1999 Single Version 12" + SEP + "Name - Radio Edit",
]

OSASCRIPT = {
    "player": "Track|||Artist|||Album|||12.5|||200.0|||playing|||Spotify\n",
    "player_music": " Song ||| Artist ||| Album |||0|||183|||paused|||Apple Music",
    "none": "none\n",
    "spotify": "Track|||Artist|||Album|||12.5|||200000|||playing\n",
    "spotify_stopped": "STOPPED",
    "spotify_not_running": "NOT_RUNNING\n",
    "separators": "a||||b|||||c|||1,5|||||||playing|||x|||extra",
}


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def cache_database(with_rows):
    """A cache database as the services write it (bytes), the first byte picking the raw mode."""
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "cache.db"
        db = sqlite3.connect(path)
        db.execute("PRAGMA page_size = 512")  # small files mutate faster
        db.execute("CREATE TABLE lyrics_cache (track_key TEXT PRIMARY KEY, lrc_content TEXT, "
                   "fetched_at TIMESTAMP)")
        db.execute("CREATE TABLE lyrics_misses (track_key TEXT PRIMARY KEY, kind TEXT, "
                   "checked_at REAL)")
        db.execute("CREATE TABLE lyrics_plain (track_key TEXT PRIMARY KEY, plain_text TEXT, "
                   "fetched_at TIMESTAMP)")
        if with_rows:
            db.execute("INSERT INTO lyrics_cache VALUES ('song|artist', '[00:01.00]a', "
                       "'2026-01-01T10:00:00')")
            db.execute("INSERT INTO lyrics_misses VALUES ('k', 'none', 1767261600.25)")
            db.execute("INSERT INTO lyrics_plain VALUES ('k', 'plain text', '2026-01-01')")
        db.commit()
        db.close()
        return b"\x01" + path.read_bytes()


def main():
    shutil.rmtree(HERE / "corpus", ignore_errors=True)
    for name, text in LRC.items():
        write("lrc", name, text)
    for song in sorted((ROOT / "host" / "songs").glob("*.lrc")):
        write("lrc", "song_" + song.stem, song.read_bytes())

    for name, value in LRCLIB.items():
        write("lrclib_answer", name, json.dumps(value))
    write("lrclib_answer", "search", json.dumps(SEARCH))
    write("lrclib_answer", "lookup_sequence",
          SEP.join(["N", "F", json.dumps(LRCLIB["get_instrumental"]), json.dumps(SEARCH)]))

    for name, value in TRANSLATION.items():
        write("translation", name, json.dumps(value, ensure_ascii=False))

    for i, titles in enumerate(TITLES):
        write("title_form", f"titles_{i}", titles)

    for name, text in OSASCRIPT.items():
        write("osascript_state", name, text)

    # The MPRIS target reads its input through FuzzedDataProvider: short byte strings suffice.
    for i, seed in enumerate([b"\x00" * 16, bytes(range(64)), b"\xff" * 32, b"\x01\x02" * 40]):
        write("mpris_metadata", f"bytes_{i}", seed)

    write("cache_rows", "database_empty", cache_database(False))
    write("cache_rows", "database_rows", cache_database(True))
    write("cache_rows", "rows_built", b"\x00" + bytes(range(1, 200)))


if __name__ == "__main__":
    main()
