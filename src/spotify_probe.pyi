"""Bridge to communicate with Spotify via AppleScript."""



class SpotifyState:
    """Represents the current Spotify playback state."""

    def __init__(self, track_name: object, artist_name: object, album_name: object, player_position: object, duration: object, is_playing: object) -> None: ...

    @property
    def track_name(self) -> object: ...

    @track_name.setter
    def track_name(self, arg: object, /) -> None: ...

    @property
    def artist_name(self) -> object: ...

    @artist_name.setter
    def artist_name(self, arg: object, /) -> None: ...

    @property
    def album_name(self) -> object: ...

    @album_name.setter
    def album_name(self, arg: object, /) -> None: ...

    @property
    def player_position(self) -> object: ...

    @player_position.setter
    def player_position(self, arg: object, /) -> None: ...

    @property
    def duration(self) -> object: ...

    @duration.setter
    def duration(self, arg: object, /) -> None: ...

    @property
    def is_playing(self) -> object: ...

    @is_playing.setter
    def is_playing(self, arg: object, /) -> None: ...

    @property
    def track_key(self) -> object:
        """Unique key for the current track."""

    @property
    def display_info(self) -> object:
        """Track and artist for display."""

class SpotifyBridge:
    """Queries Spotify's state through AppleScript."""

    def __init__(self) -> None: ...

    @staticmethod
    def get_current_state() -> object:
        """Spotify's current track, playing or paused, or None."""

    @staticmethod
    def get_current_state_async(callback: object) -> None:
        """
        Query on a background thread; callback receives a SpotifyState or None.
        """

    SCRIPT: str = ...
