// LRC text to timed lines, in plain C++ (no Python objects, no GIL needed).
#pragma once

#include "core/lrc/stamp.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace tunelo::lrc {

// One timed line: its start in seconds and its words as a byte range of the parsed text.
struct TimedLine {
    double time;
    size_t text_begin;
    size_t text_size;
};

// Parses LRC text given as UTF-8. Lines end at CR LF, LF or a lone CR; a leading byte order mark
// is ignored; white space is trimmed; ID tags, lines without a leading time stamp and stamps
// without words are skipped. A line with several leading stamps yields one line per stamp.
// The result is sorted by time, equal times keeping text order.
std::vector<TimedLine> parse(std::string_view text);

// The timed lines of `text` as `parse` finds them, with leading stamps of form `line_stamp`, in
// text order: the copies of a line with several leading stamps are adjacent, in stamp order, and
// share one text range.
std::vector<TimedLine> read_timed_lines(std::string_view text, const StampForm& line_stamp);

// Orders lines by `time`; lines with equal times keep their order.
template <typename Line> void sort_by_time(std::vector<Line>& lines) {
    auto earlier = [](const Line& a, const Line& b) { return a.time < b.time; };
    if (!std::is_sorted(lines.begin(), lines.end(), earlier)) // most LRC files are in order
        std::stable_sort(lines.begin(), lines.end(), earlier);
}

} // namespace tunelo::lrc
