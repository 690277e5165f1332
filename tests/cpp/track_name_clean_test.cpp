// Title cleaning: edition suffixes after a dash, then bracketed notes, as Python's re does it.
#include "core/lyrics/title_clean.hpp"

#include <doctest/doctest.h>

#include <string_view>

TEST_CASE("title cleaning") {
    struct Case {
        std::string_view given;
        std::string_view expected;
    };
    const Case cases[] = {
        {"Song - Remastered 2011", "Song"},
        {"Song \xE2\x80\x93 2009 Remaster", "Song"}, // en dash
        {"Song (feat. Someone) - Remastered 2011", "Song"},
        {"Song - Deluxe Edition", "Song"},
        {"Song - Live", "Song"},
        {"Song (Live)", "Song (Live)"},
        {"Song - Live at Wembley", "Song - Live at Wembley"},
        {"Song \xE2\x80\x94 Remastered", "Song \xE2\x80\x94 Remastered"}, // em dash: kept
        {"Song (Left Behind)", "Song"}, // "ft" inside a word still selects the group
        {"Stay-Live", "Stay"},
        {"(Remastered)", "(Remastered)"}, // nothing would be left
        // Letter case, `$` before a final line feed, only the last suffix.
        {"song - REMASTERED", "song"},
        {"Song - Live\n", "Song"},
        {"Song - Remastered - Live", "Song - Remastered"},
        // Python's classes: Arabic-Indic digits, U+3000 and U+00A0 as white space, and the
        // capital I with a dot matching i.
        {"Song - Remastered \xD9\xA2\xD9\xA0\xD9\xA1\xD9\xA1", "Song"},
        {"Song\xE3\x80\x80- Mono\xC2\xA0", "Song"},
        {"Song - L\xC4\xB0VE", "Song"},
        // Bracketed notes: `.` stops at a line feed, brackets of any kind pair, lazy matching.
        {"Song (feat. A) [Explicit] {Bonus}", "Song"},
        {"Song (a\nfeat. b)", "Song (a\nfeat. b)"},
        {"Song (x) feat [y)", "Song"},
        {"Song (one) (two feat) three", "Song  three"},
        {"  Song  ", "Song"},
        {"", ""},
        {" ", " "},
    };
    for (const Case& c : cases) {
        CAPTURE(c.given);
        CHECK(tunelo::lyrics::clean_track_name(c.given) == c.expected);
    }
}
