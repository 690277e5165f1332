import os
import random
import subprocess
import sys
import unicodedata

import pytest

from src.lrc_reader import LRCParser, LyricLine

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import lrc_baseline  # noqa: E402


def pairs(lines):
    return [(line.time, line.text) for line in lines]


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", []),
        ("\n  \n\t\r\n", []),
        ("[ar:Someone]\n[ti:Song]\n[al:Album]\n[by:me]", []),
        ("[00:12.34]Hello", [(12.34, "Hello")]),
        ("[01:02.345]   Hi   ", [(62.345, "Hi")]),
        ("[00:05]x", [(5.0, "x")]),
        ("[3:07.50]y", [(187.5, "y")]),
        ("[00:75.00]late", [(75.0, "late")]),
        ("[99:99.999]end", [(6039.999, "end")]),
        ("  [00:01.00]  padded  \t", [(1.0, "padded")]),
        ("[00:12.3]x", []),
        ("[00:12.3456]x", []),
        ("[100:00.00]x", []),
        ("[00:1.00]x", []),
        ("[00:01:00]x", []),
        ("intro [00:01.00]x", []),
        ("[00:10.00]", []),
        ("[00:10.00]   ", []),
        ("[offset:+200]\n[length:3:20]", []),
        ("[00:01.00][ar:x]", [(1.0, "[ar:x]")]),
        ("[00:02.00]b\n[00:01.00]a", [(1.0, "a"), (2.0, "b")]),
        ("[00:01.00]first\n[00:01.00]second", [(1.0, "first"), (1.0, "second")]),
    ],
)
def test_parse_cases(text, expected):
    assert pairs(LRCParser.parse(text)) == expected


@pytest.mark.parametrize(
    "text, expected",
    [
        # Repeated leading stamps: one line per stamp, all with the words after the last.
        ("[00:10.00][00:20.00]Chorus", [(10.0, "Chorus"), (20.0, "Chorus")]),
        ("[00:30.00] [00:05.00]\t Again ", [(5.0, "Again"), (30.0, "Again")]),
        ("[00:10.00][00:20.00]", []),
        ("[00:10.00]x[00:20.00]y", [(10.0, "x[00:20.00]y")]),
        # Every line end counts: CR LF, LF and a lone CR.
        ("[00:01.00]a\r[00:02.00]b\r[00:03.00]c", [(1.0, "a"), (2.0, "b"), (3.0, "c")]),
        ("[00:01.00]a\r\n[00:02.00]b\n[00:03.00]c\r", [(1.0, "a"), (2.0, "b"), (3.0, "c")]),
        ("[00:01.00]a\r\r\n\n[00:02.00]b", [(1.0, "a"), (2.0, "b")]),
        # A byte order mark at the very start does not hide the first line.
        ("\ufeff[00:01.00]first\n[00:02.00]second", [(1.0, "first"), (2.0, "second")]),
        ("\ufeff[ar:x]\n[00:01.00]a", [(1.0, "a")]),
    ],
)
def test_parse_mended_line_rules(text, expected):
    assert pairs(LRCParser.parse(text)) == expected


def test_mac_line_ends_parse_like_unix_ones():
    unix = "[ti:t]\n[00:01.00]one\n[00:02.50]two\n\n[00:04.00]three\n"
    assert pairs(LRCParser.parse(unix.replace("\n", "\r"))) == pairs(LRCParser.parse(unix))
    assert pairs(LRCParser.parse(unix.replace("\n", "\r\n"))) == pairs(LRCParser.parse(unix))
    assert len(LRCParser.parse(unix)) == 3


PY_SPACES = [chr(c) for c in range(0x110000) if chr(c).isspace()]
# Decimal digits of every script.
PY_DIGITS = [chr(c) for c in range(0x110000) if unicodedata.category(chr(c)) == "Nd"]


def test_unicode_white_space_is_python_white_space():
    assert {"\x1c", "\x1f", "\x85", "\xa0", "\u1680", "\u2028", "\u202f", "\u3000"} <= set(
        PY_SPACES
    )
    for space in PY_SPACES:
        if space in "\r\n":
            continue
        text = f"{space}[00:01.00]{space}x{space}y{space}"
        assert pairs(LRCParser.parse(text)) == [(1.0, f"x{space}y")], hex(ord(space))
    # Not white space to Python: kept as text.
    for other in ("\u180e", "\u200b", "\ufeff"):
        assert pairs(LRCParser.parse(f"[00:01.00]{other}x")) == [(1.0, f"{other}x")]


def test_any_decimal_digit_counts_with_its_value():
    for digit in PY_DIGITS:
        value = unicodedata.decimal(digit)
        text = f"[{digit}:{digit}{digit}.{digit}{digit}{digit}]x"
        expected = value * 60.0 + (value * 11) + (value * 111) / 1000.0
        assert pairs(LRCParser.parse(text)) == [(expected, "x")], hex(ord(digit))
    # Digits that are not decimal (superscripts, Roman numerals) do not count.
    assert LRCParser.parse("[0\u00b2:00]x") == []
    assert LRCParser.parse("[\u2160:00]x") == []


