"""`FakeCurl`: an executable named `curl` in a directory of its own, to be put first on PATH. It
records its arguments and answers with what the test configured (output, exit status, delay), or
fetches the URL itself like `curl -s` does (the body whatever the status). Given `-w FORMAT`, it
writes FORMAT after the body with `%{http_code}` replaced by the status, as curl does."""
import base64
import json
import os
import sys

from fakes.programs import read_jsonl, write_program

_FAKE_CURL = r'''#!{python}
# A stand-in for curl: records its arguments, then answers as configured in config.json.
import base64, json, os, sys, time, urllib.error, urllib.request
here = os.path.dirname(os.path.abspath(__file__))
log = os.open(os.path.join(here, "calls.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
os.write(log, (json.dumps(sys.argv[1:]) + "\n").encode())  # one write: a killed run leaves no half line
os.close(log)
with open(os.path.join(here, "config.json")) as f:
    config = json.load(f)
time.sleep(config["sleep"])
args = sys.argv[1:]
write_out = args[args.index("-w") + 1] if "-w" in args[:-1] else None
if config["fetch"]:
    headers = {{}}
    for i, arg in enumerate(args[:-1]):
        if arg == "-H":
            name, _, value = args[i + 1].partition(": ")
            headers[name] = value
    try:
        answer = urllib.request.urlopen(urllib.request.Request(args[-1], headers=headers),
                                        timeout=30)
        body, status = answer.read(), answer.status
    except urllib.error.HTTPError as e:
        body, status = e.read(), e.code
    except Exception:
        sys.exit(7)
    sys.stdout.buffer.write(body)
    if write_out is not None:
        sys.stdout.buffer.write(write_out.replace("%{{http_code}}", str(status)).encode())
    sys.exit(0)
sys.stdout.buffer.write(base64.b64decode(config["stdout"]))
if write_out is not None and config["exit_status"] == 0:
    sys.stdout.buffer.write(write_out.replace("%{{http_code}}", str(config["status"])).encode())
sys.stderr.buffer.write(base64.b64decode(config["stderr"]))
sys.exit(config["exit_status"])
'''


class FakeCurl:
    """An executable `curl` in `directory`; put `directory` first on PATH to use it.

    By default it prints nothing and exits with status 6 (curl's "could not resolve host"), so
    that the curl stage fails unless a test configures it."""

    def __init__(self, directory):
        self.directory = str(directory)
        os.makedirs(self.directory, exist_ok=True)
        self.path = write_program(os.path.join(self.directory, "curl"),
                                  _FAKE_CURL.format(python=sys.executable))
        self.configure(exit_status=6)

    def configure(self, stdout=b"", stderr=b"", exit_status=0, sleep=0.0, fetch=False,
                  status=200):
        """What the next runs do. `stdout` may be bytes or a value to print as JSON, `status` the
        HTTP status `-w` reports after it; with `fetch` the fake GETs the URL itself and prints
        the body as `curl -s` does."""
        if not isinstance(stdout, bytes):
            stdout = json.dumps(stdout).encode()
        config = {"stdout": base64.b64encode(stdout).decode(),
                  "stderr": base64.b64encode(stderr).decode(),
                  "exit_status": exit_status, "sleep": sleep, "fetch": fetch, "status": status}
        with open(os.path.join(self.directory, "config.json"), "w") as f:
            json.dump(config, f)

    @property
    def calls(self):
        """The argument lists (without the program name) of every run so far."""
        return read_jsonl(os.path.join(self.directory, "calls.jsonl"))


