"""
Unified player bridge detecting and controlling Spotify and Apple Music.
"""



class PlayerState:
    """Current state of the music player."""

    def __init__(self, player_name: object, track_name: object, artist_name: object, album_name: object, player_position: object, duration: object, is_playing: object) -> None: ...

    def __repr__(self) -> object: ...

    def __eq__(self, other: object) -> object: ...

    @property
    def track_key(self) -> object:
        """Unique key for the current track."""

    @property
    def display_info(self) -> object:
        """Track and artist for display."""

    @property
    def player_name(self) -> object: ...

    @player_name.setter
    def player_name(self, arg: object, /) -> None: ...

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

    __match_args__: tuple = ...

    __hash__: None = None

class PlayerManager:
    """Unified manager for Spotify and Apple Music control."""

    def __init__(self) -> None: ...

    @staticmethod
    def get_current_state() -> object:
        """The playing track of Spotify, else of Music, or None."""

    @staticmethod
    def play_pause(player_name: object = 'Spotify') -> None: ...

    @staticmethod
    def next_track(player_name: object = 'Spotify') -> None: ...

    @staticmethod
    def previous_track(player_name: object = 'Spotify') -> None: ...

    @staticmethod
    def seek(position_seconds: float, player_name: object = 'Spotify') -> None: ...

    APPLESCRIPT_QUERY: str = ...
