"""Title cleaning (`_clean_track_name`, PCRE2 in core/lyrics/title_clean.cpp) against Python's re
with the same two patterns, which is the reference for every result."""
import random
import re
import string
import sys
import unicodedata

import pytest

import src.lyric_fetcher as lf

EDITION_SUFFIX = (r"\s*[-–]\s*(\d{4}\s+)?(Remaster(ed)?|Deluxe(\s+Edition)?|Bonus\s+Track|"
                  r"Anniversary(\s+Edition)?|Expanded(\s+Edition)?|Special(\s+Edition)?|Live|Mono|"
                  r"Stereo|Single(\s+Version)?|Radio\s+Edit|Album\s+Version)(\s*\d{0,4})?$")
BRACKETED_NOTE = r"[\(\[\{].*?(feat|ft|remaster|deluxe|version|edition|bonus|explicit).*?[\)\]\}]"


def reference(name):
    cleaned = re.sub(EDITION_SUFFIX, "", name, flags=re.IGNORECASE).strip()
    cleaned = re.sub(BRACKETED_NOTE, "", cleaned, flags=re.IGNORECASE).strip()
    return cleaned if cleaned else name


@pytest.fixture(scope="module")
def clean(tmp_path_factory):
    """_clean_track_name of an instance whose database lives in a temporary directory."""
    data = tmp_path_factory.mktemp("clean") / "data"
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(lf, "CACHE_DIR", str(data))
        patch.setattr(lf, "DB_PATH", str(data / "cache.db"))
        service = lf.LyricsService()
    return service._clean_track_name


@pytest.mark.parametrize("given, expected", [
    ("Song - Remastered 2011", "Song"),
    ("Song – 2009 Remaster", "Song"),
    ("Song (feat. Someone) - Remastered 2011", "Song"),
    ("Song - Deluxe Edition", "Song"),
    ("Song - Live", "Song"),
    ("Song (Live)", "Song (Live)"),
    ("Song - Live at Wembley", "Song - Live at Wembley"),
    ("Song — Remastered", "Song — Remastered"),
    ("Song (Left Behind)", "Song"),
    ("Stay-Live", "Stay"),
    ("(Remastered)", "(Remastered)"),
])
def test_the_documented_cleaning_table(clean, given, expected):
    assert clean(given) == expected


@pytest.mark.parametrize("given", [
    "Song - Live\n",                 # $ before a final line feed
    "Song - Live\n\n",               # ... but not before an earlier one
    "Song - Live\r\n",
    "Song - Live 1999",
    "Song - Live 19999",
    "Song - 2009  Remastered 12",
    "Song - Remastered ٢٠١١",        # Arabic-Indic digits are \d to Python
    "Song -\u001cLive",              # U+001C is white space to Python ...
    "Song -\u180eLive",              # ... U+180E is not
    "Song -\u0085Live\u3000",
    "Song (feat. A) [Explicit] {Bonus}",
    "Song (a\nfeat. b)",             # `.` stops at a line feed
    "Song (x) feat [y)",             # brackets of different kinds still pair
    "Song (one) (two feat) three",   # the lazy .*? starts at the first bracket
    "Conversion (version 2]",
    "Song - LİVE", "Song - lıve", "Song - ſtereo", "Bonus Trac\u212a - Bonus Trac\u212a",
    "\t Song - Mono \u00a0",
    "", " ", "-", "– Live",
    "Song - Remastered - Live",
    "(" * 300 + "feat",
    "(feat" + ")" * 300,
    "Song " + "- Live " * 200,
])
def test_corner_cases_match_python_re(clean, given):
    assert clean(given) == reference(given)


def test_lone_surrogates_are_cleaned_as_python_re_does(clean):
    for given in ("Song (feat. \ud800) - Live", "\udcff", "Song \udc80- Live"):
        assert clean(given) == reference(given)


def python_classes():
    """Every code point that is white space or a decimal digit to Python or to PCRE2."""
    points = [c for c in range(sys.maxunicode + 1)
              if chr(c).isspace() or unicodedata.category(chr(c)) == "Nd"]
    return points + [0x180E, 0x200B, 0x2060, 0xFEFF, 0x00B2, 0x2160, 0x0F33]


def case_partners():
    """Code points that re's or PCRE2's case-insensitive matching may pair with ASCII letters."""
    letters = set(string.ascii_letters)
    found = [c for c in range(sys.maxunicode + 1)
             if c > 0x7F and ({chr(c).lower(), chr(c).upper(), chr(c).casefold()} & letters)]
    return found + [0x130, 0x131, 0x17F, 0x212A, 0x212B, 0x1E9E, 0xDF]


def test_white_space_and_digit_classes_follow_python_for_every_such_character(clean):
    templates = ["Song -{}Live", "Song - Live{}", "Song - Live 1{}", "Song - 200{} Remaster",
                 "{}Song (feat){}"]
    for c in python_classes():
        for template in templates:
            given = template.format(chr(c), chr(c))
            assert clean(given) == reference(given), (hex(c), template)


def test_letters_are_matched_without_case_exactly_as_python_re_does(clean):
    words = ["Remastered", "Deluxe Edition", "Bonus Track", "Anniversary", "Expanded", "Special",
             "Live", "Mono", "Stereo", "Single Version", "Radio Edit", "Album Version"]
    notes = ["feat", "ft", "remaster", "deluxe", "version", "edition", "bonus", "explicit"]
    partners = [chr(c) for c in case_partners()]
    for word in words:
        for i, letter in enumerate(word):
            if letter == " ":
                continue
            for other in partners + [letter.swapcase()]:
                given = "Song - " + word[:i] + other + word[i + 1:]
                assert clean(given) == reference(given), (given, hex(ord(other)))
    for note in notes:
        for i in range(len(note)):
            for other in partners:
                given = "Song (" + note[:i] + other + note[i + 1:] + ")"
                assert clean(given) == reference(given), (given, hex(ord(other)))


def test_random_titles_match_python_re(clean):
    rng = random.Random(7)
    pieces = ["Song", " ", " - ", " – ", " — ", "-", "Live", "LIVE", "Remastered", "2011",
              " 19", "(", ")", "[", "]", "{", "}", "feat.", "ft", "Left", "Version", "\n", "\t",
              "ı", "İ", "é", "٣", "\u3000", "\u001d", "Deluxe", "Edition", "Radio Edit", "x"]
    for _ in range(20000):
        given = "".join(rng.choice(pieces) for _ in range(rng.randrange(1, 9)))
        assert clean(given) == reference(given), given


def test_a_title_that_is_not_a_string_is_refused(clean):
    with pytest.raises(TypeError):
        clean(None)
