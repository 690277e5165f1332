"""
Bridge to the Linux music players that publish themselves on D-Bus (MPRIS).
"""

from collections.abc import Callable


class MprisPlayerManager:
    """The music players of the D-Bus session bus (MPRIS)."""

    def __init__(self) -> None: ...

    @staticmethod
    def get_current_state() -> object:
        """
        The first playing player's PlayerState (Spotify first, then the others in bus-name order), or None.
        """

    @staticmethod
    def list_players() -> list:
        """(identity, bus name, status) of every player that answers."""

    @staticmethod
    def play_pause(player_name: str = 'Spotify') -> None: ...

    @staticmethod
    def next_track(player_name: str = 'Spotify') -> None: ...

    @staticmethod
    def previous_track(player_name: str = 'Spotify') -> None: ...

    @staticmethod
    def seek(position_seconds: float, player_name: str = 'Spotify') -> None: ...

    @staticmethod
    def watch(callback: Callable) -> MprisWatch:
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

def position_at(state: object, monotonic_time: float | None = None) -> float:
    """
    The position `state` stands for at `monotonic_time` (time.monotonic(); now by default), extrapolated from its moment of reading while playing.
    """
