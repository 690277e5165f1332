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
#include <string_view>

namespace tunelo::lrc::written {

namespace detail {

// The general reader (written_stamp.cpp), for every shape the inline one below does not take.
bool read_any_stamp(std::string_view s, char close, long long& milliseconds, size_t& after);

// "[mm:ss.xx]" and "[mm:ss.xxx]" in ASCII digits, the shapes nearly every stamp has, checked at
// fixed places. s[0] is the opening bracket.
inline bool read_usual_stamp(std::string_view s, char close, long long& milliseconds,
                             size_t& after) {
    const char* p = s.data();
    if (s.size() < 10 || p[3] != ':' || p[6] != '.') return false;
    auto digit = [](char c) { return static_cast<unsigned>(c) - '0'; }; // > 9 if not a digit
    const unsigned m1 = digit(p[1]), m2 = digit(p[2]), s1 = digit(p[4]), s2 = digit(p[5]),
                   f1 = digit(p[7]), f2 = digit(p[8]);
    if ((m1 > 9) | (m2 > 9) | (s1 > 9) | (s2 > 9) | (f1 > 9) | (f2 > 9)) return false;
    const unsigned whole = ((m1 * 10 + m2) * 60 + s1 * 10 + s2) * 1000;
    if (p[9] == close) {
        milliseconds = whole + (f1 * 10 + f2) * 10;
        after = 10;
    } else {
        const unsigned f3 = digit(p[9]);
        if (f3 > 9 || s.size() < 11 || p[10] != close) return false;
        milliseconds = whole + f1 * 100 + f2 * 10 + f3;
        after = 11;
    }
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
