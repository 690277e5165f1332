// LRC scanning in C++: time stamps, line ends, the byte ranges handed back, and arbitrary bytes.
#include "core/lrc/parse.hpp"

#include <doctest/doctest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::pair<double, std::string>>;

// The lines as (time, words), each range checked to lie inside the text.
Lines parsed(std::string_view text) {
    Lines lines;
    for (const tunelo::lrc::TimedLine& line : tunelo::lrc::parse(text)) {
        REQUIRE(line.text_begin + line.text_size <= text.size());
        lines.emplace_back(line.time, std::string(text.substr(line.text_begin, line.text_size)));
    }
    return lines;
}

} // namespace

TEST_CASE("stamps and fractions") {
    struct Case {
        const char* text;
        Lines expected;
    };
    const Case cases[] = {
        {"[00:12.34]Hello", {{12.34, "Hello"}}},
        {"[01:02.345]   Hi   ", {{62.345, "Hi"}}},
        {"[00:05]x", {{5.0, "x"}}},
        {"[3:07.50]y", {{187.5, "y"}}},
        {"[00:75.00]late", {{75.0, "late"}}}, // no range check on the seconds
        {"[99:99.999]end", {{6039.999, "end"}}},
        {"[00:01.05]a", {{1.05, "a"}}},  // two digits are hundredths
        {"[00:01.050]a", {{1.05, "a"}}}, // three digits are thousandths
        // Stamps that do not fit make the whole line go.
        {"[00:12.3]x", {}},
        {"[00:12.3456]x", {}},
        {"[00:12.]x", {}},
        {"[100:00.00]x", {}},
        {"[00:1.00]x", {}},
        {"[00:01:00]x", {}},
        {"intro [00:01.00]x", {}},
        // Words are needed; ID tags and tags with longer names never count.
        {"[00:10.00]", {}},
        {"[00:10.00]   ", {}},
        {"[ar:Someone]\n[ti:Song]\n[offset:+200]", {}},
        {"[00:01.00][ar:x]", {{1.0, "[ar:x]"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.text);
        CHECK(parsed(c.text) == c.expected);
    }
}

TEST_CASE("repeated leading stamps give one line each, sharing the words") {
    CHECK(parsed("[00:10.00][00:20.00]Chorus") == Lines{{10.0, "Chorus"}, {20.0, "Chorus"}});
    CHECK(parsed("[00:30.00] [00:05.00]\t Again ") == Lines{{5.0, "Again"}, {30.0, "Again"}});
    CHECK(parsed("[00:10.00][00:20.00]").empty());
    // A stamp after words is part of the words.
    CHECK(parsed("[00:10.00]x[00:20.00]y") == Lines{{10.0, "x[00:20.00]y"}});

    std::string_view text = "[00:10.00][00:20.00]Chorus";
    std::vector<tunelo::lrc::TimedLine> lines = tunelo::lrc::parse(text);
    REQUIRE(lines.size() == 2);
    CHECK(lines[0].text_begin == lines[1].text_begin);
    CHECK(lines[0].text_size == lines[1].text_size);
}

TEST_CASE("the result is sorted by time, equal times in text order") {
    CHECK(parsed("[00:02.00]b\n[00:01.00]a\n[00:03.00]c") ==
          Lines{{1.0, "a"}, {2.0, "b"}, {3.0, "c"}});
    CHECK(parsed("[00:01.00]first\n[00:01.00]second\n[00:00.50]zero") ==
          Lines{{0.5, "zero"}, {1.0, "first"}, {1.0, "second"}});
    CHECK(parsed("[00:30.00][00:05.00]x\n[00:10.00]y") ==
          Lines{{5.0, "x"}, {10.0, "y"}, {30.0, "x"}});
}

TEST_CASE("line ends: CR LF, LF and a lone CR; a byte order mark at the start") {
    const Lines abc = {{1.0, "a"}, {2.0, "b"}, {3.0, "c"}};
    const char* texts[] = {
        "[00:01.00]a\n[00:02.00]b\n[00:03.00]c",
        "[00:01.00]a\r\n[00:02.00]b\r\n[00:03.00]c\r\n",
        "[00:01.00]a\r[00:02.00]b\r[00:03.00]c\r",
        "[00:01.00]a\r\r\n\n[00:02.00]b\n\r[00:03.00]c",
        "\xEF\xBB\xBF[00:01.00]a\n[00:02.00]b\n[00:03.00]c",
        "\xEF\xBB\xBF[ar:x]\r\n[00:01.00]a\r\n[00:02.00]b\r\n[00:03.00]c",
    };
    for (const char* text : texts) {
        CAPTURE(text);
        CHECK(parsed(text) == abc);
    }
    // Only a leading mark is skipped; one inside a line is text.
    CHECK(parsed("[00:01.00]\xEF\xBB\xBFx") == Lines{{1.0, "\xEF\xBB\xBFx"}});
    CHECK(parsed("x\n\xEF\xBB\xBF[00:01.00]y").empty());
}

TEST_CASE("Python's white space is trimmed and its decimal digits are read") {
    // U+3000 and U+00A0 around the words, U+200B (not white space) kept.
    CHECK(parsed("\xE3\x80\x80[00:01.00]\xC2\xA0x y\xE3\x80\x80") == Lines{{1.0, "x y"}});
    CHECK(parsed("[00:01.00]\xE2\x80\x8Bx") == Lines{{1.0, "\xE2\x80\x8Bx"}});
    // Arabic-Indic digits: [٠١:٠٢.٥٠] is 62.5 seconds.
    CHECK(parsed("[\xD9\xA0\xD9\xA1:\xD9\xA0\xD9\xA2.\xD9\xA5\xD9\xA0]x") == Lines{{62.5, "x"}});
    // Superscript two is not a decimal digit.
    CHECK(parsed("[0\xC2\xB2:00]x").empty());
}

TEST_CASE("read_stamp reads one stamp and says where it ends") {
    struct Case {
        std::string_view text;
        bool ok;
        double seconds;
        size_t after;
    };
    const Case cases[] = {
        {"[00:01.00]x", true, 1.0, 10},
        {"[1:02]", true, 62.0, 6},
        {"[12:34.567]", true, 754.567, 11},
        {"[\xD9\xA3:00]", true, 180.0, 7}, // a two-byte digit moves the end
        {"", false, 0, 0},
        {"[", false, 0, 0},
        {"[00:01", false, 0, 0},
        {"[00:01.0]", false, 0, 0},
        {"(00:01)", false, 0, 0},
        {" [00:01]", false, 0, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.text);
        double seconds = -1;
        size_t after = 0;
        REQUIRE(tunelo::lrc::read_stamp(c.text, seconds, after) == c.ok);
        if (c.ok) {
            CHECK(seconds == c.seconds);
            CHECK(after == c.after);
        }
    }
}

TEST_CASE("arbitrary bytes never break the scanner's promises") {
    // Malformed UTF-8 included: the modules hand over text carried with "surrogatepass".
    const std::string_view pieces[] = {
        "[",
        "]",
        ":",
        ".",
        " ",
        "\t",
        "\r",
        "\n",
        "a",
        "0",
        "9",
        "12",
        "[00:",
        "[1:02.50]",
        ".345]",
        "\xEF\xBB\xBF",
        "\xE3\x80\x80",
        "\xD9\xA3",
        "\xED\xA0\x80",
        "\xE3",
        "\xF0\x9F",
        "\x80",
        "\xFF",
        std::string_view("\0", 1),
    };
    std::mt19937 rng(20261212);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        for (int n = static_cast<int>(rng() % 40); n > 0; --n)
            text += pieces[rng() % std::size(pieces)];
        CAPTURE(text);
        std::vector<tunelo::lrc::TimedLine> lines = tunelo::lrc::parse(text);
        for (size_t i = 0; i < lines.size(); ++i) {
            REQUIRE(lines[i].text_begin + lines[i].text_size <= text.size());
            REQUIRE(lines[i].text_size > 0);
            if (i > 0) REQUIRE(lines[i - 1].time <= lines[i].time);
        }
    }
}