ALPHABET = (
    ["[", "]", ":", ".", " ", "\t", "\r", "\n", "\r\n", "a", "Z", "x", "\ufeff", "\u3000"]
    + ["\x85", "\u2028", "\x1c"]
    + list("0123456789")
    + ["\u0663", "\uff17", "\U0001d7d9", "\ud800"]
    + ["[00:", "[0", ".12]", ".345]", "]", "[ar:", "[12:34]", "[1:02.50]"]
)


def test_same_lines_as_the_python_reference_on_random_text():
    rng = random.Random(20261212)
    for _ in range(3000):
        text = "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(0, 40)))
        if rng.random() < 0.2:
            text = "\ufeff" + text
        assert pairs(LRCParser.parse(text)) == pairs(lrc_baseline.parse(text)), repr(text)


def test_lone_surrogates_survive():
    assert pairs(LRCParser.parse("[00:01.00]\ud800 x")) == [(1.0, "\ud800 x")]


@pytest.mark.parametrize("bad", [None, b"[00:01.00]x", 12, ["[00:01.00]x"]])
def test_parse_rejects_non_strings(bad):
    with pytest.raises(TypeError):
        LRCParser.parse(bad)


def test_parse_takes_its_argument_by_keyword_and_returns_new_lists():
    first = LRCParser.parse(lrc_content="[00:01.00]a")
    second = LRCParser.parse(lrc_content="[00:01.00]a")
    assert pairs(first) == [(1.0, "a")] and first is not second
    assert type(first) is list and type(first[0]) is LyricLine
    assert type(first[0].time) is float and type(first[0].text) is str
    with pytest.raises(TypeError):
        LRCParser.parse()
    with pytest.raises(TypeError):
        LRCParser.parse("a", "b")


LINES = [LyricLine(1.0, "a"), LyricLine(2.0, "b"), LyricLine(2.0, "c"), LyricLine(5.0, "d")]


@pytest.mark.parametrize(
    "position, expected",
    [(0.5, None), (1.0, 0), (2.0, 2), (4.99, 2), (5.0, 3), (1000, 3), (2, 2), (-1, None)],
)
def test_current_line_index(position, expected):
    assert LRCParser.current_line_index(position, LINES) == expected
    assert LRCParser.current_line_index(position=position, lines=LINES) == expected


def test_current_line_index_edges():
    assert LRCParser.current_line_index(3.0, []) is None
    assert LRCParser.current_line_index(3.0, None) is None
    unsorted = [LyricLine(1.0, "a"), LyricLine(6.0, "b"), LyricLine(3.0, "c")]
    assert LRCParser.current_line_index(4.0, unsorted) == 0
    # Positions and times compare as Python numbers do, exactly.
    assert LRCParser.current_line_index(2**60, [LyricLine(float(2**60), "x")]) == 0
    assert LRCParser.current_line_index(2**60, [LyricLine(float(2**60) + 256.0, "x")]) is None
    assert LRCParser.current_line_index(float("nan"), LINES) is None
    assert LRCParser.current_line_index(True, LINES) == 0
    # Any line object with a comparable time works, in a list or another iterable.
    class Line:
        def __init__(self, time):
            self.time = time

    assert LRCParser.current_line_index(2.5, [Line(1), Line(2), Line(3)]) == 1
    assert LRCParser.current_line_index(2.5, (Line(1), Line(2))) == 1
    assert LRCParser.current_line_index(2.5, [LyricLine(1, "int time"), Line(4)]) == 0
    mixed = [LyricLine(1.0, "a"), Line(2), LyricLine(2.5, "c"), LyricLine(9.0, "d")]
    assert LRCParser.current_line_index(2.5, mixed) == 2


@pytest.mark.parametrize("lines", [[], None, ()], ids=["empty list", "None", "empty tuple"])
@pytest.mark.parametrize("position", [None, 3.0, "late"])
def test_without_lines_the_answer_is_none_whatever_the_position(position, lines):
    assert LRCParser.current_line_index(position, lines) is None


def test_current_line_index_errors_propagate():
    with pytest.raises(AttributeError):
        LRCParser.current_line_index(1.0, [object()])
    with pytest.raises(TypeError):
        LRCParser.current_line_index("late", LINES)
    with pytest.raises(TypeError, match="'<=' not supported"):  # from the comparison itself
        LRCParser.current_line_index(None, LINES)
    with pytest.raises(TypeError):
        LRCParser.current_line_index(1.0)


