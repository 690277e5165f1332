"""The simulated music player: a small JSON state file and the rules that move it on.

The state file holds the queue, the current track, whether it plays, the position at a given
wall-clock time, and `received`: every transport command obeyed through osascript, oldest first,
as [application, command, position or None]. The position moves in real time (times `speed`)
while playing, and at the end of a track the next one starts (the queue repeats). The fake
`osascript` (fakes/player_osascript.py) reads and changes the state; every change happens under a
file lock, so that the host's poll and its transport commands, each in its own child process,
never see half a state.

`install()` writes the state file and the fake `osascript` into a folder and returns that folder,
to be put first on PATH.
"""
import contextlib
import fcntl
import json
import os
import stat
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STATE_NAME = "player-state.json"


def new_state(tracks, player="Spotify", index=0, position=0.0, playing=True, speed=1.0,
              now=None):
    """A fresh state for a queue of `host.catalog.Track` (or dicts with the same keys)."""
    queue = []
    for track in tracks:
        get = track.get if isinstance(track, dict) else lambda name, t=track: getattr(t, name)
        queue.append({"track": get("track"), "artist": get("artist"), "album": get("album"),
                      "duration": float(get("duration"))})
    if not queue:
        raise ValueError("the simulated player needs at least one track")
    return {"player": player, "queue": queue, "index": index % len(queue),
            "position": float(position), "playing": bool(playing), "speed": float(speed),
            "clock": time.time() if now is None else now, "received": []}


def settle(state, now=None):
    """Bring the state to `now`: move the position on, and the track at its end. In place."""
    now = time.time() if now is None else now
    if state["playing"]:
        state["position"] += max(0.0, now - state["clock"]) * state["speed"]
        queue = state["queue"]
        # A zero-length track would never end; treat it as one second long.
        while state["position"] >= max(queue[state["index"]]["duration"], 1.0):
            state["position"] -= max(queue[state["index"]]["duration"], 1.0)
            state["index"] = (state["index"] + 1) % len(queue)
    state["clock"] = now
    return state


def current(state):
    """The settled state's current track (a dict)."""
    return state["queue"][state["index"]]


# --- transport, as the players obey the command lines -------------------------------------------

def play_pause(state):
    state["playing"] = not state["playing"]


def next_track(state):
    state["index"] = (state["index"] + 1) % len(state["queue"])
    state["position"] = 0.0


def previous_track(state):
    state["index"] = (state["index"] - 1) % len(state["queue"])
    state["position"] = 0.0


def set_position(state, seconds):
    """Seek; the players clamp a position outside the track to its ends."""
    duration = current(state)["duration"]
    state["position"] = min(max(0.0, seconds), max(0.0, duration - 0.001))


# --- the state file ----------------------------------------------------------------------------

@contextlib.contextmanager
def locked_state(path):
    """Read, settle and yield the state under the lock; write it back when the block ends."""
    with open(path + ".lock", "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(path, encoding="utf-8") as handle:
                state = json.load(handle)
            settle(state)
            yield state
            write_state(path, state)
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def write_state(path, state):
    """Replace the state file in one step (a reader never sees a half-written file)."""
    temporary = f"{path}.{os.getpid()}.tmp"
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump(state, handle, ensure_ascii=False)
    os.replace(temporary, path)


def read_state(path):
    """The settled state, without changing the file."""
    with open(path + ".lock", "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_SH)
        try:
            with open(path, encoding="utf-8") as handle:
                return settle(json.load(handle))
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


_WRAPPER = """#!{python} -S
# The simulated player's osascript (see fakes/player_osascript.py).
import sys
sys.path.insert(0, {root!r})
from fakes.player_osascript import main
sys.exit(main(sys.argv[1:], {state!r}))
"""


def install(folder, state):
    """Write `state` and an executable `osascript` into `folder`; returns the folder."""
    os.makedirs(folder, exist_ok=True)
    state_path = os.path.join(folder, STATE_NAME)
    write_state(state_path, state)
    script = os.path.join(folder, "osascript")
    with open(script, "w", encoding="utf-8") as handle:
        handle.write(_WRAPPER.format(python=sys.executable, root=ROOT, state=state_path))
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return folder
