"""LRC read as people and their tools write it: LRCParser.parse_words, and the lyrics service's
detailed results built on it. One table per rule; the forms met in other LRC readers' test data,
written again as small fixtures of our own (tests/lrc/forms/); and the plain-Python reference
(bench/lrc_baseline.py) on random text. LRCParser.parse keeps its strict reading
(tests/test_lrc_reader.py)."""
import os
import pathlib
import random
import sys

import pytest

from src.lrc_reader import LRCParser, WordLine

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import lrc_baseline  # noqa: E402

FORMS = pathlib.Path(__file__).parent / "forms"


def lines(text):
    """(time, text) of each line."""
    return [(line.time, line.text) for line in LRCParser.parse_words(text)]


def full(lines):
    return [(line.time, line.text, list(line.words), line.translation, line.voice,
             line.background) for line in lines]


def extras(text):
    """(time, text, translation, voice, background) of each line."""
    return [(line.time, line.text, line.translation, line.voice, line.background)
            for line in LRCParser.parse_words(text)]


# --- line stamps ---------------------------------------------------------------------------


@pytest.mark.parametrize("stamp, seconds", [
    ("[0:4.79]", "4.79"),          # one-digit minutes
    ("[02:11.4]", "131.4"),        # tenths
    ("[00:5.25]", "5.25"),         # one-digit seconds
    ("[00:12.345]", "12.345"),
    ("[00:12:34]", "12.34"),       # a colon before hundredths
    ("[00:12:3]", "12.3"),
    ("[00:12:345]", "12.345"),
    ("[01:02:03]", "62.03"),       # without a full stop the third field is a fraction
    ("[1:02:03.50]", "3723.5"),    # hours first
    ("[01:02:3.5]", "3723.5"),
    ("[100:00.00]", "6000"),       # three-digit minutes
    ("[999:59.999]", "59999.999"),
    ("[3:07]", "187"),             # no fraction
    ("[00:75]", "75"),             # no range checks
    ("[\u0660\u0661:\u0660\u0662.\u0665]", "62.5"),  # any decimal digits
])
def test_line_stamps_as_written(stamp, seconds):
    assert lines(stamp + "x") == [(float(seconds), "x")]


def test_times_exact_to_the_millisecond():
    for whole in ("0:07", "01:59", "12:34", "123:45", "1:00:07"):
        for ms in range(1000):
            (line,) = LRCParser.parse_words(f"[{whole}.{ms:03d}]<{whole}.{ms:03d}>x")
            seconds = sum(int(part) * 60 ** k for k, part in enumerate(whole.split(":")[::-1]))
            assert line.time == float(f"{seconds}.{ms:03d}") == line.words[0][0], (whole, ms)


@pytest.mark.parametrize("text", [
    "[00:12.]x", "[00:12.3456]x", "[00:12:3456]x", "[1234:00]x", "[00:123]x", "[:12]x",
    "[00:]x", "[00 :01]x", "[100:00:00.00]x", "[00:01.00x", "x[00:01.00]y", "(00:01.00)x",
])
def test_not_line_stamps(text):
    assert LRCParser.parse_words(text) == []


@pytest.mark.parametrize("text, expected", [
    ("[00:10.00][00:20.00]Chorus", [(10.0, "Chorus"), (20.0, "Chorus")]),
    ("[00:30.00] [00:05.00]\t Again ", [(5.0, "Again"), (30.0, "Again")]),
    ("[0:10][00:20.5][1:00:00.00]x", [(10.0, "x"), (20.5, "x"), (3600.0, "x")]),
])
def test_repeated_stamps_give_a_line_each(text, expected):
    assert lines(text) == expected


