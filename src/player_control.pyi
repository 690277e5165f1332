"""
Unified player bridge detecting and controlling Spotify and Apple Music.
"""

from typing import ClassVar



class PlayerState:
    """Current state of the music player."""

    def __init__(self, player_name: str, track_name: str, artist_name: str, album_name: str, player_position: float, duration: float, is_playing: bool) -> None:
        """A record of the seven fields, by position or keyword, stored as given."""

    def __repr__(self) -> str: ...

    def __eq__(self, other: object) -> bool: ...

    @property
    def track_key(self) -> str:
        """Unique key for the current track."""

    @property
    def display_info(self) -> str:
        """Track and artist for display."""

    player_name: str

    track_name: str

    artist_name: str

    album_name: str

    player_position: float

    duration: float

    is_playing: bool

    __match_args__ = ("player_name", "track_name", "artist_name", "album_name", "player_position", "duration", "is_playing")

    __hash__: ClassVar[None]  # type: ignore[assignment]

class PlayerReading:
    """
    One reading of the players: the state, and why the players could not be asked.
    """

    def __init__(self, state: PlayerState | None, problem: str = '') -> None: ...

    @property
    def state(self) -> PlayerState | None:
        """What get_current_state() answers: the playing track, or None."""

    @property
    def problem(self) -> str:
        """
        Why the players could not be asked (osascript missing, no session bus, no answer in time, ...); "" when they answered, so that a state of None means that nothing is playing.
        """

    def __repr__(self) -> str: ...

class PlayerManager:
    """Unified manager for Spotify and Apple Music control."""

    def __init__(self) -> None: ...

    @staticmethod
    def get_current_state() -> PlayerState | None:
        """The playing track of Spotify, else of Music, or None."""

    @staticmethod
    def get_current_state_detailed() -> PlayerReading:
        """
        As get_current_state(), with the reason when osascript could not be run or answered nothing usable: None in the reading's state then means that the players could not be asked, not that nothing is playing.
        """

    @staticmethod
    def play_pause(player_name: str = 'Spotify') -> None:
        """
        Play or pause Music when the name contains "Music", else Spotify. Raises when osascript cannot be run or takes over 2 s.
        """

    @staticmethod
    def next_track(player_name: str = 'Spotify') -> None:
        """Skip to the next track (the player chosen as for play_pause)."""

    @staticmethod
    def previous_track(player_name: str = 'Spotify') -> None:
        """Back to the previous track (the player chosen as for play_pause)."""

    @staticmethod
    def seek(position_seconds: float, player_name: str = 'Spotify') -> None:
        """
        Move the player to position_seconds in the current track. The position is sent as given; keeping it within the track is the player's own rule (the simulated player clamps it, as src.mpris_player does).
        """

    APPLESCRIPT_QUERY: str = ...
