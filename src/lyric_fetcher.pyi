"""
The lyrics cache store and the lyrics service (LRCLIB lookups with a curl fallback, on background workers).
"""

from collections.abc import Callable


from .lrc_reader import LyricLine, WordLine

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

class LyricsResult:
    """What fetch_lyrics_detailed found for a track."""

    @property
    def kind(self) -> str:
        """
        "synced", "plain" (unsynced lyrics only), "instrumental", "none" (the service knows no lyrics) or "failed" (the service could not be asked).
        """

    @property
    def lines(self) -> list[LyricLine]:
        """
        The lines of `words` as LyricLine (time, text), pauses (empty text) included.
        """

    @property
    def words(self) -> list[WordLine]:
        """
        The synced lines with their timed words, as LRCParser.parse_words gives them.
        """

    @property
    def plain_text(self) -> str:
        """The unsynced lyrics of a "plain" result, else ""."""

    @property
    def offset(self) -> float:
        """
        The synced text's [offset:] in seconds: compare position + offset with the line times.
        """

    @property
    def source(self) -> str:
        """
        Which lookup found it: "cache" (the cache or a remembered miss), "exact", "cleaned", "no_album", "search"; "" when nothing was found.
        """

    def __repr__(self) -> str: ...

class LyricsService:
    """
    Fetches lyrics from the LRCLIB API with multi-stage fallback and SQLite caching.
    """

    def __init__(self) -> None:
        """Builds the TLS context and makes sure the cache database exists."""

    @staticmethod
    def shared() -> LyricsService:
        """The single instance, made on the first call."""

    def fetch_lyrics(self, track_name: str, artist_name: str, album_name: str, duration: float, callback: Callable[[list[LyricLine]], object]) -> None:
        """
        Starts one background worker that finds the track's synced lyrics and calls callback(lines) on it; returns at once.
        """

    def fetch_lyrics_detailed(self, track_name: str, artist_name: str, album_name: str, duration: float, callback: Callable[[LyricsResult], object]) -> None:
        """
        As fetch_lyrics, but calls callback(result) with a LyricsResult: the kind of lyrics (synced, plain, instrumental, none, failed), the lines and their words, the plain text, the offset and the lookup that found them. Misses are remembered (lyrics_misses) for the MISS_TTL_* seconds.
        """

    def sync_nudge(self, track_name: str, artist_name: str) -> float:
        """
        The song's remembered sync nudge in seconds (positive: lyrics sooner), 0.0 without one.
        """

    def set_sync_nudge(self, track_name: str, artist_name: str, seconds: float) -> None:
        """
        Remembers the song's sync nudge (seconds, to the millisecond, at most 60 in size) in the cache database, for every later play of the song.
        """

    def clear_sync_nudge(self, track_name: str, artist_name: str) -> None:
        """Forgets the song's sync nudge."""

    def device_delay(self) -> float:
        """
        How late the audio device plays, in seconds (0.0 unless set): lyrics are shown that much later for every song.
        """

    def set_device_delay(self, seconds: float) -> None:
        """
        Remembers the audio device's delay (seconds, to the millisecond, at most 60 in size; Bluetooth output lags 0.2 to 0.5 s).
        """

    def total_offset(self, track_name: str, artist_name: str, file_offset: float = 0.0) -> float:
        """
        file_offset + the song's nudge - the device delay, in seconds: the host compares position + total_offset with the line times.
        """

    BASE_URL: str = 'https://lrclib.net/api'

    USER_AGENT: str = 'Tunelo/2.0 (https://github.com/tunelo/tunelo)'

    MISS_TTL_NONE: float = 604800.0

    MISS_TTL_INSTRUMENTAL: float = 2592000.0

    MISS_TTL_PLAIN: float = 604800.0