def test_lyric_line_fields():
    line = LyricLine(12.5, "Hello")
    assert (line.time, line.text) == (12.5, "Hello")
    line = LyricLine(text="t", time=3)
    assert (line.time, line.text) == (3, "t")  # stored unchanged, not converted
    line.time, line.text = 7.25, "changed"
    assert (line.time, line.text) == (7.25, "changed")
    with pytest.raises(AttributeError):
        line.other = 1
    with pytest.raises(TypeError):
        LyricLine(1.0)
    assert LyricLine.__doc__ == "A single line of lyrics with its timestamp."
    assert LRCParser.__doc__ == "Parses LRC (synced lyrics) format into structured lyric lines."


@pytest.mark.parametrize("time, text", [("a", "b"), (None, None), (1.0, b"b")])
def test_lyric_line_stores_any_values_as_given(time, text):
    """No validation, as a plain record: a line of other values is kept as it is, and only its
    debug form, which shows the time with two decimals, needs a number."""
    line = LyricLine(time, text)
    assert line.time is time and line.text is text
    if not isinstance(time, (int, float)):
        with pytest.raises((TypeError, ValueError)):
            repr(line)


@pytest.mark.parametrize(
    "time, text",
    [
        (12.5, "Hello"),
        (0.005, "it's"),
        (1.0, "say \"hi\" it's"),
        (2, "tab\there\nnew\\"),
        (3.14159, "caf\u00e9 \u65e5\u672c \U0001f3b5"),
        (4.0, "\x00\x7f\x85\u200b\ud800\U000e0001"),
        (float("inf"), ""),
    ],
)
def test_lyric_line_repr_matches_python(time, text):
    assert repr(LyricLine(time, text)) == f"LyricLine({time:.2f}, {text!r})"


def test_lyric_line_repr_of_the_documented_example():
    assert repr(LyricLine(12.5, "Hello")) == "LyricLine(12.50, 'Hello')"


def test_compiled_patterns():
    assert LRCParser.TIMESTAMP_RE.pattern == r"\[(\d{1,2}):(\d{2})(?:\.(\d{2,3}))?\]\s*(.*)"
    assert LRCParser.METADATA_RE.pattern == r"^\[[a-zA-Z]{2}:"
    assert LRCParser.TIMESTAMP_RE.flags == LRCParser.METADATA_RE.flags == 32  # re.UNICODE only
    assert LRCParser.TIMESTAMP_RE.match("[01:02.345]  Hi").groups() == ("01", "02", "345", "Hi")


DOUBLE_IMPORT = """
import sys, warnings
warnings.simplefilter("error")
sys.path[:0] = [{root!r}, {src!r}]
import importlib
first = importlib.import_module({first!r})
second = importlib.import_module({second!r})
assert first is not second
assert first.LyricLine is second.LyricLine and first.LRCParser is second.LRCParser
for m in (first, second):
    lines = m.LRCParser.parse("[00:01.00]a\\n[00:02.00]b")
    assert [l.text for l in lines] == ["a", "b"]
    assert type(lines[0]) is m.LyricLine
    assert m.LRCParser.current_line_index(1.5, lines) == 0
    assert m.LRCParser.TIMESTAMP_RE.pattern.startswith("\\\\[")
# one overload each, not one per import
assert m.LRCParser.parse.__doc__.count("parse(") == 1, m.LRCParser.parse.__doc__
print("ok")
"""


@pytest.mark.parametrize("first, second", [("src.lrc_reader", "lrc_reader"),
                                           ("lrc_reader", "src.lrc_reader")])
def test_double_import_gives_one_set_of_classes(first, second):
    code = DOUBLE_IMPORT.format(root=ROOT, src=os.path.join(ROOT, "src"), first=first,
                                second=second)
    run = subprocess.run([sys.executable, "-W", "error", "-c", code], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "ok\n" and run.stderr == ""


@pytest.mark.parametrize("parser", ["parse", "parse_words"])
def test_parse_lets_other_threads_run(parser):
    """The text is parsed without holding the GIL: with Python's own thread switching out of
    the way, another thread only runs while the parser has let go of it."""
    import threading
    import time

    # Each line at a time of its own (parse_words makes one line of lines at the same time).
    text = "".join(f"[{i // 6000:02d}:{i % 6000 / 100:05.2f}]words of a line\n"
                   for i in range(200_000))
    ran = [0]
    stop = threading.Event()

    def spinner():
        while not stop.is_set():
            ran[0] += 1
            time.sleep(0)  # lets the GIL go between steps

    interval = sys.getswitchinterval()
    thread = threading.Thread(target=spinner)
    thread.start()
    try:
        time.sleep(0.05)
        sys.setswitchinterval(1000.0)  # no forced switches from here on
        time.sleep(0.01)  # (a switch already asked for under the old interval happens here)
        before = ran[0]
        lines = getattr(LRCParser, parser)(text)
        after = ran[0]
    finally:
        sys.setswitchinterval(interval)
        stop.set()
        thread.join()
    assert len(lines) == 200_000
    assert after > before
