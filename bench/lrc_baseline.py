"""Plain pure-Python LRC reader with `re`, following the same rules as src.lrc_reader
(parse, parse_words, offset_seconds).

It is the benchmarks' baseline and the tests' reference: the native module must give the same
lines for any text.
"""
import re

TIMESTAMP_RE = re.compile(r"\[(\d{1,2}):(\d{2})(?:\.(\d{2,3}))?\]\s*(.*)")
METADATA_RE = re.compile(r"^\[[a-zA-Z]{2}:")
LINE_END_RE = re.compile(r"\r\n|\r|\n")
# parse_words: "[mm:ss:xx]" line stamps too, and word stamps with 1 to 3 fraction digits.
LENIENT_TIMESTAMP_RE = re.compile(r"\[(\d{1,2}):(\d{2})(?:[.:](\d{2,3}))?\]\s*(.*)")
WORD_STAMP_RE = re.compile(r"<(\d{1,2}):(\d{2})(?:[.:](\d{1,3}))?>")
OFFSET_RE = re.compile(r"\[[oO][fF][fF][sS][eE][tT]:\s*([+-]?)(\d+)\s*(?:[mM][sS])?\s*\]")


class LyricLine:
    __slots__ = ("time", "text")

    def __init__(self, time, text):
        self.time = time
        self.text = text

    def __repr__(self):
        return f"LyricLine({self.time:.2f}, {self.text!r})"


class WordLine:
    __slots__ = ("time", "text", "words")

    def __init__(self, time, text, words):
        self.time = time
        self.text = text
        self.words = words

    def __repr__(self):
        return f"WordLine({self.time:.2f}, {self.text!r}, {self.words!r})"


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


def _word_seconds(match):
    fraction = match.group(3)
    fractional = int(fraction) / {1: 10.0, 2: 100.0, 3: 1000.0}[len(fraction)] if fraction else 0.0
    return (int(match.group(1)) * 60.0 + int(match.group(2))) + fractional


def _word_lines(times, body):
    stamps = list(WORD_STAMP_RE.finditer(body))
    if not stamps:
        return [WordLine(t, body, []) for t in times]
    pre = body[: stamps[0].start()]
    ends = [m.start() for m in stamps[1:]] + [len(body)]
    written = [(_word_seconds(m), body[m.end() : end]) for m, end in zip(stamps, ends)]
    text = (pre + "".join(piece for _, piece in written)).strip()
    # The stamps belong to the copy at or just before the first word (else the earliest).
    before = [t for t in times if t <= written[0][0]]
    anchor = max(before) if before else min(times)
    lines = []
    for t in times:
        words = [(t, pre)] if pre else []
        words += [(w + (t - anchor), piece) for w, piece in written]
        lines.append(WordLine(t, text, words))
    return lines


def parse_words(lrc_content):
    if lrc_content.startswith("\ufeff"):
        lrc_content = lrc_content[1:]
    result = []
    for raw in LINE_END_RE.split(lrc_content):
        line = raw.strip()
        if not line or METADATA_RE.match(line):
            continue
        match = LENIENT_TIMESTAMP_RE.match(line)
        times = []
        while match:
            times.append(_stamp_seconds(match))
            rest = match.group(4)
            match = LENIENT_TIMESTAMP_RE.match(rest)
        body = rest.strip() if times else ""
        if body:
            result.extend(_word_lines(times, body))
    result.sort(key=lambda line: line.time)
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