@pytest.mark.parametrize("text, expected", [
    ("[offset:102][00:00.17]text", [(0.17, "text")]),
    ("[ar:Someone][ti:Something] [00:02.00]after two tags", [(2.0, "after two tags")]),
    ("[length: 03:20][0:03]x", [(3.0, "x")]),
    ("[re:tool_2][00:01.00][00:02.00]twice", [(1.0, "twice"), (2.0, "twice")]),
    # Tags alone, broken tags and bracketed words give no line.
    ("[ar:Someone]\n[offset:+250]\n[length: 03:20]", []),
    ("[Chorus][00:01.00]x\n[ar:unclosed [00:02.00]y\n[ar x][00:03.00]z", []),
])
def test_a_line_stamp_after_id_tags(text, expected):
    assert lines(text) == expected


# --- pauses --------------------------------------------------------------------------------


@pytest.mark.parametrize("text, expected", [
    ("[00:01.00]sing\n[00:04.00]\n[00:09.50]again",
     [(1.0, "sing", []), (4.0, "", []), (9.5, "again", [])]),
    ("[00:04.00]   \t", [(4.0, "", [])]),
    ("[00:04.00][00:08.00]", [(4.0, "", []), (8.0, "", [])]),
    ("[00:04.00]<00:04.00><00:05.00>", [(4.0, "", [])]),  # word stamps without words
    ("[00:04.00] [00:05.00] ", [(4.0, "", []), (5.0, "", [])]),
])
def test_blank_timed_lines_are_pauses(text, expected):
    assert [(line.time, line.text, line.words) for line in LRCParser.parse_words(text)] == \
        expected


def test_a_pause_ends_the_line_before_it():
    read = LRCParser.parse_words("[00:01.00]sung line\n[00:04.00]\n[00:09.00]next")
    current = [LRCParser.current_line_index(position, read) for position in (2.0, 5.0, 9.0)]
    assert [read[i].text for i in current] == ["sung line", "", "next"]


# --- the text and its words ----------------------------------------------------------------


@pytest.mark.parametrize("text, expected", [
    # White space collapses to one space; the text is trimmed.
    ("[00:01.00]When  the \t truth", ("When the truth", [])),
    ("[00:01.00]a\u3000\u00a0b\u2009c", ("a b c", [])),
    # Angle stamps, with white space around them (the A2 form): a word keeps one space after it.
    ("[00:01.00] <00:01.50> spark  <00:02.00> light <00:02.40>",
     ("spark light", [(1.5, "spark "), (2.0, "light"), (2.4, "")])),
    ("[00:01.00]When <00:01.20> the <00:01.40> truth",
     ("When the truth", [(1.0, "When "), (1.2, "the "), (1.4, "truth")])),
    ("[00:01.00]<00:01.00>Ho<00:01.30>la", ("Hola", [(1.0, "Ho"), (1.3, "la")])),
    # Square stamps inside a line or at its end are word stamps too.
    ("[00:05.000] hello [00:06.000] world", ("hello world", [(5.0, "hello "), (6.0, "world")])),
    ("[00:05.00]hello world [00:08.00]", ("hello world", [(5.0, "hello world"), (8.0, "")])),
    ("[00:05.00]a[00:06.00]b", ("ab", [(5.0, "a"), (6.0, "b")])),
    # Brackets that hold no stamp are text.
    ("[00:01.00][Chorus] la la", ("[Chorus] la la", [])),
    ("[00:01.00]x <b>bold</b> <3 [1] y", ("x <b>bold</b> <3 [1] y", [])),
    ("[00:01.00]a<00:01.2345>b", ("a<00:01.2345>b", [])),
])
def test_word_text_and_word_stamps(text, expected):
    (line,) = LRCParser.parse_words(text)
    assert (line.text, line.words) == expected
    assert "".join(piece for _, piece in line.words) in ("", line.text)


# --- lines at the same time ----------------------------------------------------------------


