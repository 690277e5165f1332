"""Fixtures of the translation tests: the module's data directory redirected under tmp_path, the
local translation endpoint (fakes.translation), a fake curl that is the only one on PATH, and a
fresh service."""
import pytest

import src.line_translator as lt
from fakes.curl import FakeCurl
from fakes.translation import TranslationEndpoint
from src.line_translator import TranslationService


@pytest.fixture
def cache_dir(tmp_path, monkeypatch):
    """The module's data directory, redirected under tmp_path (not created yet)."""
    directory = tmp_path / "data" / ".tunelo"
    monkeypatch.setattr(lt, "CACHE_DIR", str(directory))
    monkeypatch.setattr(lt, "DB_PATH", str(directory / "cache.db"))
    monkeypatch.setattr(TranslationService, "_instance", None)
    return directory


@pytest.fixture
def endpoint(monkeypatch):
    server = TranslationEndpoint()
    monkeypatch.setattr(TranslationService, "BASE_URL", server.url)
    yield server
    server.close()


@pytest.fixture
def curl(tmp_path, monkeypatch):
    fake = FakeCurl(tmp_path / "bin")
    fake.configure(stdout=[[["from curl"]]])
    monkeypatch.setenv("PATH", fake.directory)  # curl is the fake or nothing
    return fake


@pytest.fixture
def translation_service(cache_dir, endpoint, curl):
    return TranslationService()
