// Word-timed ("enhanced") LRC: lines whose words carry their own stamps, as in
// "[00:12.00]<00:12.20>Ho<00:12.50>la <00:13.00>mundo". Plain C++, no GIL needed.
//
// The lines are exactly those of `parse` (same times, same order, same line rules), except that
// a line stamp may also be written "[mm:ss:xx]". Within a line's text (what `parse` gives as
// text):
// - A word stamp is "<m:ss>" or "<mm:ss.f>" with a fraction of one to three digits after a full
//   stop or a colon. Anything else in angle brackets is not a stamp and stays text.
// - Each stamp starts a word whose text is everything up to the next stamp or the line's end,
//   white space included ("la " above), so the words joined give the sung text as written. A
//   stamp with nothing after it is a word with empty text: it marks where the previous one ends.
// - Text before the first stamp is a word of its own, starting at the line's time.
// - The line's text is its words joined, trimmed as `parse` trims. It may be empty when the line
//   holds stamps only (it still is a line, since `parse` has it).
// - A line without word stamps has no words and the same text as in `parse`.
// - A line with several leading stamps repeats its words once per stamp. The word stamps were
//   written for one of them, the latest at or before the first word stamp (else the earliest);
//   every other copy has its word times moved by its distance from that one.
#pragma once

#include "core/lrc/parse.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tunelo::lrc {

// A word: when it starts (seconds) and its text as a byte range of the parsed text.
struct TimedWord {
    double time;
    size_t text_begin;
    size_t text_size;
};

// A line: its start and its words, a range of `WordLines::words`. A line without words keeps
// its text as a byte range of the parsed text.
struct WordTimedLine {
    double time;
    size_t text_begin;
    size_t text_size;
    size_t first_word;
    size_t word_count;
};

struct WordLines {
    std::vector<WordTimedLine> lines; // sorted by time, equal times keeping text order
    std::vector<TimedWord> words;
};

// Parses LRC text given as UTF-8, with word stamps (see above).
WordLines parse_words(std::string_view text);

// The text of `line`: its words joined (in `scratch`, which only grows) and trimmed, or its own
// text. Joined when asked for rather than during the parse, which would take a text-sized
// buffer per call.
std::string_view line_text(const WordTimedLine& line, const std::vector<TimedWord>& words,
                           std::string_view parsed, std::string& scratch);

} // namespace tunelo::lrc
