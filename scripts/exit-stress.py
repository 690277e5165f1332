"""Many host processes in a row that exit while their requests are being answered.

Each process starts 20 lyrics fetches, 20 translations and 5 asynchronous Spotify queries
against local stand-ins answering after 2 s, 0.3 s, 0.05 s or at once, then ends by sys.exit(0),
by falling off the end of its script, or by forking a child that makes requests of its own and
ends by sys.exit(0), in turn (tests/runtime/exit_race.py). Every process must end with status 0 and
nothing on stderr, and no child process (the fake osascript) may outlive its host. Exit status
0 when all did.

    .venv/bin/python scripts/exit-stress.py --runs 1000 --parallel 4
    .venv/bin/python scripts/exit-stress.py --runs 1000 --endings fork   # forking hosts only

A process still running after 120 s counts as hung (a failure) and is killed.
"""
import argparse
import collections
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "tests", "runtime")]
from exit_race import ENDINGS, ExitRace, children_left, runs  # noqa: E402
from fakes.certificates import make_test_certificates  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--parallel", type=int, default=4, help="processes at a time")
    parser.add_argument("--first-seed", type=int, default=0)
    parser.add_argument("--plain-http", action="store_true", help="no HTTPS for the lyrics")
    parser.add_argument("--endings", nargs="+", choices=ENDINGS, default=list(ENDINGS),
                        help="how the processes end, in turn")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="exit-stress-") as workdir:
        certificates = None
        if not args.plain_http:  # None as well when the openssl tool is missing
            os.makedirs(os.path.join(workdir, "certs"))
            certificates = make_test_certificates(os.path.join(workdir, "certs"))
        race = ExitRace(workdir, certificates)
        outcomes = collections.Counter()
        failures = []
        started = time.monotonic()
        try:
            with concurrent.futures.ThreadPoolExecutor(args.parallel) as pool:
                jobs = {pool.submit(race.run, seed, ending): (seed, ending)
                        for seed, ending in runs(args.runs, args.first_seed, args.endings)}
                for job in concurrent.futures.as_completed(jobs):
                    seed, ending = jobs[job]
                    try:
                        result = job.result()
                    except subprocess.TimeoutExpired as hung:
                        result = subprocess.CompletedProcess(hung.cmd, "hung", "",
                                                             f"hung for {hung.timeout:.0f} s")
                    clean = result.returncode == 0 and result.stderr == ""
                    outcomes[(ending, "clean" if clean else "FAILED")] += 1
                    if not clean:
                        failures.append((seed, ending, result.returncode, result.stderr))
            left = children_left(race.osascript)
        finally:
            race.close()

    print(f"{args.runs} processes in {time.monotonic() - started:.0f} s, "
          f"lyrics over {'HTTPS' if certificates else 'plain HTTP'}:")
    for (ending, verdict), count in sorted(outcomes.items()):
        print(f"  {ending:14} {verdict:7} {count}")
    print(f"  children left behind: {len(left)}")
    for seed, ending, status, stderr in failures[:20]:
        print(f"\nseed {seed} ({ending}): status {status}\n{stderr[-2000:]}")
    return 1 if failures or left else 0


if __name__ == "__main__":
    sys.exit(main())