@pytest.mark.parametrize("text, expected", [
    ("[00:01.00]Luz de la tarde\n[00:01.00]Afternoon light\n[00:04.00]sola",
     [(1.0, "Luz de la tarde", "Afternoon light", None, None), (4.0, "sola", None, None, None)]),
    # A translation written first in time order still follows its line in the text.
    ("[00:04.00]b\n[00:01.00]a\n[00:04.00]b translated\n[00:01.00]a translated",
     [(1.0, "a", "a translated", None, None), (4.0, "b", "b translated", None, None)]),
    # More than two: every further text after " / ".
    ("[00:01.00]line\n[00:01.00]romanised\n[00:01.00]translated",
     [(1.0, "line", "romanised / translated", None, None)]),
    # A pause or a repeated text at the same time adds nothing.
    ("[00:01.00]\n[00:01.00]line\n[00:01.00]line", [(1.0, "line", None, None, None)]),
    ("[00:01.00][00:01.000]line", [(1.0, "line", None, None, None)]),
    # Times that differ by a millisecond are two lines.
    ("[00:01.000]a\n[00:01.001]b", [(1.0, "a", None, None, None), (1.001, "b", None, None, None)]),
])
def test_lines_at_the_same_time_are_a_line_and_its_translation(text, expected):
    assert extras(text) == expected


# --- voices and background vocals ----------------------------------------------------------


@pytest.mark.parametrize("text, expected", [
    ("[00:01.00]v1: I call", ("I call", "v1")),
    ("[00:01.00]V2:and you answer", ("and you answer", "V2")),
    ("[00:01.00]v12: many voices", ("many voices", "v12")),
    ("[00:01.00]F: she sings", ("she sings", "F")),
    ("[00:01.00]M: he sings", ("he sings", "M")),
    ("[00:01.00]D: both sing", ("both sing", "D")),
    ("[00:01.00]v1:<00:01.00>This <00:01.20>one", ("This one", "v1")),
    # Not voice prefixes.
    ("[00:01.00]v123: too many digits", ("v123: too many digits", None)),
    ("[00:01.00]vamos: ya", ("vamos: ya", None)),
    ("[00:01.00]f: lower case", ("f: lower case", None)),
    ("[00:01.00]say v1: later", ("say v1: later", None)),
])
def test_voice_prefix(text, expected):
    (line,) = LRCParser.parse_words(text)
    assert (line.text, line.voice) == expected


@pytest.mark.parametrize("text, expected", [
    ("[00:01.00]main line\n[bg: ooh  ooh]\n[00:03.00]next",
     [(1.0, "main line", "ooh ooh"), (3.0, "next", None)]),
    ("[00:01.00]main\n[bg: <00:01.50>(call) <00:01.90>back<00:02.20>]", [(1.0, "main", "(call) back")]),
    ("[00:01.00]main\n[BG:loud]\n[bg:soft]", [(1.0, "main", "loud soft")]),
    # Every copy of a line with several stamps.
    ("[00:01.00][00:09.00]chorus\n[bg:echo]",
     [(1.0, "chorus", "echo"), (9.0, "chorus", "echo")]),
    # A translation between the line and its background vocals: the merged line has them.
    ("[00:01.00]line\n[00:01.00]translated\n[bg: ahh]", [(1.0, "line", "ahh")]),
    # Before any line, or empty: nothing.
    ("[bg: ooh]\n[00:01.00]line\n[bg: ]", [(1.0, "line", None)]),
])
def test_background_vocals_belong_to_the_line_before(text, expected):
    assert [(line.time, line.text, line.background) for line in LRCParser.parse_words(text)] == \
        expected


@pytest.mark.parametrize("text, expected", [
    ("[offset:+500]", 0.5), ("[OFFSET:+500]", 0.5), ("[Offset:-250]", -0.25),
    ("[oFfSeT: 100 ms]", 0.1), ("[offset:102][00:00.17]text", 0.102),
])
def test_offset_tag_name_in_any_case(text, expected):
    assert LRCParser.offset_seconds(text) == expected


# --- whole files ---------------------------------------------------------------------------


