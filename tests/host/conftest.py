"""Fixtures of the demo host's tests: its local services, and the engine's player bridge talking
to a frozen simulated player."""
import os

import pytest

from fakes import simulated_player
from fakes.programs import first_on_path
from host import catalog
from host.substitute import SubstituteServices


@pytest.fixture(scope="module")
def services():
    running = SubstituteServices().start()
    yield running
    running.stop()


@pytest.fixture
def player(tmp_path, monkeypatch):
    """The engine's player bridge talking to a frozen simulated player (speed 0)."""
    tracks, _ = catalog.load_playlist()
    folder = simulated_player.install(str(tmp_path / "player"), simulated_player.new_state(
        tracks, "Spotify", position=12.5, speed=0.0))
    first_on_path(folder, monkeypatch)
    from src.player_control import PlayerManager

    return PlayerManager, os.path.join(folder, simulated_player.STATE_NAME)
