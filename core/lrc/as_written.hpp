// LRC read as people and their tools write it: the reading behind LRCParser.parse_words and the
// lyrics service's detailed results. Plain C++, no GIL needed. (LRCParser.parse keeps its own
// strict reading, core/lrc_parse.hpp.)
//
// - Lines: CR LF, LF or a lone CR ends one; a byte order mark at the start is skipped; each is
//   trimmed of white space (str.strip()). ID tags ("[ar:...]", "[offset:+250]", any name that
//   starts with a letter) at the start of a line are skipped, and a line stamp after them is
//   read: "[offset:102][00:00.17]text" is a line at 0.17 s.
// - Line stamps: every stamp of written_stamp.hpp. A line with several leading stamps gives one
//   line per stamp; its word times were written for one of them, the latest at or before the
//   first word stamp (else the earliest), and every other copy moves them by its distance from
//   that one.
// - Text: white space (str.isspace()) collapsed to one space and trimmed. "<mm:ss.xx>" anywhere,
//   and "[mm:ss.xx]" after the text has begun, are word stamps, never text; anything else in
//   brackets stays text.
// - Words: each word stamp starts a word that runs to the next stamp or the line's end; text
//   before the first stamp is a word at the line's time. A word keeps the space that follows
//   it, so the words' texts joined are exactly the line's text; a stamp with nothing after it
//   is a word with empty text, where the word before it ends. A line without word stamps has no
//   words.
// - A line with no text (only stamps) is a pause marker: empty text and no words, at its time.
// - A voice prefix at the start of the text ("v1:", "v2:", ..., or "F:", "M:", "D:") leaves the
//   text and is kept as the line's voice ("v1").
// - A "[bg: ...]" line is the background vocals of the line before it in the text (every copy
//   of it): its text, read as above, is that line's background.
// - Lines are sorted by time, equal times keeping text order. Lines at exactly the same time are
//   one line: the first with text is the line, the next text (a translation, as files carry
//   them) is its translation, and further different texts are added to it after " / ". Pause
//   markers at the time of a line with text, and repeated texts, add nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tunelo::lrc::written {

// A text of the result: a byte range of the parsed text when it stands there as written, else of
// `Reading::rewritten` (offset by the parsed text's size). Absent (None) when begin is kAbsent.
struct TextRange {
    uint32_t begin;
    uint32_t size;
};
inline constexpr uint32_t kAbsent = UINT32_MAX;

// The longest text read (std::length_error beyond): offsets into it and into its rewritten texts
// fit in 32 bits, which keeps the lists of lines and words small.
inline constexpr size_t kLongestText = 0x7FFFFFFF;
inline constexpr TextRange kNoText{kAbsent, 0};

// Times are whole milliseconds, exact as written (seconds_of() in written_stamp.hpp).
struct Word {
    Word() {} // left unset: the reader sizes its list before it fills it
    Word(long long time_ms, TextRange text_range) : time(time_ms), text(text_range) {}
    long long time;
    TextRange text;
};

struct Line {
    long long time; // whole milliseconds
    double seconds; // the same time in seconds (seconds_of() in written_stamp.hpp)
    TextRange text;
    uint32_t first_word; // the line's words: words[first_word, first_word + word_count)
    uint32_t word_count;
    TextRange translation; // each kNoText when the line has none
    TextRange voice;
    TextRange background;
    bool ascii; // the text is all ASCII
};

// Bytes appended to without being set first: a line's text is written into room made for its
// longest possible form, which std::string would fill with zeros every time.
class TextBuffer {
  public:
    // Room for `count` more bytes at the end, which the buffer now holds (unset); the pointer
    // stays valid until the next call that grows it.
    char* extend(size_t count) {
        if (size_ + count > capacity_) grow(size_ + count);
        char* room = data_.get() + size_;
        size_ += count;
        return room;
    }
    void resize_down(size_t size) { size_ = size; }
    void append(std::string_view text) {
        if (!text.empty()) std::memcpy(extend(text.size()), text.data(), text.size());
    }
    void reserve(size_t capacity) {
        if (capacity > capacity_) grow(capacity);
    }
    size_t size() const { return size_; }
    std::string_view view() const { return {data_.get(), size_}; }

  private:
    void grow(size_t needed) {
        const size_t capacity = std::max(needed, 2 * capacity_);
        std::unique_ptr<char[]> data(new char[capacity]);
        if (size_) std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The text of `range`, given the parsed text and the rewritten texts; empty for an absent one.
inline std::string_view text_of(std::string_view parsed, std::string_view rewritten,
                                TextRange range) {
    if (range.begin == kAbsent) return {};
    // Ranges are made by the reader and always lie inside: no substr() checks (or calls).
    if (range.begin < parsed.size()) return {parsed.data() + range.begin, range.size};
    return {rewritten.data() + (range.begin - parsed.size()), range.size};
}

struct Reading {
    std::vector<Line> lines; // sorted by time, no two at the same time
    std::vector<Word> words;
    TextBuffer rewritten; // the texts that differ from the parsed text

    std::string_view text_of(std::string_view parsed, TextRange range) const {
        return written::text_of(parsed, rewritten.view(), range);
    }
};

// Reads LRC text given as UTF-8 (well formed, or with lone surrogates encoded as Python's
// "surrogatepass" does), of at most kLongestText bytes.
Reading read(std::string_view text);

} // namespace tunelo::lrc::written
