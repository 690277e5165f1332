#include "core/lrc/parse.hpp"

#include "core/lrc/lines.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/unicode_classes.hpp"
#include "core/text/utf8.hpp"

namespace tunelo::lrc {
namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An ID tag such as "[ar:" or "[ti:": a bracket, exactly two ASCII letters and a colon.
bool is_id_tag(std::string_view line) {
    return line.size() >= 4 && line[0] == '[' && is_ascii_letter(line[1]) &&
           is_ascii_letter(line[2]) && line[3] == ':';
}

void read_line(std::string_view text, std::string_view raw, const StampForm& line_stamp,
               std::vector<TimedLine>& out) {
    std::string_view line = text::py_strip(raw);
    if (line.empty() || is_id_tag(line)) return;
    const size_t begin = static_cast<size_t>(line.data() - text.data());

    // Every leading stamp belongs to the words that follow the last of them: one line per stamp,
    // its text filled in once the last stamp is read.
    const size_t first = out.size();
    size_t pos = 0;
    double seconds;
    size_t after;
    while (read_stamp(line.substr(pos), seconds, after, line_stamp)) {
        out.push_back({seconds, 0, 0});
        pos = line.size() - text::py_lstrip(line.substr(pos + after)).size();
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

} // namespace

namespace stamp_detail {
namespace {

// The value of the decimal digit at s[pos] (any Unicode decimal digit), storing its byte length;
// -1 when there is none. ASCII's only decimal digits are 0-9.
int digit_at(std::string_view s, size_t pos, size_t& len) {
    if (pos >= s.size()) return -1;
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        len = 1;
        return c >= '0' && c <= '9' ? c - '0' : -1;
    }
    return text::py_decimal_value(text::utf8::decode(s, pos, len));
}

// Reads exactly `count` decimal digits at s[pos], accumulating their value.
bool read_digits(std::string_view s, size_t& pos, int count, long& value) {
    for (int k = 0; k < count; ++k) {
        size_t len;
        const int digit = digit_at(s, pos, len);
        if (digit < 0) return false;
        value = value * 10 + digit;
        pos += len;
    }
    return true;
}

} // namespace

bool read_any_stamp(std::string_view s, double& seconds, size_t& after, const StampForm& form) {
    size_t pos = 0;
    if (s.empty() || s[0] != form.open) return false;
    pos = 1;
    long minutes = 0;
    size_t len;
    if (!read_digits(s, pos, 1, minutes)) return false;
    if (digit_at(s, pos, len) >= 0 && !read_digits(s, pos, 1, minutes)) return false;
    if (pos >= s.size() || s[pos] != ':') return false;
    ++pos;
    long secs = 0;
    if (!read_digits(s, pos, 2, secs)) return false;

    // Optional fraction of up to three digits after a full stop, then the closing bracket.
    double fractional = 0.0;
    if (pos < s.size() && (s[pos] == '.' || (form.colon_fraction && s[pos] == ':'))) {
        size_t frac_pos = pos + 1;
        long value = 0;
        int digits = 0;
        while (digits < 3 && read_digits(s, frac_pos, 1, value))
            ++digits;
        if (digits >= form.min_fraction_digits && digits > 0 && frac_pos < s.size() &&
            s[frac_pos] == form.close) {
            fractional = digits == 3 ? value / 1000.0 : digits == 2 ? value / 100.0 : value / 10.0;
            pos = frac_pos;
        }
    }
    if (pos >= s.size() || s[pos] != form.close) return false;
    seconds = (minutes * 60.0 + static_cast<double>(secs)) + fractional;
    after = pos + 1;
    return true;
}

} // namespace stamp_detail

std::vector<TimedLine> read_timed_lines(std::string_view text, const StampForm& line_stamp) {
    std::vector<TimedLine> out;
    for_each_line(text, [&](std::string_view raw) { read_line(text, raw, line_stamp, out); });
    return out;
}

std::vector<TimedLine> parse(std::string_view text) {
    std::vector<TimedLine> out = read_timed_lines(text, kLineStamp);
    sort_by_time(out);
    return out;
}

} // namespace tunelo::lrc
