"""Fixtures of the player-bridge tests: the scripted osascript (answers as the test says) and the
simulated player behind its own osascript (answers and obeys as the real players do), each first
on PATH."""
import os

import pytest

from fakes import simulated_player
from fakes.osascript import ScriptedOsascript
from fakes.programs import first_on_path

TRACKS = [{"track": "Song", "artist": "Artist", "album": "Album", "duration": 200.0},
          {"track": "Next Song", "artist": "Other", "album": "Second", "duration": 150.0}]


@pytest.fixture
def osascript(tmp_path, monkeypatch):
    fake = ScriptedOsascript.first_on_path(tmp_path, monkeypatch)
    yield fake
    fake.kill_leftovers()


class SimulatedPlayer:
    """A frozen (speed 0) simulated player; `state()` reads what it holds now."""

    def __init__(self, folder, label, playing):
        simulated_player.install(folder, simulated_player.new_state(
            TRACKS, label, position=12.5, playing=playing, speed=0.0))
        self.folder = folder
        self.state_path = os.path.join(folder, simulated_player.STATE_NAME)

    def state(self):
        return simulated_player.read_state(self.state_path)

    def received(self):
        """The transport commands it obeyed: [application, command, position or None]."""
        return self.state()["received"]


@pytest.fixture
def simulated(tmp_path, monkeypatch):
    """simulated(label="Spotify", playing=True) puts a simulated player first on PATH."""
    def make(label="Spotify", playing=True):
        player = SimulatedPlayer(str(tmp_path / "player"), label, playing)
        first_on_path(player.folder, monkeypatch)
        return player

    return make
