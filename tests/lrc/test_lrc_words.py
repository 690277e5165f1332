"""Word-timed LRC (LRCParser.parse_words, WordLine) and the offset tag (LRCParser.offset_seconds).

parse_words reads every line parse reads, each with its text without word stamps and its words
(the other forms it reads: tests/test_lrc_as_written.py); bench/lrc_baseline.py holds the same
rules in plain Python as the reference."""
import gc
import glob
import os
import pathlib
import random
import re
import sys

import pytest

from src.lrc_reader import LRCParser, LyricLine, WordLine

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import lrc_baseline  # noqa: E402

SONGS = sorted(glob.glob(os.path.join(ROOT, "host", "songs", "*.lrc")))


def written_strictly(text):
    """Every line an ID tag, or one [mm:ss.xx] stamp before plain words; each time once."""
    times = []
    for line in filter(None, (raw.strip() for raw in text.splitlines())):
        if re.fullmatch(r"\[[a-z]+:.*\]", line):
            continue
        match = re.fullmatch(r"\[(\d\d:\d\d\.\d\d)\]([^\[<]+)", line)
        if not match or re.match(r"[vV]\d+:|[FMD]:", match.group(2)):
            return False
        times.append(match.group(1))
    return len(times) == len(set(times))


# The demo songs written in the strict form, whose lines parse_words must give as parse does.
PLAIN_SONGS = [path for path in SONGS
               if written_strictly(pathlib.Path(path).read_text(encoding="utf-8"))]


def records(lines):
    return [(line.time, line.text, line.words) for line in lines]


@pytest.mark.parametrize(
    "text, expected",
    [
        ("[00:12.00]<00:12.20>Ho<00:12.50>la <00:13.00>mundo",
         [(12.0, "Hola mundo", [(12.2, "Ho"), (12.5, "la "), (13.0, "mundo")])]),
        # A closing stamp marks where the last word ends.
        ("[00:01.00]<00:01.00>one <00:01.50>two<00:02.00>",
         [(1.0, "one two", [(1.0, "one "), (1.5, "two"), (2.0, "")])]),
        # Text before the first stamp is a word at the line's time.
        ("[00:12.00]Intro <00:12.50>word",
         [(12.0, "Intro word", [(12.0, "Intro "), (12.5, "word")])]),
        # White space collapses to one space, which stays with the word before it.
        ("[00:01.00] <00:01.00>\u3000Ho <00:02.00> la \t",
         [(1.0, "Ho la", [(1.0, "Ho "), (2.0, "la")])]),
        # Stamps only: a pause, without words.
        ("[00:10.00]<00:10.50>", [(10.0, "", [])]),
        # Word stamps: one to three fraction digits, a colon before them, none, one minute digit.
        ("[00:01.00]<00:01.5>a<00:01.25>b<00:01.125>c<00:02:50>d<00:03>e<1:02.5>f",
         [(1.0, "abcdef",
           [(1.5, "a"), (1.25, "b"), (1.125, "c"), (2.5, "d"), (3.0, "e"), (62.5, "f")])]),
        ("[00:01.00]<\u0660\u0661:\u0660\u0662.\u0665>x", [(1.0, "x", [(62.5, "x")])]),
        ("[00:01.00]a<00:1.00>b<100:00.00>c", [(1.0, "abc", [(1.0, "a"), (1.0, "b"), (6000.0, "c")])]),
        # Anything else in angle brackets is text.
        ("[00:01.00]x <b>bold</b> y", [(1.0, "x <b>bold</b> y", [])]),
        ("[00:01.00]<00:01.2345>x", [(1.0, "<00:01.2345>x", [])]),
        ("[00:01.00]< 00:01.00>x", [(1.0, "< 00:01.00>x", [])]),
        ("[00:01.00]<00:01.>x", [(1.0, "<00:01.>x", [])]),
        ("[00:01.00]<00:01.00 x", [(1.0, "<00:01.00 x", [])]),
        ("[00:01.00]<00:01.00>a <3 <00:02.00>b",
         [(1.0, "a <3 b", [(1.0, "a <3 "), (2.0, "b")])]),
        ("[00:01.00]<<00:01.50>a", [(1.0, "<a", [(1.0, "<"), (1.5, "a")])]),
        # Line stamps as parse reads them, and "[mm:ss:xx]".
        ("[00:12:34]x", [(12.34, "x", [])]),
        ("[00:12:345]x", [(12.345, "x", [])]),
        ("[00:01:00][00:02.00]a", [(1.0, "a", []), (2.0, "a", [])]),
        ("[00:12:3]x\n[00:12.3]y\n[00:12:3456]z", [(12.3, "x", [])]),
        # Plain and word-timed lines mixed.
        ("[ti:Mix]\n[00:03.00]last plain\n[00:01.00]plain line\n"
         "[00:02.00]<00:02.00>timed <00:02.50>line",
         [(1.0, "plain line", []), (2.0, "timed line", [(2.0, "timed "), (2.5, "line")]),
          (3.0, "last plain", [])]),
        # Repeated line stamps: the word stamps were written for the copy at or before them
        # (else the earliest); every other copy moves its words by its distance from that one.
        ("[00:10.00][00:40.00]<00:10.20>Ho<00:10.50>la",
         [(10.0, "Hola", [(10.2, "Ho"), (10.5, "la")]),
          (40.0, "Hola", [(10.2 + 30.0, "Ho"), (10.5 + 30.0, "la")])]),
        ("[00:40.00][00:10.00]<00:10.20>Ho",
         [(10.0, "Ho", [(10.2, "Ho")]), (40.0, "Ho", [(10.2 + 30.0, "Ho")])]),
        ("[00:50.00][00:20.00]<00:10.00>x",
         [(20.0, "x", [(10.0, "x")]), (50.0, "x", [(10.0 + 30.0, "x")])]),
        ("[00:10.00][00:40.00]pre <00:10.20>x",
         [(10.0, "pre x", [(10.0, "pre "), (10.2, "x")]),
          (40.0, "pre x", [(40.0, "pre "), (10.2 + 30.0, "x")])]),
    ],
)
def test_parse_words_cases(text, expected):
    assert records(LRCParser.parse_words(text)) == expected


