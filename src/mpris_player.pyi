"""
Bridge to the Linux music players that publish themselves on D-Bus (MPRIS).
"""

from collections.abc import Callable


from .player_control import PlayerReading as PlayerReading, PlayerState as PlayerState

class MprisPlayerManager:
    """The music players of the D-Bus session bus (MPRIS)."""

    def __init__(self) -> None: ...

    @staticmethod
    def get_current_state() -> PlayerState | None:
        """
        The first playing player's PlayerState (Spotify first, then the others in bus-name order), or None.
        """

    @staticmethod
    def get_current_state_detailed() -> PlayerReading:
        """
        As get_current_state(), with the reason when the session bus could not be asked (no address, nothing to connect to, no answer in time): None in the reading's state then means that the players could not be asked, not that nothing is playing.
        """

    @staticmethod
    def list_players() -> list[tuple[str, str, str]]:
        """(identity, bus name, status) of every player that answers."""

    @staticmethod
    def play_pause(player_name: str = 'Spotify') -> None:
        """
        PlayPause of the player whose Identity (or bus name, or its last part) is player_name; a playing one first among several. Raises ConnectionError without a session bus, LookupError when no player has that name, TimeoutError when the bus or the player stays silent for 2 s.
        """

    @staticmethod
    def next_track(player_name: str = 'Spotify') -> None:
        """
        Next of the player whose Identity (or bus name, or its last part) is player_name; a playing one first among several. Raises ConnectionError without a session bus, LookupError when no player has that name, TimeoutError when the bus or the player stays silent for 2 s.
        """

    @staticmethod
    def previous_track(player_name: str = 'Spotify') -> None:
        """
        Previous of the player whose Identity (or bus name, or its last part) is player_name; a playing one first among several. Raises ConnectionError without a session bus, LookupError when no player has that name, TimeoutError when the bus or the player stays silent for 2 s.
        """

    @staticmethod
    def seek(position_seconds: float, player_name: str = 'Spotify') -> None:
        """
        A seek to position_seconds, kept within the track (from its start to its last millisecond), as players differ beyond it, of the player whose Identity (or bus name, or its last part) is player_name; a playing one first among several. Raises ConnectionError without a session bus, LookupError when no player has that name, TimeoutError when the bus or the player stays silent for 2 s. A position that is not finite is ignored.
        """

    @staticmethod
    def watch(callback: Callable[[PlayerState | None], object]) -> MprisWatch:
        """
        Follows the players on a background thread: callback(state or None) now and on each change. Returns a handle whose stop() ends it.
        """

class MprisWatch:
    """A running MprisPlayerManager.watch()."""

    def stop(self) -> None:
        """Ends the watch; no callback starts after it returns."""

    @property
    def active(self) -> bool:
        """Whether the watch's thread still runs."""

def position_at(state: PlayerState, monotonic_time: float | None = None) -> float:
    """
    The position `state` stands for at `monotonic_time` (time.monotonic(); now by default), extrapolated from its moment of reading while playing.
    """
