"""Plain pure-Python LRC reader with `re`, following the same rules as src.lrc_reader
(parse, parse_words, offset_seconds).

It is the benchmarks' baseline and the tests' reference: the native module must give the same
lines for any text.
"""
import itertools
import re

TIMESTAMP_RE = re.compile(r"\[(\d{1,2}):(\d{2})(?:\.(\d{2,3}))?\]\s*(.*)")
METADATA_RE = re.compile(r"^\[[a-zA-Z]{2}:")
LINE_END_RE = re.compile(r"\r\n|\r|\n")
OFFSET_RE = re.compile(r"\[[oO][fF][fF][sS][eE][tT]:\s*([+-]?)(\d+)\s*(?:[mM][sS])?\s*\]")


class LyricLine:
    __slots__ = ("time", "text")

    def __init__(self, time, text):
        self.time = time
        self.text = text

    def __repr__(self):
        return f"LyricLine({self.time:.2f}, {self.text!r})"


class WordLine:
    __slots__ = ("time", "text", "words", "translation", "voice", "background")

    def __init__(self, time, text, words, translation=None, voice=None, background=None):
        self.time = time
        self.text = text
        self.words = words
        self.translation = translation
        self.voice = voice
        self.background = background

    def __repr__(self):
        extras = "".join(f", {name}={getattr(self, name)!r}"
                         for name in ("translation", "voice", "background")
                         if getattr(self, name) is not None)
        return f"WordLine({self.time:.2f}, {self.text!r}, {self.words!r}{extras})"


def _stamp_seconds(match):
    fraction = match.group(3) or "0"
    divisor = 1000.0 if len(fraction) == 3 else 100.0
    return (int(match.group(1)) * 60.0 + int(match.group(2))) + int(fraction) / divisor


def parse(lrc_content):
    if lrc_content.startswith("\ufeff"):
        lrc_content = lrc_content[1:]
    result = []
    for raw in LINE_END_RE.split(lrc_content):
        line = raw.strip()
        if not line or METADATA_RE.match(line):
            continue
        match = TIMESTAMP_RE.match(line)
        times = []
        while match:
            times.append(_stamp_seconds(match))
            rest = match.group(4)
            match = TIMESTAMP_RE.match(rest)
        text = rest.strip() if times else ""
        if text:
            result.extend(LyricLine(t, text) for t in times)
    result.sort(key=lambda line: line.time)
    return result


def current_line_index(position, lines):
    if not lines:
        return None
    result = None
    for index, line in enumerate(lines):
        if line.time <= position:
            result = index
        else:
            break
    return result


# ---- parse_words: LRC as people write it (the rules of core/lrc/as_written.hpp) ----

VOICE_RE = re.compile(r"[vV][0-9]{1,2}:|[FMD]:")
TAG_NAME_RE = re.compile(r"[A-Za-z][A-Za-z0-9_]*")
JOINER = " / "


def _digits(text, pos, most):
    """(value, count) of up to `most` decimal digits at text[pos]."""
    value = count = 0
    while count < most and pos + count < len(text) and text[pos + count].isdecimal():
        value = value * 10 + int(text[pos + count])
        count += 1
    return value, count


def _fraction(text, pos, close):
    """(milliseconds, position of the closing bracket) of 1 to 3 digits, or None."""
    value, count = _digits(text, pos, 3)
    if count == 0 or text[pos + count : pos + count + 1] != close:
        return None
    return value * (100, 10, 1)[count - 1], pos + count


def _written_stamp(text, pos, close):
    """(milliseconds, position after the stamp) of the stamp opening at text[pos], or None."""
    first, first_count = _digits(text, pos + 1, 3)
    at = pos + 1 + first_count
    if first_count == 0 or text[at : at + 1] != ":":
        return None
    second, second_count = _digits(text, at + 1, 2)
    at += 1 + second_count
    if second_count == 0:
        return None
    whole, fraction = first * 60 + second, 0
    mark = text[at : at + 1]
    if mark == ".":
        found = _fraction(text, at + 1, close)
        if found is None:
            return None
        fraction, at = found
    elif mark == ":":
        third, third_count = _digits(text, at + 1, 3)
        after_third = at + 1 + third_count
        if third_count == 0:
            return None
        if third_count <= 2 and first_count <= 2 and text[after_third : after_third + 1] == ".":
            found = _fraction(text, after_third + 1, close)
            whole = (first * 60 + second) * 60 + third
        else:
            found = _fraction(text, at + 1, close)
        if found is None:
            return None
        fraction, at = found
    elif mark != close:
        return None
    return whole * 1000 + fraction, at + 1


