"""Sync that sticks: LyricsService's per-song nudges and the device delay, remembered in the
cache database (tables sync_nudges and sync_device), and the total offset a host adds to the
position. The database lives under tmp_path."""
import math
import os
import sqlite3
import subprocess
import sys

import pytest

import src.lyric_fetcher as lf

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture
def service(store, monkeypatch):  # noqa: F811
    monkeypatch.setattr(lf.LyricsService, "_instance", None)
    return lf.LyricsService.shared()


def test_a_song_keeps_its_own_nudge(service):
    assert service.sync_nudge("Song", "Artist") == 0.0
    service.set_sync_nudge("Song", "Artist", 0.5)
    service.set_sync_nudge("Other", "Artist", -1.25)
    # The song is known as the lyrics cache knows it: names in lower case.
    assert [service.sync_nudge(*song) for song in
            (("Song", "Artist"), ("SONG", "artist"), ("Other", "Artist"), ("Song", "Other"))] == \
        [0.5, 0.5, -1.25, 0.0]
    service.set_sync_nudge("Song", "Artist", 1.0)  # replaced
    service.clear_sync_nudge("song", "ARTIST")
    service.clear_sync_nudge("Never", "Set")
    assert (service.sync_nudge("Song", "Artist"), service.sync_nudge("Other", "Artist")) == \
        (0.0, -1.25)


@pytest.mark.parametrize("seconds, kept", [
    (0.5, 0.5), (-0.5, -0.5), (2, 2.0), (0.0004, 0.0), (0.0015, 0.002), (-0.1234, -0.123),
    (60, 60.0), (-60.0004, -60.0), (1e-300, 0.0),
])
def test_nudges_and_delays_are_kept_to_the_millisecond(service, seconds, kept):
    service.set_sync_nudge("Song", "Artist", seconds)
    service.set_device_delay(seconds)
    assert service.sync_nudge("Song", "Artist") == kept == service.device_delay()


@pytest.mark.parametrize("file_offset, nudge, delay, total", [
    (0.0, 0.0, 0.0, 0.0),
    (1.5, 0.0, 0.0, 1.5),        # the file's [offset:+1500] alone
    (0.0, 0.5, 0.0, 0.5),        # lyrics half a second sooner
    (0.0, 0.0, 0.3, -0.3),       # a Bluetooth delay shows every line later
    (1.5, -0.5, 0.25, 0.75),
    (0.1, 0.2, 0.0, 0.3),        # exact to the millisecond, not 0.30000000000000004
])
def test_total_offset_is_the_file_offset_plus_the_nudge_minus_the_device_delay(
        service, file_offset, nudge, delay, total):
    service.set_sync_nudge("Song", "Artist", nudge)
    service.set_device_delay(delay)
    assert service.total_offset("Song", "Artist", file_offset) == total


def test_the_device_delay_applies_to_every_song(service):
    service.set_device_delay(0.3)
    service.set_sync_nudge("Song", "Artist", 1.0)
    assert service.total_offset("Song", "Artist") == 0.7
    assert service.total_offset("Any", "Other", 0.0) == -0.3
    service.set_device_delay(0)
    assert service.device_delay() == 0.0


def test_tables_of_their_own_in_the_cache_database(service):
    service.set_sync_nudge("Song", "Artist", 0.25)
    service.set_device_delay(0.4)
    with sqlite3.connect(lf.DB_PATH) as db:
        nudges = db.execute("SELECT track_key, nudge_ms, updated_at FROM sync_nudges").fetchall()
        device = db.execute("SELECT name, delay_ms FROM sync_device").fetchall()
    assert [row[:2] for row in nudges] == [("song|artist", "250")] and nudges[0][2]
    assert device == [("output", "400")]


def test_reading_creates_nothing(service):
    assert (service.sync_nudge("Song", "Artist"), service.device_delay()) == (0.0, 0.0)
    service.clear_sync_nudge("Song", "Artist")
    with sqlite3.connect(lf.DB_PATH) as db:
        tables = {row[0] for row in db.execute("SELECT name FROM sqlite_master")}
    assert not tables & {"sync_nudges", "sync_device"}


def test_a_damaged_row_is_no_nudge(service):
    service.set_sync_nudge("Song", "Artist", 0.5)
    with sqlite3.connect(lf.DB_PATH) as db:
        db.execute("UPDATE sync_nudges SET nudge_ms = 'lots'")
        db.execute("INSERT INTO sync_nudges VALUES ('far|away', '99999999', '')")
    assert service.sync_nudge("Song", "Artist") == service.sync_nudge("Far", "Away") == 0.0


@pytest.mark.parametrize("bad, error", [
    ("0.5", TypeError), (b"1", TypeError), (None, TypeError), (True, TypeError),
    ([1], TypeError), (math.nan, ValueError), (math.inf, ValueError), (60.001, ValueError),
    (-61, ValueError), (10**400, OverflowError),
])
def test_bad_seconds_are_refused(service, bad, error):
    with pytest.raises(error):
        service.set_sync_nudge("Song", "Artist", bad)
    with pytest.raises(error):
        service.set_device_delay(bad)
    with pytest.raises(error):
        service.total_offset("Song", "Artist", bad)
    assert service.sync_nudge("Song", "Artist") == 0.0


@pytest.mark.parametrize("method, args", [
    ("sync_nudge", ()), ("set_sync_nudge", (0.5,)), ("clear_sync_nudge", ()),
    ("total_offset", (0.0,)),
])
def test_names_must_be_str(service, method, args):
    with pytest.raises(TypeError, match="track_name must be str, not int"):
        getattr(service, method)(1, "Artist", *args)
    with pytest.raises(TypeError, match="artist_name must be str, not NoneType"):
        getattr(service, method)("Song", None, *args)


def test_a_store_that_cannot_be_made_raises(service, tmp_path, monkeypatch):
    blocker = tmp_path / "a-file"
    blocker.write_text("")
    monkeypatch.setattr(lf, "CACHE_DIR", str(blocker / "data"))
    monkeypatch.setattr(lf, "DB_PATH", str(blocker / "data" / "cache.db"))
    with pytest.raises(OSError):
        service.set_sync_nudge("Song", "Artist", 0.5)
    with pytest.raises(OSError):
        service.set_device_delay(0.2)


SET_THEN_READ = """
import sys
sys.path[:0] = [{root!r}, {src!r}]
import src.lyric_fetcher as lf
lf.CACHE_DIR, lf.DB_PATH = {data!r}, {db!r}
service = lf.LyricsService.shared()
if sys.argv[1] == "set":
    service.set_sync_nudge("Song", "Artist", 0.75)
    service.set_device_delay(0.2)
print(service.sync_nudge("Song", "Artist"), service.device_delay())
"""


def test_a_nudge_survives_a_restart(store):  # noqa: F811
    code = SET_THEN_READ.format(root=ROOT, src=os.path.join(ROOT, "src"), data=str(store),
                                db=str(store / "cache.db"))
    runs = [subprocess.run([sys.executable, "-c", code, step], capture_output=True, text=True,
                           timeout=60) for step in ("set", "read")]
    assert [(run.returncode, run.stdout, run.stderr) for run in runs] == \
        [(0, "0.75 0.2\n", ""), (0, "0.75 0.2\n", "")]
