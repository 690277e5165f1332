"""
The lyrics cache store and the lyrics service (LRCLIB lookups with a curl fallback, on background workers).
"""



CACHE_DIR: str = '/root/.tunelo'

DB_PATH: str = '/root/.tunelo/cache.db'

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

class LyricsService:
    """
    Fetches lyrics from the LRCLIB API with multi-stage fallback and SQLite caching.
    """

    def __init__(self) -> None:
        """Builds the TLS context and makes sure the cache database exists."""

    @staticmethod
    def shared() -> object:
        """The single instance, made on the first call."""

    def fetch_lyrics(self, track_name: object | None, artist_name: object | None, album_name: object | None, duration: object | None, callback: object | None) -> None:
        """
        Starts one background worker that finds the track's synced lyrics and calls callback(lines) on it; returns at once.
        """

    BASE_URL: str = 'https://lrclib.net/api'

    USER_AGENT: str = 'Tunelo/2.0 (https://github.com/tunelo/tunelo)'
