// Time stamps as LRC files write them, for the reader of lyrics as written (as_written.hpp):
// "[mm:ss.xx]" and its many variants, before a line ("[...]") or a word ("<...>" or "[...]").
// Plain C++, no GIL needed.
//
// Between the brackets: minutes of 1 to 3 digits, a colon, seconds of 1 or 2 digits, then
// - nothing: "[3:07]";
// - a fraction of 1 to 3 digits after a full stop or a colon: "[00:12.3]" (tenths),
//   "[00:12.34]" and "[00:12:34]" (hundredths), "[00:12.345]" (thousandths);
// - or, with one or two digits of hours first, "[h:mm:ss.xx]": "[1:02:03.50]" is 3723.5 s.
//   Without the full stop the third field is a fraction: "[01:02:03]" is 62.03 s.
// Digits are any decimal digits; seconds and minutes are not range checked ("[00:75]" is 75 s).
// Times are read as whole milliseconds, exact as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tunelo::lrc::written {

namespace detail {

// The general reader (written_stamp.cpp), for every shape the inline one below does not take.
bool read_any_stamp(std::string_view s, char close, long long& milliseconds, size_t& after);

// "[mm:ss.xx]" and "[mm:ss.xxx]" in ASCII digits, the shapes nearly every stamp has: the eight
// bytes after the opening bracket checked and read at once. s[0] is the opening bracket.
inline bool read_usual_stamp(std::string_view s, char close, long long& milliseconds,
                             size_t& after) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte k of a block is bits 8k+");
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    constexpr uint64_t kSeparators = 0x0000FF0000FF0000ULL; // bytes 2 and 5: "mm:ss.ff"
    if (s.size() < 10) return false;
    uint64_t x;
    std::memcpy(&x, s.data() + 1, 8);
    constexpr uint64_t kSeparatorBytes = (uint64_t{'.'} << 40) | (uint64_t{':'} << 16);
    if ((x & kSeparators) != kSeparatorBytes) return false;
    // The separators as "0", then every byte must be a digit: with no byte over 0x7F, adding
    // 0x46 carries out of a byte over "9" and subtracting "0" borrows out of one under it.
    x ^= kSeparatorBytes ^ (kOnes * '0' & kSeparators);
    if (((x + kOnes * 0x46) | (x - kOnes * '0') | x) & kHighs) return false;
    const uint64_t d = x & (kOnes * 0x0F);
    const uint64_t pairs = d * 10 + (d >> 8); // byte k: 10 * digit k + digit k+1
    const unsigned minutes = pairs & 0xFF, seconds = (pairs >> 24) & 0xFF,
                   hundredths = (pairs >> 48) & 0xFF;
    const unsigned whole = (minutes * 60 + seconds) * 1000;
    const char* p = s.data();
    if (p[9] == close) {
        milliseconds = whole + hundredths * 10;
        after = 10;
        return true;
    }
    const unsigned third = static_cast<unsigned>(p[9]) - '0';
    if (third > 9 || s.size() < 11 || p[10] != close) return false;
    milliseconds = whole + hundredths * 10 + third;
    after = 11;
    return true;
}

} // namespace detail

// The stamp at the start of `s`, which opens with `s[0]` and ends with `close`. On success
// stores the time in milliseconds and the byte offset just past the closing bracket.
inline bool read_stamp(std::string_view s, char close, long long& milliseconds, size_t& after) {
    if (detail::read_usual_stamp(s, close, milliseconds, after)) return true;
    return detail::read_any_stamp(s, close, milliseconds, after);
}

// Milliseconds as seconds: the double nearest to the time as written (both operands are exact,
// so the quotient is correctly rounded), as float("62.03") gives it.
inline double seconds_of(long long milliseconds) {
    return static_cast<double>(milliseconds) / 1000.0;
}

} // namespace tunelo::lrc::written
