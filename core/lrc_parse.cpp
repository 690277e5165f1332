#include "core/lrc_parse.hpp"

#include "core/py_strip.hpp"
#include "core/unicode_classes.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cstring>

namespace tunelo::lrc {
namespace {

// Reads exactly `count` decimal digits at s[pos], accumulating their value.
bool read_digits(std::string_view s, size_t& pos, int count, long& value) {
    for (int k = 0; k < count; ++k) {
        if (pos >= s.size()) return false;
        size_t len;
        int digit = py_decimal_value(utf8::decode(s, pos, len));
        if (digit < 0) return false;
        value = value * 10 + digit;
        pos += len;
    }
    return true;
}

bool is_digit_at(std::string_view s, size_t pos) {
    if (pos >= s.size()) return false;
    size_t len;
    return py_decimal_value(utf8::decode(s, pos, len)) >= 0;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An ID tag such as "[ar:" or "[ti:": a bracket, exactly two ASCII letters and a colon.
bool is_id_tag(std::string_view line) {
    return line.size() >= 4 && line[0] == '[' && is_ascii_letter(line[1]) &&
           is_ascii_letter(line[2]) && line[3] == ':';
}

void parse_line(std::string_view text, size_t begin, size_t end, std::vector<TimedLine>& out) {
    std::string_view line = py_strip(text.substr(begin, end - begin));
    begin = static_cast<size_t>(line.data() - text.data());
    if (line.empty() || is_id_tag(line)) return;

    // Every leading stamp belongs to the words that follow the last of them: one line per stamp,
    // its text filled in once the last stamp is read.
    const size_t first = out.size();
    size_t pos = 0;
    double seconds;
    size_t after;
    while (read_stamp(line.substr(pos), seconds, after)) {
        out.push_back({seconds, 0, 0});
        pos = line.size() - py_lstrip(line.substr(pos + after)).size();
    }
    if (pos == line.size()) { // no stamp, or stamps without words
        out.resize(first);
        return;
    }
    for (size_t k = first; k < out.size(); ++k) {
        out[k].text_begin = begin + pos;
        out[k].text_size = line.size() - pos;
    }
}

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

} // namespace

bool read_stamp(std::string_view s, double& seconds, size_t& after) {
    size_t pos = 0;
    if (s.empty() || s[0] != '[') return false;
    pos = 1;
    long minutes = 0;
    if (!read_digits(s, pos, 1, minutes)) return false;
    if (is_digit_at(s, pos) && !read_digits(s, pos, 1, minutes)) return false;
    if (pos >= s.size() || s[pos] != ':') return false;
    ++pos;
    long secs = 0;
    if (!read_digits(s, pos, 2, secs)) return false;

    // Optional fraction of two or three digits after a full stop, then the closing bracket.
    double fractional = 0.0;
    if (pos < s.size() && s[pos] == '.') {
        size_t frac_pos = pos + 1;
        long value = 0;
        int digits = 0;
        while (digits < 3 && is_digit_at(s, frac_pos) && read_digits(s, frac_pos, 1, value))
            ++digits;
        if (digits >= 2 && frac_pos < s.size() && s[frac_pos] == ']') {
            fractional = digits == 3 ? value / 1000.0 : value / 100.0;
            pos = frac_pos;
        }
    }
    if (pos >= s.size() || s[pos] != ']') return false;
    seconds = (minutes * 60.0 + static_cast<double>(secs)) + fractional;
    after = pos + 1;
    return true;
}

std::vector<TimedLine> parse(std::string_view text) {
    std::vector<TimedLine> out;
    size_t pos = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    LineEnds line_ends(text);
    while (pos <= text.size()) {
        size_t end = line_ends.next(pos);
        parse_line(text, pos, end, out);
        if (end == text.size()) break;
        pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    auto earlier = [](const TimedLine& a, const TimedLine& b) { return a.time < b.time; };
    if (!std::is_sorted(out.begin(), out.end(), earlier)) // most LRC files are in order
        std::stable_sort(out.begin(), out.end(), earlier);
    return out;
}

} // namespace tunelo::lrc
