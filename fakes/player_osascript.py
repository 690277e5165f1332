"""A stand-in for `osascript` that speaks for the simulated player (fakes/simulated_player.py).

It understands exactly what the engine sends:
- the player bridge's query script (the one asking Spotify first, then Music): it answers
  "track|||artist|||album|||position|||duration|||playing|||Spotify" (or "Apple Music") while the
  simulated player plays, and "none" while it is paused;
- the Spotify probe's script (the one asking System Events first): "NOT_RUNNING" unless the
  simulated player is Spotify, else six fields with the duration in milliseconds and the state
  word "playing" or "paused";
- the transport command lines `tell application "APP" to playpause | next track |
  previous track | set player position to N`.
Each command obeyed is added to the state's `received` log. A command for the other application
fails as osascript does when that application is not running, a position that is not an
AppleScript number (`inf`, `nan`) as an undefined variable does; anything else is refused with an
error, exit status 1.
"""
import re
import sys

from fakes import simulated_player

_COMMAND_RE = re.compile(
    r'^tell application "(?P<app>[^"]+)" to '
    r'(?P<verb>playpause|next track|previous track|set player position to (?P<pos>\S+))$')

# A number as AppleScript reads it in a script: digits, a fraction, an exponent.
_NUMBER_RE = re.compile(r"^-?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$")

# The application name under which each player label is addressed.
_APPLICATION = {"Spotify": "Spotify", "Apple Music": "Music"}


def _number(value):
    """A number as AppleScript's `as string` writes it: no exponent for our ranges."""
    text = f"{value:.3f}".rstrip("0")
    return text + "0" if text.endswith(".") else text


def _unified_query(state):
    if not state["playing"]:
        return "none"
    track = simulated_player.current(state)
    return "|||".join((track["track"], track["artist"], track["album"],
                       _number(state["position"]), _number(track["duration"]), "playing",
                       state["player"]))


def _spotify_probe(state):
    if state["player"] != "Spotify":
        return "NOT_RUNNING"
    track = simulated_player.current(state)
    return "|||".join((track["track"], track["artist"], track["album"],
                       _number(state["position"]), str(round(track["duration"] * 1000)),
                       "playing" if state["playing"] else "paused"))


def _command(state, match):
    verb, position = match.group("verb"), None
    if verb == "playpause":
        simulated_player.play_pause(state)
    elif verb == "next track":
        simulated_player.next_track(state)
    elif verb == "previous track":
        simulated_player.previous_track(state)
    else:
        verb, position = "set player position", float(match.group("pos"))
        simulated_player.set_position(state, position)
    state["received"].append([match.group("app"), verb, position])


def main(argv, state_path):
    """Run one osascript call; returns its exit status."""
    scripts = [argv[i + 1] for i, arg in enumerate(argv[:-1]) if arg == "-e"]
    if not scripts:
        print("usage: osascript -e statement", file=sys.stderr)
        return 1
    script = "\n".join(scripts)
    try:
        if 'tell application "System Events"' in script and 'exists process "Spotify"' in script:
            print(_spotify_probe(simulated_player.read_state(state_path)))
            return 0
        if 'if application "Spotify" is running then' in script and 'return "none"' in script:
            print(_unified_query(simulated_player.read_state(state_path)))
            return 0
        match = _COMMAND_RE.match(script.strip())
        if match is None:
            print("0:0: execution error: the simulated player does not understand this script."
                  " (-2741)", file=sys.stderr)
            return 1
        with simulated_player.locked_state(state_path) as state:
            if _APPLICATION.get(state["player"]) != match.group("app"):
                print(f'execution error: {match.group("app")} got an error: '
                      "Application isn't running. (-600)", file=sys.stderr)
                return 1
            position = match.group("pos")
            if position is not None and not _NUMBER_RE.match(position):
                print(f"execution error: The variable {position.lstrip('-')} is not defined."
                      " (-2753)", file=sys.stderr)
                return 1
            _command(state, match)
        return 0
    except OSError as error:
        print(f"execution error: the simulated player's state is unreadable: {error}",
              file=sys.stderr)
        return 1