PLAIN_TEXTS = [
    "",
    "[ar:x]\n[offset:+200]\n[length:3:20]\n[00:01.00]a",
    "[00:02.00]b\n[00:01.00]a\n[00:03.00]a again",
    "[00:10.00][00:20.00]Chorus",
    "[00:30.00] [00:05.00]\t Again ",
    "[00:01.00]a\r[00:02.00]b\r[00:03.00]c",
    "[00:01.00]a\r\n[00:02.00]b\n[00:03.00]c\r",
    "\ufeff[00:01.00]first\n[00:02.00]second",
    "[00:01.00]\ud800 x\n[00:02.00]caf\u00e9",
] + [pathlib.Path(path).read_text(encoding="utf-8") for path in PLAIN_SONGS]


@pytest.mark.parametrize("text", PLAIN_TEXTS)
def test_without_word_stamps_the_lines_of_parse(text):
    assert records(LRCParser.parse_words(text)) == [
        (line.time, line.text, []) for line in LRCParser.parse(text)
    ]


def test_the_fixture_songs_are_there():
    assert len(PLAIN_SONGS) >= 3 and len(SONGS) > len(PLAIN_SONGS)


def test_a_word_timed_song_has_the_times_and_order_of_parse():
    for path in [path for path in SONGS
                 if re.search(r"<\d+:\d+", pathlib.Path(path).read_text(encoding="utf-8"))]:
        text = pathlib.Path(path).read_text(encoding="utf-8")
        timed = LRCParser.parse_words(text)
        assert [line.time for line in timed] == [line.time for line in LRCParser.parse(text)]
        assert all(line.words and "<" not in line.text for line in timed)


def test_usual_stamps_read_exactly():
    for minutes, seconds in ((0, 0), (7, 59), (99, 99)):
        for hundredths in range(100):
            stamp = f"{minutes:02d}:{seconds:02d}.{hundredths:02d}"
            expected = (minutes * 60.0 + seconds) + hundredths / 100.0
            (line,) = LRCParser.parse_words(f"[{stamp}]<{stamp}>x")
            assert line.time == expected and line.words == [(expected, "x")], stamp
            assert LRCParser.parse(f"[{stamp}]x")[0].time == expected, stamp


ALPHABET = (
    ["[", "]", "<", ">", ":", ".", " ", "\t", "\r", "\n", "\r\n", "a", "x", "\ufeff", "\u3000"]
    + ["\x85", "0", "1", "2", "5", "9", "\u0663", "\ud800", "-", "+"]
    + ["[00:", "[1:02.50]", "[12:34]", "[00:01:50]", "[ar:", ".3]", ".12]"]
    + ["<00:", "<1:02.5>", "<00:03>", "<00:04.125>", "<00:05:50>", "<00:01.00>", ".12>"]
    + ["[offset:", "[Offset: ", "+250]", "ms]", "60000", "60001"]
)


# Offset tags piece by piece, each piece right or slightly wrong.
OFFSET_PIECES = [["", " ", "x ", "\ufeff"], ["[offset:", "[OFFSET:", "[ofset:", "[offset "],
                 ["", " ", "\t", "\u3000"], ["", "+", "-", "--"],
                 ["0", "25", "60000", "60001", "\u0663", "", "1.5", "0x1", "007"],
                 ["", " "], ["", "ms", "MS", "m", "s"], ["", "\t"], ["]", "]", "", ")"],
                 ["", "[ar:x]", " y"], ["\n", "\r\n", "\r"]]


def random_offset_texts(seed, count=3000):
    rng = random.Random(seed)
    for _ in range(count):
        yield "".join("".join(rng.choice(piece) for piece in OFFSET_PIECES)
                      for _ in range(rng.randrange(0, 4)))


def random_texts(seed, count=3000):
    rng = random.Random(seed)
    for _ in range(count):
        text = "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(0, 40)))
        yield "\ufeff" + text if rng.random() < 0.2 else text


