"""`ScriptedOsascript`: a fake `osascript` that answers as the test told it, for the tests of
the player bridge, the Spotify probe and the child-process runner. (The fake that speaks for a
simulated player is fakes/player_osascript.py.)

Placed first on PATH, it records each call (arguments, process id, open descriptors) in
calls.jsonl beside itself, then answers as told: bytes on stderr and stdout, an optional wait for
a "go" file, a pause, an exit status.
"""
import json
import os
import signal
import sys
import time

from fakes.programs import first_on_path, read_jsonl, write_program

FAKE_PROGRAM = r'''#!{python} -S
import json, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
fds = sorted(int(fd) for fd in os.listdir("/proc/self/fd"))
with open(os.path.join(here, "answer.json")) as f:
    answer = json.load(f)
# One write to an append-only descriptor: a run killed at any moment leaves its line whole or not
# at all, never half of it.
log = os.open(os.path.join(here, "calls.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
os.write(log, (json.dumps({"argv": sys.argv[1:], "pid": os.getpid(), "fds": fds}) + "\n").encode())
os.close(log)
if answer["wait_for_go"]:
    go = os.path.join(here, "go")
    for _ in range(300):
        if os.path.exists(go):
            break
        time.sleep(0.01)
    else:
        sys.exit(3)
sys.stderr.buffer.write(bytes.fromhex(answer["stderr"]))
sys.stderr.flush()
sys.stdout.buffer.write(bytes.fromhex(answer["stdout"]))
sys.stdout.flush()
if answer["close_output"]:
    os.close(1)
    os.close(2)
time.sleep(answer["sleep"])
sys.exit(answer["exit_status"])
'''


class ScriptedOsascript:
    def __init__(self, bin_dir):
        self.bin_dir = str(bin_dir)
        os.makedirs(self.bin_dir, exist_ok=True)
        self.install(FAKE_PROGRAM.replace("{python}", sys.executable))
        self.answer()

    @classmethod
    def first_on_path(cls, tmp_path, monkeypatch, name="bin"):
        fake = cls(tmp_path / name)
        first_on_path(fake.bin_dir, monkeypatch)
        return fake

    def install(self, program_text, mode=0o755):
        """Replaces the fake program itself (for tests that need another kind of child)."""
        path = write_program(os.path.join(self.bin_dir, "osascript"), program_text)
        os.chmod(path, mode)

    def answer(self, stdout=b"", *, stderr=b"", exit_status=0, sleep=0.0, wait_for_go=False,
               close_output=False):
        if isinstance(stdout, str):
            stdout = stdout.encode()
        with open(os.path.join(self.bin_dir, "answer.json"), "w") as f:
            json.dump({"stdout": stdout.hex(), "stderr": stderr.hex(),
                       "exit_status": exit_status, "sleep": sleep, "wait_for_go": wait_for_go,
                       "close_output": close_output}, f)

    def go(self):
        open(os.path.join(self.bin_dir, "go"), "w").close()

    def calls(self):
        """Each run so far: {"argv", "pid", "fds"}."""
        return read_jsonl(os.path.join(self.bin_dir, "calls.jsonl"))

    def argvs(self):
        return [call["argv"] for call in self.calls()]

    def wait_for_calls(self, count, limit=30.0):
        """Waits until `count` calls have started (a hang guard, not a speed check)."""
        end = time.monotonic() + limit
        while len(self.calls()) < count:
            assert time.monotonic() < end, "the fake osascript was not started"
            time.sleep(0.01)
        return self.calls()

    def still_running(self):
        """The pids of this fake's runs that still exist as this fake (a pid the system has
        given to another process since does not count)."""
        running = []
        for call in self.calls():
            try:
                with open(f"/proc/{call['pid']}/cmdline", "rb") as f:
                    if self.bin_dir.encode() in f.read():
                        running.append(call["pid"])
            except (FileNotFoundError, ProcessLookupError, PermissionError):
                pass
        return running

    def kill_leftovers(self):
        """Ends fakes that outlived their caller (only while the pid is still a fake)."""
        for pid in self.still_running():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def process_gone(pid):
    """True once the process no longer exists, not even as a zombie awaiting its parent."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def no_child_left():
    """True when this process has no child at all, running or zombie."""
    try:
        os.waitpid(-1, os.WNOHANG)
    except ChildProcessError:
        return True
    return False
