/*
 * Left-trims each line of the text and passes any line that starts with a bracket to
 * read_offset_tag. That function overwrites the shared millisecond count only when the tag is
 * usable, so the last usable tag wins. The count is then converted to seconds.
 */
#include "core/lrc/offset.hpp"

#include "core/lrc/lines.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/unicode_classes.hpp"
#include "core/text/utf8.hpp"

namespace tunelo::lrc {
namespace {

constexpr long kLargestOffsetMs = 60'000;

// Only `s` is case-folded, so `lower` must already be lowercase ASCII.
bool starts_with_ascii_caseless(std::string_view s, std::string_view lower) {
    if (s.size() < lower.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The value of the tag that `line` (trimmed) starts with, if it is a usable offset tag.
bool read_offset_tag(std::string_view line, long& milliseconds) {
    if (!starts_with_ascii_caseless(line, "[offset:")) return false;
    std::string_view rest = text::py_lstrip(line.substr(8));
    long sign = 1;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        sign = rest[0] == '-' ? -1 : 1;
        rest.remove_prefix(1);
    }
    long value = 0;
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t len;
        const int digit = text::py_decimal_value(text::utf8::decode(rest, pos, len));
        if (digit < 0) break;
        if (value <= kLargestOffsetMs) value = value * 10 + digit; // stays over the limit
        pos += len;
    }
    // No digit was read, so "[offset:+]" is refused.
    if (pos == 0) return false;
    rest = text::py_lstrip(rest.substr(pos));
    if (starts_with_ascii_caseless(rest, "ms")) rest = text::py_lstrip(rest.substr(2));
    // "[offset:-250 ms]" passes here and gives -250.
    if (rest.empty() || rest[0] != ']' || value > kLargestOffsetMs) return false;
    milliseconds = sign * value;
    return true;
}

} // namespace

double offset_seconds(std::string_view text) {
    long milliseconds = 0;
    for_each_line(text, [&](std::string_view raw) {
        std::string_view line = text::py_lstrip(raw);
        // A failed read leaves `milliseconds` untouched, so a later bad tag keeps an earlier good
        // value.
        if (!line.empty() && line[0] == '[') read_offset_tag(line, milliseconds);
    });
    return static_cast<double>(milliseconds) / 1000.0;
}

} // namespace tunelo::lrc
