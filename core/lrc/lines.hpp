// The lines of LRC text, as every LRC reader of the core sees them: CR LF, LF and a lone CR each
// end a line, and a byte order mark at the very start is not part of the first line.
// Plain C++, no GIL needed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace tunelo::lrc {

// Finds line ends with memchr (vectorised), remembering the next CR and the next LF so that
// each byte is scanned once even when one kind of line end never occurs.
class LineEnds {
  public:
    explicit LineEnds(std::string_view text) : text_(text) {}

    // Offset of the first CR or LF at or after `pos`, or the text's size.
    size_t next(size_t pos) {
        return std::min(find(pos, '\n', next_lf_), find(pos, '\r', next_cr_));
    }

  private:
    size_t find(size_t pos, char c, size_t& cached) {
        if (cached == kUnknown || (cached < pos && cached != text_.size())) {
            const void* hit = std::memchr(text_.data() + pos, c, text_.size() - pos);
            cached = hit ? static_cast<const char*>(hit) - text_.data() : text_.size();
        }
        return cached;
    }

    static constexpr size_t kUnknown = static_cast<size_t>(-1);
    std::string_view text_;
    size_t next_lf_ = kUnknown;
    size_t next_cr_ = kUnknown;
};

// Calls on_line(line) for every line in text order; `line` views `text` without its line end.
template <typename OnLine> void for_each_line(std::string_view text, OnLine&& on_line) {
    size_t pos = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    LineEnds line_ends(text);
    while (pos <= text.size()) {
        size_t end = line_ends.next(pos);
        on_line(text.substr(pos, end - pos));
        if (end == text.size()) break;
        pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
}

} // namespace tunelo::lrc
