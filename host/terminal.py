"""The terminal side of the demo host: reading keys, and the two ways of showing what happens.

- `LiveScreen` redraws a small screen (the "overlay": current line, its translation, the next
  line) in the colours of the chosen theme, the words of the current line already sung in the
  theme's accent colour, each voice of a duet in a colour of its own, background vocals dimmed
  in parentheses, a rest during a pause, with a spinner while lyrics are fetched and the key
  legend at the bottom.
- `LogView` prints one plain line per event, for pipes, logs and the non-interactive mode.
"""
import os
import select
import shutil
import sys
import termios
import tty

SPINNER = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏"

LEGEND = (
    ("l", "overlay"), ("d", "drawer"), ("←/→", "sync +/− 0.5 s"), ("t", "theme"),
    ("space", "play/pause"), ("n/p", "next/previous"), (",/.", "seek −/+ 5 s"),
    ("g", "next line (drawer double-click)"), ("0", "forget the song's sync"),
    ("x", "break/mend services"), ("q", "quit"),
)

# The voices of a duet, in the order they first sing.
VOICE_COLOURS = ((1.0, 0.62, 0.35), (0.45, 0.85, 0.65), (0.85, 0.55, 1.0), (1.0, 0.85, 0.35))


def background_text(background):
    """Background vocals as shown: in parentheses (once)."""
    if background.startswith("(") and background.endswith(")"):
        return background
    return f"({background})"


def offset_text(host):
    """The sync offsets in use, and their total ("" when there are none)."""
    parts = [f"{name} {value:+.1f} s" for name, value in (
        ("file offset", host.file_offset), ("sync", host.sync_offset),
        ("device delay", -host.device_delay)) if value]
    return " · ".join(parts) + f" = total {host.total_offset:+.2f} s" if parts else ""


