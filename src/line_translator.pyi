"""
The translation service: lyric lines translated through the web endpoint on background workers, cached in the table translation_cache.
"""

from collections.abc import Callable, Sequence



CACHE_DIR: str

DB_PATH: str

class TlsContext:
    """
    The TLS client context of a service instance (made by _create_ssl_context).
    """

    @property
    def verified(self) -> bool:
        """Whether server certificates and host names are verified."""

    @property
    def ca_certificates(self) -> int:
        """CA certificates loaded from the default trust store's file."""

    def __repr__(self) -> str: ...

class TranslationService:
    """Translates lyric lines asynchronously with persistent SQLite caching."""

    def __init__(self) -> None:
        """
        Builds the TLS context and makes sure the cache database and its table exist.
        """

    @staticmethod
    def shared() -> TranslationService:
        """The single instance, made on the first call."""

    def translate_text(self, text: str, target_lang: str = 'en', callback: Callable[[str, str], object] | None = None) -> None:
        """
        Translates text on a background worker and calls callback(source, translation) there (translation "" for none); a blank text is answered at once. Returns None.
        """

    def translate_lines(self, lines: Sequence[str], target_lang: str = 'en', callback: Callable[[str | None, str | None], object] | None = None) -> None:
        """
        Translates a song's lines in few requests on background workers: cached lines from the cache, the others joined into requests of at most 1,500 encoded characters. Calls callback(source, translation) once per line (translation "" for none; a blank line as given, with ""), in any order, then callback(None, None) once. Returns None.
        """

    BASE_URL: str = 'https://translate.googleapis.com'
