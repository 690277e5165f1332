/*
 * Reads every time stamp shape that the inline reader in the header does not take: a first field
 * of 1 to 3 digits, a colon and 1 or 2 digits of seconds, then either the closing bracket, a
 * fraction after a full stop, or a third colon field read as seconds after hours or as a fraction.
 * read_digits takes ASCII digits directly and decodes other bytes as UTF-8 for any Unicode decimal
 * digit. read_fraction scales 1 to 3 digits to milliseconds and needs the closing bracket right
 * after them. The result is whole milliseconds plus the offset just past that bracket.
 */
#include "core/lrc/written_stamp.hpp"

#include "core/text/unicode_classes.hpp"
#include "core/text/utf8.hpp"

namespace tunelo::lrc::written::detail {
namespace {

// Reads 1 to `most` decimal digits at s[pos] (any Unicode decimal digit), accumulating their
// value. Returns how many were read.
int read_digits(std::string_view s, size_t& pos, int most, long& value) {
    int count = 0;
    while (count < most && pos < s.size()) {
        size_t len = 1;
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        // An ASCII byte is tested directly; a lead byte at 0x80 or above is decoded, and `len`
        // takes the sequence length so `pos` moves by whole characters.
        const int digit = c < 0x80 ? (c >= '0' && c <= '9' ? c - '0' : -1)
                                   : text::py_decimal_value(text::utf8::decode(s, pos, len));
        if (digit < 0) break;
        value = value * 10 + digit;
        pos += len;
        ++count;
    }
    return count;
}

bool at(std::string_view s, size_t pos, char c) {
    return pos < s.size() && s[pos] == c;
}

// A fraction of 1 to 3 digits at s[pos] in milliseconds, then the closing bracket.
bool read_fraction(std::string_view s, size_t& pos, char close, long& fraction_ms) {
    long value = 0;
    const int digits = read_digits(s, pos, 3, value);
    if (digits == 0 || !at(s, pos, close)) return false;
    // Digits are scaled by count: "3" is 300 ms, "34" is 340 ms, "345" is 345 ms.
    fraction_ms = digits == 1 ? value * 100 : digits == 2 ? value * 10 : value;
    return true;
}

} // namespace

bool read_any_stamp(std::string_view s, char close, long long& milliseconds, size_t& after) {
    if (s.empty()) return false;
    size_t pos = 1;
    long first = 0, second = 0;
    const int first_digits = read_digits(s, pos, 3, first);
    if (first_digits == 0 || !at(s, pos, ':')) return false;
    ++pos;
    if (read_digits(s, pos, 2, second) == 0) return false;

    long whole_seconds = first * 60 + second; // "[mm:ss...]"
    long fraction_ms = 0;
    if (at(s, pos, '.')) {
        ++pos;
        if (!read_fraction(s, pos, close, fraction_ms)) return false;
    } else if (at(s, pos, ':')) {
        // "[mm:ss:xx]", or hours first: "[h:mm:ss.xx]".
        const size_t third_at = ++pos;
        long third = 0;
        const int third_digits = read_digits(s, pos, 3, third);
        if (third_digits == 0) return false;
        // Hours first only with short fields and a full stop: "[1:02:03.50]" gives (1*60+2)*60+3 =
        // 3723 s plus 500 ms; otherwise the third field is re-read as a fraction, so "[01:02:03]"
        // is 62 s plus 30 ms.
        if (third_digits <= 2 && first_digits <= 2 && at(s, pos, '.')) {
            ++pos;
            if (!read_fraction(s, pos, close, fraction_ms)) return false;
            whole_seconds = (first * 60 + second) * 60 + third;
        } else {
            pos = third_at;
            if (!read_fraction(s, pos, close, fraction_ms)) return false;
        }
    } else if (!at(s, pos, close)) {
        return false;
    }
    // The product is taken in long long; `after` points just past the closing bracket.
    milliseconds = static_cast<long long>(whole_seconds) * 1000 + fraction_ms;
    after = pos + 1;
    return true;
}

} // namespace tunelo::lrc::written::detail
