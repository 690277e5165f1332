"""Bridge to communicate with Spotify via AppleScript."""

from collections.abc import Callable



class SpotifyState:
    """Represents the current Spotify playback state."""

    def __init__(self, track_name: str, artist_name: str, album_name: str, player_position: float, duration: float, is_playing: bool) -> None: ...

    track_name: str

    artist_name: str

    album_name: str

    player_position: float

    duration: float

    is_playing: bool

    @property
    def track_key(self) -> str:
        """Unique key for the current track."""

    @property
    def display_info(self) -> str:
        """Track and artist for display."""

class SpotifyBridge:
    """Queries Spotify's state through AppleScript."""

    def __init__(self) -> None: ...

    @staticmethod
    def get_current_state() -> SpotifyState | None:
        """Spotify's current track, playing or paused, or None."""

    @staticmethod
    def get_current_state_async(callback: Callable[[SpotifyState | None], object]) -> None:
        """
        Query on a background thread; callback receives a SpotifyState or None.
        """

    SCRIPT: str = ...
