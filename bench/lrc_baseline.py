"""Plain pure-Python LRC reader with `re`, following the same rules as src.lrc_reader.

It is the benchmarks' baseline and the tests' reference: the native module must give the same
lines for any text.
"""
import re

TIMESTAMP_RE = re.compile(r"\[(\d{1,2}):(\d{2})(?:\.(\d{2,3}))?\]\s*(.*)")
METADATA_RE = re.compile(r"^\[[a-zA-Z]{2}:")
LINE_END_RE = re.compile(r"\r\n|\r|\n")


class LyricLine:
    __slots__ = ("time", "text")

    def __init__(self, time, text):
        self.time = time
        self.text = text

    def __repr__(self):
        return f"LyricLine({self.time:.2f}, {self.text!r})"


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
