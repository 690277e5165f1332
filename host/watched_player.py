"""The MPRIS bridge as the host's player: followed by its watch, not asked on every tick.

`MprisPlayerManager.watch` hands over a state whenever a player says something changed; each
poll of the host then takes the last one and moves its position on with `position_at`, without
a bus call. Now and then (every RESYNC seconds, and right after a transport command) it asks the
bus all the same, for players that change without saying so. The transport commands are the
bridge's own. The watch's callback runs on its thread and only stores the state.
"""
import threading
import time

RESYNC = 2.0  # seconds between two full queries


class WatchedPlayer:
    def __init__(self, mpris_player, clock=time.monotonic):
        self.manager = mpris_player.MprisPlayerManager
        self.position_at = mpris_player.position_at
        self.PlayerState = mpris_player.PlayerState
        self.PlayerReading = mpris_player.PlayerReading
        self.clock = clock
        self._lock = threading.Lock()
        self._state = None
        self._deliveries = 0  # counts the watch's hand-overs
        self._asked_at = None  # when the bus was last asked directly
        self._problem = ""  # why the bus could not be asked at the last full query
        self._watch = self.manager.watch(self._delivered)

    def _delivered(self, state):  # on the watch's thread
        with self._lock:
            self._state = state
            self._deliveries += 1

    def get_current_state(self):
        """The last state told or read, its position carried on to now; None while nothing
        plays."""
        return self.get_current_state_detailed().state

    def get_current_state_detailed(self):
        """As get_current_state(), as a PlayerReading whose problem is that of the last full
        query ("" when the bus answered)."""
        now = self.clock()
        if self._asked_at is None or now - self._asked_at >= RESYNC:
            self._asked_at = now
            with self._lock:
                before = self._deliveries
            reading = self.manager.get_current_state_detailed()
            asked, self._problem = reading.state, reading.problem
            with self._lock:
                if self._deliveries == before:  # else the watch told something newer meanwhile
                    self._state = asked
        with self._lock:
            state = self._state
        if state is not None:
            state = self.PlayerState(state.player_name, state.track_name, state.artist_name,
                                     state.album_name, self.position_at(state, now),
                                     state.duration, state.is_playing)
        return self.PlayerReading(state, self._problem)

    # The transport commands; the next poll asks the bus, so their effect shows at once.

    def play_pause(self, player_name="Spotify"):
        self.manager.play_pause(player_name)
        self._asked_at = None

    def next_track(self, player_name="Spotify"):
        self.manager.next_track(player_name)
        self._asked_at = None

    def previous_track(self, player_name="Spotify"):
        self.manager.previous_track(player_name)
        self._asked_at = None

    def seek(self, position_seconds, player_name="Spotify"):
        self.manager.seek(position_seconds, player_name)
        self._asked_at = None

    def close(self):
        self._watch.stop()
        with self._lock:
            self._state = None