@pytest.mark.parametrize("name, expected", [
    ("loose-stamps.lrc", [(4.79, "one-digit seconds", None, None, None),
                          (12.345, "thousandths", None, None, None),
                          (62.03, "colon before hundredths", None, None, None),
                          (131.4, "tenths", None, None, None),
                          (187.0, "no fraction", None, None, None),
                          (3723.5, "hours first", None, None, None),
                          (6000.0, "three-digit minutes", None, None, None)]),
    ("tags-then-stamp.lrc", [(0.17, "first after a tag", None, None, None),
                             (2.0, "after two tags", None, None, None),
                             (3.0, "plain", None, None, None)]),
    ("pauses.lrc", [(1.0, "we sing", None, None, None), (4.0, "", None, None, None),
                    (9.5, "we sing again", None, None, None), (12.0, "", None, None, None),
                    (15.0, "", None, None, None)]),
    ("enhanced-angle.lrc", [(2.0, "spark light", None, None, None),
                            (4.0, "flow onward", None, None, None)]),
    ("enhanced-square.lrc", [(5.0, "hello world", None, None, None),
                             (9.25, "feel the rise", None, None, None)]),
    ("translated.lrc", [(1.0, "Luz de la tarde", "Afternoon light", None, None),
                        (4.0, "no te vayas", "do not leave", None, None),
                        (7.0, "sin traducir", None, None, None)]),
    ("duet.lrc", [(10.0, "I will call", "te llamaré", "v1", "(call) call"),
                  (12.0, "And I will answer", None, "v2", "answer"),
                  (14.0, "together now", None, "D", None)]),
])
def test_forms_of_other_readers_test_data(name, expected):
    text = (FORMS / name).read_text(encoding="utf-8")
    assert extras(text) == expected
    assert full(LRCParser.parse_words(text)) == full(lrc_baseline.parse_words(text))


def test_word_times_of_the_fixture_forms():
    (first, second) = LRCParser.parse_words((FORMS / "enhanced-square.lrc").read_text())
    assert second.words == [(9.25, "feel "), (10.5, "the "), (11.75, "rise"), (13.0, "")]
    (duet, _, _) = LRCParser.parse_words((FORMS / "duet.lrc").read_text(encoding="utf-8"))
    assert duet.words == [(10.0, "I will "), (10.6, "call")]


# --- the record and the reference ----------------------------------------------------------


def test_word_line_extras():
    (line,) = LRCParser.parse_words("[00:01.00]v1: Hola\n[00:01.00]Hello\n[bg:ah]")
    assert repr(line) == ("WordLine(1.00, 'Hola', [], translation='Hello', voice='v1', "
                          "background='ah')")
    made = WordLine(1.0, "Hola", [], translation="Hello", voice="v1", background="ah")
    assert line == made and line != WordLine(1.0, "Hola", [], translation="Hello")
    assert WordLine(1.0, "x", [], None, None, None) == WordLine(1.0, "x", [])
    for field in ("translation", "voice", "background"):
        with pytest.raises(AttributeError):
            setattr(line, field, None)
        with pytest.raises(TypeError, match=f"'{field}' must be str or None, not int"):
            WordLine(1.0, "x", [], **{field: 1})


PIECES = (
    ["[", "]", "<", ">", ":", ".", " ", "  ", "\t", "\n", "\r\n", "a", "x", "\u3000", "\u00a0"]
    + ["0", "1", "5", "9", "\u0663", "\ud800"]
    + ["[00:01.00]", "[00:01.00]", "[0:4.7]", "[01:02:03]", "[1:02:03.5]", "[100:00]", "[00:",
       "<00:01.50>", "<0:2>", "<00:03:5>", "<00:", ".5]", "[ar:x]", "[offset:1]", "[Chorus]",
       "[bg:", "[BG: ", "v1:", "V2: ", "F:", "D: "]
)


def test_same_as_the_python_reference_on_random_text():
    rng = random.Random(20261221)
    for _ in range(6000):
        text = "".join(rng.choice(PIECES) for _ in range(rng.randrange(0, 40)))
        assert full(LRCParser.parse_words(text)) == full(lrc_baseline.parse_words(text)), \
            repr(text)

