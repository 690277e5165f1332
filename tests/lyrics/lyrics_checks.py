"""What the lyrics tests check with: a callback that records its calls, one that raises, lines as
pairs, and a wait for a worker's report on stderr."""
import threading

WAIT_LIMIT = 60.0  # a hang guard for workers, not a speed check


class Calls:
    """A callback that records what each call received."""

    def __init__(self):
        self.received = []
        self._cond = threading.Condition()

    def __call__(self, *args):
        with self._cond:
            self.received.append(args[0] if len(args) == 1 else args)
            self._cond.notify_all()

    def wait(self, count=1):
        with self._cond:
            assert self._cond.wait_for(lambda: len(self.received) >= count, WAIT_LIMIT), \
                f"only {len(self.received)} of {count} callbacks came"
            return list(self.received)


def lines_of(lines):
    """LyricLine objects as (time, text) pairs, for comparing."""
    return [(line.time, line.text) for line in lines]


def wait_for_report(capsys, text):
    """Waits until a worker has reported `text` on stderr; returns all of stderr."""
    done = threading.Event()
    seen = ""
    for _ in range(int(WAIT_LIMIT * 20)):
        seen += capsys.readouterr().err
        if text in seen:
            return seen
        done.wait(0.05)
    raise AssertionError(f"no report of {text!r} on stderr; got {seen!r}")


def raising_callback(result):
    raise ValueError("callback trouble")
