"""What the translation tests check with: the cache file opened by the test itself."""
import contextlib
import sqlite3

WAIT_LIMIT = 60.0  # a hang guard for workers, not a speed check


@contextlib.contextmanager
def database(path):
    """A connection of our own to the cache file: committed and closed at the end."""
    db = sqlite3.connect(path)
    try:
        with db:
            yield db
    finally:
        db.close()


def rows(cache_dir):
    """The stored translations, ordered by source text."""
    with database(cache_dir / "cache.db") as db:
        return db.execute("SELECT source_text, target_lang, translated_text "
                          "FROM translation_cache ORDER BY source_text").fetchall()