def test_same_as_the_python_reference_on_random_text():
    for text in random_texts(20261213):
        assert records(LRCParser.parse_words(text)) == records(
            lrc_baseline.parse_words(text)), repr(text)
    for text in random_offset_texts(20261215):
        assert LRCParser.offset_seconds(text) == lrc_baseline.offset_seconds(text), repr(text)


def test_every_line_of_parse_is_read_on_random_text():
    for text in random_texts(20261214):
        times = {round(line.time * 1000) for line in LRCParser.parse_words(text)}
        assert {round(line.time * 1000) for line in LRCParser.parse(text)} <= times, repr(text)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", 0.0),
        ("[00:01.00]no tag", 0.0),
        ("[offset:+250]", 0.25),
        ("[offset:250]", 0.25),
        ("[offset: -3000]", -3.0),
        ("[offset:-3000ms]", -3.0),
        ("[offset:\t+250 ms ]", 0.25),
        ("[OFFSET:100]\n[00:01.00]a", 0.1),
        ("[Offset:100 MS]", 0.1),
        ("  [offset:500]  ", 0.5),
        ("\ufeff[offset:500]", 0.5),
        ("[offset:500][ar:x]", 0.5),
        ("[offset:\u0663\u0660\u0660]", 0.3),
        ("[offset:60000]", 60.0),
        ("[offset:-60000]", -60.0),
        ("[offset:-0]", 0.0),
        # Not usable: ignored.
        ("[offset:60001]", 0.0),
        ("[offset:-99999999999999999999999999]", 0.0),
        ("[offset:1.5]", 0.0),
        ("[offset:]", 0.0),
        ("[offset:+]", 0.0),
        ("[offset:- 5]", 0.0),
        ("[offset:abc]", 0.0),
        ("[offset:0x10]", 0.0),
        ("[offset:100s]", 0.0),
        ("[offset:100", 0.0),
        ("[offset 100]", 0.0),
        ("x [offset:100]", 0.0),
        # The last usable tag wins.
        ("[offset:100]\n[offset:200]", 0.2),
        ("[offset:100]\r[offset:-200]", -0.2),
        ("[offset:100]\n[offset:bad]\n[offset:70000]", 0.1),
    ],
)
def test_offset_seconds(text, expected):
    assert LRCParser.offset_seconds(text) == expected
    assert LRCParser.offset_seconds(text=text) == expected


@pytest.mark.parametrize("name", ["parse_words", "offset_seconds"])
@pytest.mark.parametrize("bad", [None, b"[00:01.00]x", 12, ["[00:01.00]x"]])
def test_text_must_be_a_str(name, bad):
    with pytest.raises(TypeError, match=f"{name}\\(\\) argument 'text' must be str, not "):
        getattr(LRCParser, name)(bad)


@pytest.mark.parametrize("name", ["parse_words", "offset_seconds"])
def test_exactly_one_argument(name):
    with pytest.raises(TypeError):
        getattr(LRCParser, name)()
    with pytest.raises(TypeError):
        getattr(LRCParser, name)("a", "b")


def test_word_line_record():
    (line,) = LRCParser.parse_words(text="[00:12.50]<00:12.50>Ho<00:13.00>la")
    assert type(line) is WordLine and type(line.time) is float and type(line.text) is str
    assert repr(line) == "WordLine(12.50, 'Hola', [(12.5, 'Ho'), (13.0, 'la')])"
    assert line.words is line.words  # built on the first read, then kept
    for field in ("time", "text", "words"):
        with pytest.raises(AttributeError):
            setattr(line, field, None)
    assert line == WordLine(12.5, "Hola", [(12.5, "Ho"), (13.0, "la")])
    assert line == WordLine(time=12.5, text="Hola", words=[(12.5, "Ho"), (13.0, "la")])
    assert line != WordLine(12.5, "Hola", [])
    assert line != WordLine(12.0, "Hola", [(12.5, "Ho"), (13.0, "la")])
    assert line != LyricLine(12.5, "Hola")
    with pytest.raises(TypeError):
        hash(line)
    assert WordLine.__doc__ == "A line of lyrics with its timestamp and its timed words."


def test_current_line_index_takes_word_lines():
    lines = LRCParser.parse_words("[00:01.00]<00:01.00>a\n[00:02.00]b\n[00:03.00]<00:03.50>c")
    assert [LRCParser.current_line_index(p, lines) for p in (0.5, 1.0, 2.9, 9.0)] == [
        None, 0, 1, 2]


def test_words_outlive_the_text_they_come_from():
    lines = LRCParser.parse_words("".join(["[00:01.00]<00:01.00>caf\u00e9 ", "<00:02.00>\ud800x"]))
    gc.collect()
    assert records(lines) == [(1.0, "caf\u00e9 \ud800x", [(1.0, "caf\u00e9 "), (2.0, "\ud800x")])]


def test_a_line_in_its_own_words_is_collected():
    def count():
        gc.collect()
        return sum(type(o) is WordLine for o in gc.get_objects())

    before = count()
    (line,) = LRCParser.parse_words("[00:01.00]<00:01.00>a")
    line.words.append(line)
    del line
    assert count() == before
