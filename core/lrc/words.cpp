#include "core/lrc/words.hpp"

#include "core/text/py_strip.hpp"

#include <cstring>

namespace tunelo::lrc {
namespace {

// Editors that write word stamps are less strict than plain LRC: "[mm:ss:xx]" line stamps, and
// word stamps with one-digit fractions or a colon before the fraction.
constexpr StampForm kLenientLineStamp{'[', ']', 2, true};
constexpr StampForm kWordStamp{'<', '>', 1, true};

// Appends the words of `body` (at byte `offset` of the parsed text) with their times as written,
// text before the first stamp as a word at `line_time`. Returns the time of the first stamp, or
// a negative number when there is none (and nothing was appended).
double read_words(std::string_view body, size_t offset, double line_time,
                  std::vector<TimedWord>& words) {
    double first_stamp = -1.0;
    size_t pos = 0;
    while (pos < body.size()) {
        const void* hit = std::memchr(body.data() + pos, '<', body.size() - pos);
        if (!hit) break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - body.data());
        double seconds;
        size_t after;
        if (!read_stamp(body.substr(at), seconds, after, kWordStamp)) {
            pos = at + 1; // not a stamp: the bracket stays text
            continue;
        }
        if (first_stamp < 0.0) {
            first_stamp = seconds;
            if (at > 0) words.push_back({line_time, offset, at});
        } else {
            TimedWord& previous = words.back();
            previous.text_size = offset + at - previous.text_begin;
        }
        // Filled in place: a braced temporary here is built on the stack and read back whole,
        // which stalls on every word.
        TimedWord& word = words.emplace_back();
        word.time = seconds;
        word.text_begin = offset + at + after;
        pos = at + after;
    }
    if (first_stamp >= 0.0) words.back().text_size = offset + body.size() - words.back().text_begin;
    return first_stamp;
}

// Filled in place, like the words: a braced temporary is built on the stack and read back whole.
void add_line(std::vector<WordTimedLine>& lines, double time, const TimedLine& line,
              size_t first_word, size_t word_count) {
    WordTimedLine& added = lines.emplace_back();
    added.time = time;
    added.text_begin = line.text_begin;
    added.text_size = line.text_size;
    added.first_word = first_word;
    added.word_count = word_count;
}

// The copy the word stamps were written for, among the copies [begin, end) of one line: the
// latest at or before the first word, else the earliest.
double anchor_time(const std::vector<TimedLine>& copies, size_t begin, size_t end,
                   double first_word) {
    bool found = false;
    double latest_before = 0.0;
    double earliest = copies[begin].time;
    for (size_t k = begin; k < end; ++k) {
        const double t = copies[k].time;
        if (t < earliest) earliest = t;
        if (t <= first_word && (!found || t > latest_before)) {
            latest_before = t;
            found = true;
        }
    }
    return found ? latest_before : earliest;
}

} // namespace

WordLines parse_words(std::string_view text) {
    const std::vector<TimedLine> timed = read_timed_lines(text, kLenientLineStamp);
    WordLines out;
    out.lines.reserve(timed.size());
    if (std::memchr(text.data(), '<', text.size()))
        out.words.reserve(timed.size() * 8); // a guess that spares most regrowth
    for (size_t begin = 0, end; begin < timed.size(); begin = end) {
        // The copies of one line share its text range and stand together.
        const TimedLine& line = timed[begin];
        for (end = begin + 1; end < timed.size() && timed[end].text_begin == line.text_begin;)
            ++end;
        const std::string_view body = text.substr(line.text_begin, line.text_size);
        const size_t first_word = out.words.size();
        const double first_stamp = read_words(body, line.text_begin, line.time, out.words);
        const size_t count = out.words.size() - first_word;
        const bool has_pre_word = count > 0 && out.words[first_word].text_begin == line.text_begin;
        add_line(out.lines, line.time, line, first_word, count);
        if (end == begin + 1) continue; // the usual line: one stamp, word times as written

        // Further copies: the same words, moved by the copy's distance from the anchor.
        const double anchor = anchor_time(timed, begin, end, first_stamp);
        for (size_t k = begin + 1; k < end; ++k) {
            const size_t copy_first = out.words.size();
            for (size_t i = 0; i < count; ++i) {
                TimedWord word = out.words[first_word + i];
                word.time =
                    i == 0 && has_pre_word ? timed[k].time : word.time + (timed[k].time - anchor);
                out.words.push_back(word);
            }
            add_line(out.lines, timed[k].time, line, copy_first, count);
        }
        const double shift = line.time - anchor;
        for (size_t i = has_pre_word ? 1 : 0; i < count; ++i)
            out.words[first_word + i].time += shift;
    }
    sort_by_time(out.lines);
    return out;
}

std::string_view line_text(const WordTimedLine& line, const std::vector<TimedWord>& words,
                           std::string_view parsed, std::string& scratch) {
    if (line.word_count == 0) return parsed.substr(line.text_begin, line.text_size);
    const TimedWord* first = &words[line.first_word];
    size_t size = 0;
    for (size_t i = 0; i < line.word_count; ++i)
        size += first[i].text_size;
    // Words are short: a fixed-size copy is a couple of moves where memcpy is a call. What it
    // writes past a word is overwritten by the next one or lies past the end.
    if (scratch.size() < size + 16) scratch.resize(size + 16);
    size_t at = 0;
    for (size_t i = 0; i < line.word_count; ++i) {
        const char* from = parsed.data() + first[i].text_begin;
        if (first[i].text_size <= 16 && first[i].text_begin + 16 <= parsed.size())
            std::memcpy(&scratch[at], from, 16);
        else
            std::memcpy(&scratch[at], from, first[i].text_size);
        at += first[i].text_size;
    }
    return text::py_strip(std::string_view(scratch).substr(0, size));
}

} // namespace tunelo::lrc
