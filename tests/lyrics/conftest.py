"""Fixtures of the lyrics-service tests: the cache database under tmp_path, a local LRCLIB
(fakes.lrclib), a fake `curl` first on PATH, and a service instance pointed at all three."""
import pytest

import src.lyric_fetcher as lf
from fakes.curl import FakeCurl
from fakes.lrclib import Lrclib
from fakes.programs import first_on_path


@pytest.fixture
def store(tmp_path, monkeypatch):
    """CACHE_DIR and DB_PATH redirected to tmp_path/data (not created yet)."""
    data = tmp_path / "data"
    monkeypatch.setattr(lf, "CACHE_DIR", str(data))
    monkeypatch.setattr(lf, "DB_PATH", str(data / "cache.db"))
    return data


@pytest.fixture
def fake_curl(tmp_path, monkeypatch):
    """A fake curl first on PATH; it fails (exit status 6) until configured."""
    curl = FakeCurl(tmp_path / "bin")
    first_on_path(curl.directory, monkeypatch)
    return curl


@pytest.fixture
def lrclib():
    api = Lrclib()
    yield api
    api.close()


@pytest.fixture
def lyrics_service(store, fake_curl, lrclib, monkeypatch):
    """A fresh LyricsService.shared() whose lookups go to the local LRCLIB."""
    monkeypatch.setattr(lf.LyricsService, "BASE_URL", lrclib.base_url)
    monkeypatch.setattr(lf.LyricsService, "_instance", None)
    return lf.LyricsService.shared()
