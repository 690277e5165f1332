// LRC read as written, in the core: stamps to the millisecond, text ranges that hold together
// (words joined are the line's text; the 16-byte copies never show past it), and the sync
// store's nudges and delay, forgotten by the cache table's erase.
#include "core/lrc/as_written.hpp"
#include "core/lrc/written_stamp.hpp"
#include "core/lyrics/sync_nudges.hpp"

#include "temp_dir.hpp"

#include <doctest/doctest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace written = tunelo::lrc::written;

long long stamp_ms(std::string_view stamp, char close = ']') {
    long long milliseconds = -1;
    size_t after = 0;
    if (!written::read_stamp(stamp, close, milliseconds, after) || after != stamp.size()) return -1;
    return milliseconds;
}

struct Read {
    std::string text;
    written::Reading reading;
    std::string_view of(written::TextRange range) const { return reading.text_of(text, range); }
};

Read read(std::string text) {
    Read result{std::move(text), {}};
    result.reading = written::read(result.text);
    return result;
}

} // namespace

TEST_CASE("stamps as written, to the millisecond") {
    CHECK(stamp_ms("[00:12.34]") == 12'340);
    CHECK(stamp_ms("<00:12.345>", '>') == 12'345);
    CHECK(stamp_ms("[0:4.7]") == 4'700);
    CHECK(stamp_ms("[01:02:03]") == 62'030);
    CHECK(stamp_ms("[1:02:03.50]") == 3'723'500);
    CHECK(stamp_ms("[100:00]") == 6'000'000);
    CHECK(stamp_ms("[00:12.3456]") == -1);
    CHECK(stamp_ms("[00:12.]") == -1);
    CHECK(stamp_ms("[1234:00]") == -1);
    CHECK(stamp_ms("<00:12.34]", '>') == -1);
    CHECK(written::seconds_of(62'030) == 62.03);
}

TEST_CASE("words joined are the line's text, whatever the copying reads past") {
    // Texts of every length around the 16-byte blocks, with word stamps between the words.
    for (size_t length = 1; length <= 40; ++length) {
        std::string word(length, 'w');
        const Read r = read("[00:01.00]<00:01.00>" + word + "  <00:02.00>x\n[00:03.00]tail");
        REQUIRE(r.reading.lines.size() == 2);
        const written::Line& line = r.reading.lines[0];
        CHECK(r.of(line.text) == word + " x");
        std::string joined;
        for (size_t k = 0; k < line.word_count; ++k)
            joined += r.of(r.reading.words[line.first_word + k].text);
        CHECK(joined == r.of(line.text));
        CHECK(r.of(r.reading.lines[1].text) == "tail");
    }
}

TEST_CASE("a stray lead byte never takes the spaces after it into its character") {
    // Bytes that are not UTF-8 (a lead byte without its continuation bytes) read as themselves;
    // the white space after them still collapses, and a real U+3000 still counts as a space.
    const Read r = read("[00:01.00]a\xE1  b\xE3\x80\x80\xE3\x80\x80"
                        "c \xC3  <00:02.00>d\n");
    REQUIRE(r.reading.lines.size() == 1);
    CHECK(r.of(r.reading.lines[0].text) == "a\xE1 b c \xC3 d");
}

TEST_CASE("a line's extras and pauses") {
    const Read r = read("[00:01.00]v1: Hola\n[00:01.00]Hello\n[bg: ah  ah]\n[00:02.00]\n");
    REQUIRE(r.reading.lines.size() == 2);
    const written::Line& line = r.reading.lines[0];
    CHECK(r.of(line.text) == "Hola");
    CHECK(r.of(line.translation) == "Hello");
    CHECK(r.of(line.voice) == "v1");
    CHECK(r.of(line.background) == "ah ah");
    const written::Line& pause = r.reading.lines[1];
    CHECK((pause.time == 2'000 && pause.text.size == 0 && pause.word_count == 0));
    CHECK(pause.translation.begin == written::kAbsent);
}

TEST_CASE("nudges and the device delay are kept, read back and forgotten") {
    namespace sync = tunelo::lyrics::sync;
    TempDir dir;
    const std::string data = dir / "data", db = dir / "data/cache.db";
    CHECK(sync::read_nudge(db, "song|artist") == 0); // no database: no nudge, nothing made
    CHECK(sync::milliseconds_of(0.0015) == 2);
    CHECK(sync::milliseconds_of(-60.0) == -60'000);
    CHECK_FALSE(sync::milliseconds_of(60.001).has_value());
    sync::save_nudge(data, db, "song|artist", 500);
    sync::save_nudge(data, db, "other|artist", -250);
    sync::save_device_delay(data, db, 300);
    CHECK(sync::read_nudge(db, "song|artist") == 500);
    CHECK(sync::read_device_delay(db) == 300);
    sync::clear_nudge(db, "song|artist");
    CHECK(sync::read_nudge(db, "song|artist") == 0);
    CHECK(sync::read_nudge(db, "other|artist") == -250);
}