def _read_body(body, line_ms):
    """(text, voice, [(ms, word text)], first stamp ms or None, has a pre-word) of a line's
    text."""
    voice = None
    match = VOICE_RE.match(body)
    pos = 0
    if match:
        voice, pos = match.group()[:-1], match.end()
    out, starts, times = [], [], []  # the text's characters; each word's start and time
    first_stamp, pre_word, pending = None, False, False
    while pos < len(body):
        char = body[pos]
        stamp = _written_stamp(body, pos, ">" if char == "<" else "]") if char in "<[" else None
        if stamp is not None:
            if pending and out and out[-1] != " ":
                out.append(" ")
            pending = False
            if first_stamp is None:
                first_stamp = stamp[0]
                if out:
                    starts.append(0)
                    times.append(line_ms)
                    pre_word = True
            starts.append(len(out))
            times.append(stamp[0])
            pos = stamp[1]
        elif char.isspace():
            pending = True
            pos += 1
        else:
            if pending and out and out[-1] != " ":
                out.append(" ")
            pending = False
            out.append(char)
            pos += 1
    if out and out[-1] == " ":
        out.pop()
    text = "".join(out)
    if not text:
        return "", voice, [], None, False
    ends = [min(start, len(text)) for start in starts[1:]] + [len(text)]
    words = [(ms, text[min(start, len(text)) : end])
             for ms, start, end in zip(times, starts, ends)]
    return text, voice, words, first_stamp, pre_word


def _copies(times_ms, body):
    """The lines of one text line, one per leading stamp: [ms, text, words, voice, background,
    translation], word times moved for every copy but the one they were written for."""
    text, voice, words, first_stamp, pre_word = _read_body(body, times_ms[0])
    anchor = times_ms[0]
    if len(times_ms) > 1 and words:
        before = [t for t in times_ms if t <= first_stamp]
        anchor = max(before) if before else min(times_ms)
    copies = []
    for t in times_ms:
        moved = [(t if i == 0 and pre_word else ms + (t - anchor), piece)
                 for i, (ms, piece) in enumerate(words)]
        copies.append([t, text, moved, voice, None, None])
    return copies


def _merged(run):
    main = next((line for line in run if line[1]), None)
    if main is None:
        return run[0]
    line, seen = list(main), [main[1]]
    for other in run:
        if other is main:
            continue
        if line[3] is None:
            line[3] = other[3]
        if other[4] is not None:
            line[4] = other[4] if line[4] is None else line[4] + JOINER + other[4]
        if not other[1] or other[1] in seen:
            continue
        seen.append(other[1])
        line[5] = other[1] if line[5] is None else line[5] + JOINER + other[1]
    return line


def parse_words(lrc_content):
    if lrc_content.startswith("\ufeff"):
        lrc_content = lrc_content[1:]
    lines, previous = [], []
    for raw in LINE_END_RE.split(lrc_content):
        line = raw.strip()
        pos, skip = 0, False
        while pos + 1 < len(line) and line[pos] == "[" and line[pos + 1].isascii() \
                and line[pos + 1].isalpha():
            name = TAG_NAME_RE.match(line, pos + 1)
            colon = name.end()
            if line[colon : colon + 1] != ":":
                skip = True
                break
            if pos == 0 and name.group().lower() == "bg":
                rest = line[4:]
                rest = rest[:-1] if rest.endswith("]") else rest
                background = _read_body(rest.strip(), 0)[0]
                for copy in previous if background else []:
                    copy[4] = background if copy[4] is None else copy[4] + " " + background
                skip = True
                break
            close = line.find("]", colon)
            if close < 0:
                skip = True
                break
            pos = len(line) - len(line[close + 1 :].lstrip())
        if skip:
            continue
        times = []
        while line[pos : pos + 1] == "[":
            stamp = _written_stamp(line, pos, "]")
            if stamp is None:
                break
            times.append(stamp[0])
            pos = len(line) - len(line[stamp[1] :].lstrip())
        if times:
            previous = _copies(times, line[pos:])
            lines.extend(previous)
    lines.sort(key=lambda line: line[0])
    result = []
    for _, run in itertools.groupby(lines, key=lambda line: line[0]):
        run = list(run)
        ms, text, words, voice, background, translation = _merged(run) if len(run) > 1 else run[0]
        result.append(WordLine(ms / 1000.0, text, [(t / 1000.0, piece) for t, piece in words],
                               translation, voice, background))
    return result


def offset_seconds(lrc_content):
    if lrc_content.startswith("\ufeff"):
        lrc_content = lrc_content[1:]
    offset = 0.0
    for raw in LINE_END_RE.split(lrc_content):
        match = OFFSET_RE.match(raw.lstrip())
        if match and int(match.group(2)) <= 60000:
            milliseconds = int(match.group(2))
            offset = (-milliseconds if match.group(1) == "-" else milliseconds) / 1000.0
    return offset