def clock_text(seconds):
    """m:ss of a position in seconds ("-:--" when unknown)."""
    if seconds is None:
        return "-:--"
    seconds = max(0, int(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


# --- keys --------------------------------------------------------------------------------------

_ESCAPES = {"\x1b[A": "UP", "\x1b[B": "DOWN", "\x1b[C": "RIGHT", "\x1b[D": "LEFT",
            "\x1bOA": "UP", "\x1bOB": "DOWN", "\x1bOC": "RIGHT", "\x1bOD": "LEFT"}


def split_keys(text):
    """Key names of what the terminal sent: arrows by name, other keys as their character."""
    keys, i = [], 0
    while i < len(text):
        for sequence, name in _ESCAPES.items():
            if text.startswith(sequence, i):
                keys.append(name)
                i += len(sequence)
                break
        else:
            keys.append(text[i])
            i += 1
    return keys


class TerminalKeys:
    """Single key presses from a terminal, without echo; Ctrl-C still interrupts."""

    def __init__(self, stream=None):
        self.stream = stream or sys.stdin
        self.fd = self.stream.fileno()
        self._saved = None

    def __enter__(self):
        self._saved = termios.tcgetattr(self.fd)
        tty.setcbreak(self.fd)
        return self

    def __exit__(self, *exc):
        if self._saved is not None:
            termios.tcsetattr(self.fd, termios.TCSADRAIN, self._saved)
            self._saved = None

    def read(self, timeout):
        """The keys pressed within `timeout` seconds (an empty list when none)."""
        ready, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        if not ready:
            return []
        data = os.read(self.fd, 64)
        if not data:  # the terminal went away
            return ["q"]
        return split_keys(data.decode("utf-8", "replace"))


# --- colours -----------------------------------------------------------------------------------

def color_rgb(color, default=(1.0, 1.0, 1.0)):
    """(red, green, blue) of an NSColor in any colour space."""
    try:
        return (color.redComponent(), color.greenComponent(), color.blueComponent())
    except Exception:  # a grey colour answers whiteComponent only, as on the platform
        try:
            white = color.whiteComponent()
            return (white, white, white)
        except Exception:
            return default


def _byte(value):
    return max(0, min(255, round(value * 255)))


def fg(rgb):
    return "\x1b[38;2;{};{};{}m".format(*(_byte(c) for c in rgb))


def bg(rgb):
    return "\x1b[48;2;{};{};{}m".format(*(_byte(c) for c in rgb))


BOLD, DIM, ITALIC, RESET = "\x1b[1m", "\x1b[2m", "\x1b[3m", "\x1b[0m"

# Terminal backgrounds standing in for the themes' blur materials.
_LIGHT_MATERIALS = {1, 8}  # Light, MediumLight
_LIGHT_BACKGROUND, _DARK_BACKGROUND = (0.92, 0.92, 0.94), (0.10, 0.10, 0.12)


def fit(text, width):
    """`text` cut or padded to exactly `width` columns."""
    if len(text) > width:
        return text[:max(0, width - 1)] + "…"
    return text + " " * (width - len(text))


# --- the live screen ---------------------------------------------------------------------------

class LiveScreen:
    """Redraws the whole screen from the host's state (alternate screen, hidden cursor)."""

    def __init__(self, out=None, color=True):
        self.out = out or sys.stdout
        self.color = color and "NO_COLOR" not in os.environ
        self.frame = 0

    def __enter__(self):
        self.out.write("\x1b[?1049h\x1b[?25l\x1b[2J")
        self.out.flush()
        return self

    def __exit__(self, *exc):
        self.out.write("\x1b[?25h\x1b[?1049l")
        self.out.flush()

    def event(self, host, name, fields):
        """Events show up through the state; the screen keeps no log."""

    def _c(self, code):
        return code if self.color else ""

    def render(self, host):
        self.frame += 1
        width = max(40, shutil.get_terminal_size((80, 24)).columns)
        box = min(width - 4, 78)
        rows = [f" {BOLD}Tunelo{RESET} · {host.world.title}",
                f" {DIM}{fit(host.world.detail, width - 2)}{RESET}", ""]
        rows += self._track_rows(host, box)
        rows.append("")
        rows += self._overlay_rows(host, box) if host.overlay_visible else [
            f"   {DIM}(overlay hidden: press l, or ⌥⌘L in another application){RESET}"]
        rows.append("   " + DIM + fit(host.status_line(), width - 4) + RESET)
        rows.append("")
        rows += self._legend_rows(width)
        if host.note:
            rows.append(f" {self._c(BOLD)}›{RESET} {host.note}")
        if not self.color:
            rows = [_strip_ansi(r) for r in rows]
        self.out.write("\x1b[H" + "".join(r + "\x1b[K\n" for r in rows) + "\x1b[J")
        self.out.flush()

    def _track_rows(self, host, box):
        state, mark = host.state, "▶"
        if state is None and host.last_state is not None:
            state, mark = host.last_state, "⏸"  # the players answered: none of them plays
        if state is None:
            return [" ♪ " + (f"Cannot reach the player: {host.player_problem}"
                             if host.player_problem else "Nothing is playing."),
                    "   " + host.world.start_hint]
        title = fit(f"♪ {state.display_info}", box - 14) + f" {state.player_name:>12}"
        done = 0.0 if state.duration <= 0 else min(1.0, state.player_position / state.duration)
        bar_width = max(10, box - 30)
        filled = round(done * bar_width)
        bar = "━" * filled + "─" * (bar_width - filled)
        sync = offset_text(host)
        return [" " + BOLD + title + RESET,
                f"   {mark} {clock_text(state.player_position)} {bar} "
                f"{clock_text(state.duration)}   {sync}"]

    def _overlay_rows(self, host, box):
        theme = host.current_theme()
        light = getattr(theme, "material", None) in _LIGHT_MATERIALS if theme else False
        back_rgb = _LIGHT_BACKGROUND if light else _DARK_BACKGROUND
        back = bg(back_rgb)
        text_rgb = color_rgb(theme.text_color) if theme else (1.0, 1.0, 1.0)
        next_rgb = color_rgb(theme.next_text_color) if theme else (0.6, 0.8, 1.0)
        accent_rgb = color_rgb(theme.accent_color) if theme else (0.3, 0.75, 1.0)
        # The border colour at its alpha over the glass, as the overlay's layer shows it.
        red, green, blue, alpha = tuple(theme.border_rgb) if theme else (0.7, 0.7, 0.7, 1.0)
        border_rgb = tuple(b + (c - b) * alpha for c, b in zip((red, green, blue), back_rgb))
        inner = box - 6  # the two borders and two blanks each side

        def row(*parts):
            """One line of the box from (text, style) parts, cut or padded to its width."""
            body, room = "", inner
            for text, style in parts:
                if len(text) > room:
                    text = fit(text, room) if room > 0 else ""
                body += self._c(style) + text + self._c(RESET + back)
                room -= len(text)
            return ("   " + self._c(fg(border_rgb)) + "│" + self._c(back) + "  " + body
                    + " " * room + "  " + self._c(RESET + fg(border_rgb)) + "│" + RESET)

        current, translation, upcoming, upcoming_translation = host.overlay_text()
        spinner = SPINNER[self.frame % len(SPINNER)]
        if host.lyrics_status == "fetching":
            current = f"{spinner} {current}"
        line, next_line = host.shown_lines() if host.lines else (None, None)
        current_rgb, next_rgb = self._voice_rgb(host, line, text_rgb), \
            self._voice_rgb(host, next_line, next_rgb)
        background = getattr(line, "background", None) if not host.at_rest() else None
        tail = [("  " + background_text(background), DIM + ITALIC + fg(current_rgb))] \
            if background else []
        split = host.sung_split()
        if host.at_rest():
            current_row = row((current, DIM + fg(text_rgb)), ("  rest", DIM + ITALIC))
        elif split is not None and "".join(split) == current:
            # Word by word: what has been sung in the accent colour, the rest as the line.
            current_row = row((split[0], BOLD + fg(accent_rgb)),
                              (split[1], BOLD + fg(current_rgb)), *tail)
        else:
            current_row = row((current, BOLD + fg(current_rgb)), *tail)
        top = "   " + self._c(fg(border_rgb)) + "╭" + "─" * (box - 2) + "╮" + RESET
        bottom = "   " + self._c(fg(border_rgb)) + "╰" + "─" * (box - 2) + "╯" + RESET
        name = getattr(theme, "name", "no theme")
        note = host.overlay_note()
        return [top,
                current_row,
                row((translation, ITALIC + fg(text_rgb) + DIM)),
                row(("", "")),
                row((upcoming, fg(next_rgb))),
                row((upcoming_translation, ITALIC + DIM + fg(next_rgb))),
                *([row((note, ITALIC + DIM + fg(accent_rgb)))] if note else []),
                bottom,
                "   " + self._c(fg(accent_rgb)) + f"{name}" + RESET]

    @staticmethod
    def _voice_rgb(host, line, default):
        number = host.voice_number(line) if line is not None else None
        return default if number is None else VOICE_COLOURS[number % len(VOICE_COLOURS)]

    def _legend_rows(self, width):
        rows, line = [], " keys "
        for key, what in LEGEND:
            item = f" {self._c(BOLD)}{key}{RESET} {what}  "
            if len(_strip_ansi(line + item)) > width - 1:
                rows.append(line)
                line = "      "
            line += item
        rows.append(line)
        return rows


def _strip_ansi(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\x1b":
            j = i + 1
            while j < len(text) and not text[j].isalpha():
                j += 1
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


# --- the plain log -----------------------------------------------------------------------------

class LogView:
    """One line per event: what a person reads in a log, and the non-interactive mode shows."""

    def __init__(self, out=None):
        self.out = out or sys.stdout

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.out.flush()

    def render(self, host):
        """Nothing to redraw: everything was said by the events."""

    def event(self, host, name, fields):
        text = describe_event(name, fields)
        if text:
            self.out.write(f"[{fields['t']:6.1f}s] {text}\n")
            self.out.flush()


def describe_event(name, f):
    """The plain-text line for one event (None for events not worth a line)."""
    if name == "track":
        nudge = f" (sync {f['nudge']:+.1f} s, remembered)" if f.get("nudge") else ""
        return (f"♪ {f['display']} ({f['player']}, {clock_text(f['duration'])}) "
                f"— fetching lyrics…{nudge}")
    if name == "lyrics":
        requests = f.get("requests")
        cost = ("from the cache, no request" if requests == 0 else
                f"{requests} request{'s' if requests != 1 else ''}" if requests is not None else
                "")
        if f["status"] == "found":
            details = [f"{f['timed_words']} timed word by word"] if f.get("timed_words") else []
            if f.get("rests"):
                details.append(f"{f['rests']} rests")
            if f.get("voices"):
                details.append("voices " + ", ".join(f["voices"]))
            if f.get("backgrounds"):
                details.append(f"{f['backgrounds']} with background vocals")
            if f.get("embedded_translations"):
                details.append(f"{f['embedded_translations']} translated in the file")
            if f.get("offset"):
                details.append(f"file offset {f['offset']:+.1f} s")
            return (f"  lyrics: {f['lines']} synced lines"
                    + "".join(f", {detail}" for detail in details) + f" ({cost})")
        if f["status"] == "plain":
            return f"  lyrics: {f['lines']} lines of plain lyrics, not synced ({cost})"
        if f["status"] == "instrumental":
            return f"  lyrics: instrumental, no words to sing along to ({cost})"
        if f["status"] == "none":
            return f"  lyrics: no lyrics found for this track ({cost})"
        return f"  lyrics: the lyrics service failed ({f.get('reason', 'unreachable')})"
    if name == "line":
        if f["index"] is None:
            return f"  [{clock_text(f['position'])}] ♪ (instrumental part)"
        if f.get("rest"):
            return f"  [{clock_text(f['position'])}] ♪ (rest)"
        voice = f"[{f['voice']}] " if f.get("voice") else ""
        background = f"  {background_text(f['background'])}" if f.get("background") else ""
        text = (f"  [{clock_text(f['position'])}] line {f['index'] + 1}/{f['count']}: "
                f"{voice}{f['text']}{background}")
        return text + (f"\n          ↳ {f['translation']}" if f.get("translation") else "")
    if name == "translations":
        if f.get("embedded") and f.get("requests") == 0 and f["translated"] == f["embedded"]:
            return f"  translations: {f['embedded']} lines translated in the lyrics file, no request"
        requests = f.get("requests")
        cost = ("from the cache, no request" if requests == 0 else
                f"{requests} request{'s' if requests != 1 else ''}" if requests is not None else
                "")
        return (f"  translations: {f['translated']} of {f['lines']} lines"
                + (f" ({cost})" if cost else ""))
    if name == "translation":  # said with its line when it came first
        return f"      ↳ {f['translation']}" if f["translation"] and f["current"] else None
    if name == "nothing_playing":
        return "Nothing is playing."
    if name == "paused":
        return f"⏸ paused: {f['display']}"
    if name == "unreachable":
        return f"! cannot reach the player: {f['problem']}"
    if name == "action":
        return f"› {f['what']}"
    if name == "stale":
        return f"  (lyrics for an earlier track arrived late and were dropped: {f['key']})"
    if name == "problem":
        return f"! {f['what']}"
    return None
