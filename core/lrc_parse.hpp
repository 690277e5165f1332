// LRC text to timed lines, in plain C++ (no Python objects, no GIL needed).
#pragma once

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

// The time stamp "[m:ss]", "[mm:ss.xx]" or "[mm:ss.xxx]" at the start of `s` (digits are any
// Unicode decimal digits). On success stores the time in seconds and the byte offset just past
// the closing bracket.
bool read_stamp(std::string_view s, double& seconds, size_t& after);

} // namespace tunelo::lrc
