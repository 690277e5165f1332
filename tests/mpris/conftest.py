"""Fixtures of the MPRIS tests: a private dbus-daemon per test, named on
DBUS_SESSION_BUS_ADDRESS, and scripted players on it (fakes.mpris), served by one asyncio loop."""
import pytest

from fakes.private_bus import PrivateBus

# The players need dbus-fast, which only Linux machines have (the tests skip themselves elsewhere).


@pytest.fixture(scope="module")
def loop():
    from fakes.mpris import Loop

    running = Loop()
    yield running
    running.close()


@pytest.fixture
def bus(monkeypatch):
    private = PrivateBus()
    monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", private.address)
    yield private
    private.close()


@pytest.fixture
def players(loop, bus):
    """players(name, **options) puts a fake player on the test's bus."""
    from fakes.mpris import FakePlayer

    made = []

    def make(name, **options):
        made.append(FakePlayer(loop, bus.address, name, **options))
        return made[-1]

    yield make
    for player in made:
        player.close()
