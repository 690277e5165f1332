"""A host process ends cleanly (status 0, nothing on stderr) while its lyrics fetches,
translations and Spotify queries are being answered, whichever way it ends."""
import concurrent.futures

import pytest

from exit_race import ExitRace, runs
from web_fakes import make_test_certificates


@pytest.fixture(scope="module")
def race(tmp_path_factory):
    certificates = make_test_certificates(tmp_path_factory.mktemp("certs"))  # None: plain http
    stand_ins = ExitRace(tmp_path_factory.mktemp("exit_race"), certificates)
    yield stand_ins
    stand_ins.close()


def test_exits_racing_the_answers_are_clean(race):
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        done = list(pool.map(lambda run: (run, race.run(*run)), runs(24)))
    failed = [(seed, ending, result.returncode, result.stderr)
              for (seed, ending), result in done if result.returncode != 0 or result.stderr]
    assert failed == []
    assert all(result.stdout == "started\n" for _, result in done)
