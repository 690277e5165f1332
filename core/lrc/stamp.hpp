// Reading LRC time stamps: "[mm:ss.xx]" before a line, "<mm:ss.xx>" before a word. Word-timed
// text has a stamp every few bytes, so the usual shape is checked inline, at fixed places, and
// only other shapes go through the general reader. Plain C++, no GIL needed.
#pragma once

#include <cstddef>
#include <string_view>

namespace tunelo::lrc {

// The shape of a time stamp: "<open>m:ss<close>" or "<open>mm:ss.f<close>", where the fraction
// after the full stop (or, when allowed, a colon) has `min_fraction_digits` to 3 digits.
struct StampForm {
    char open;
    char close;
    int min_fraction_digits; // 1 or 2
    bool colon_fraction;     // "[mm:ss:xx]", which some editors write
};

// The line stamp `parse` reads: "[m:ss]", "[mm:ss.xx]" or "[mm:ss.xxx]".
inline constexpr StampForm kLineStamp{'[', ']', 2, false};

namespace stamp_detail {

// read_stamp for every shape (see there).
bool read_any_stamp(std::string_view s, double& seconds, size_t& after, const StampForm& form);

// k / 100.0 for k = 0..99, correctly rounded as the division at run time is: the division's
// latency would otherwise be most of the cost of a stamp.
struct Hundredths {
    double value[100];
    constexpr Hundredths() : value() {
        for (int k = 0; k < 100; ++k)
            value[k] = k / 100.0;
    }
};
inline constexpr Hundredths kHundredths{};

// "[mm:ss.xx]" in ASCII digits, which every form accepts; s[0] is the opening bracket. The time
// equals the general reader's (minutes * 60.0 + secs) + hundredths / 100.0: the first sum is an
// exact integer either way.
inline bool read_usual_stamp(std::string_view s, double& seconds, const StampForm& form) {
    const char* p = s.data();
    if (s.size() < 10 || p[3] != ':' || p[6] != '.' || p[9] != form.close) return false;
    auto digit = [](char c) { return static_cast<unsigned>(c) - '0'; }; // > 9 if not a digit
    const unsigned m1 = digit(p[1]), m2 = digit(p[2]), s1 = digit(p[4]), s2 = digit(p[5]),
                   f1 = digit(p[7]), f2 = digit(p[8]);
    if ((m1 > 9) | (m2 > 9) | (s1 > 9) | (s2 > 9) | (f1 > 9) | (f2 > 9)) return false;
    const unsigned whole = (m1 * 10 + m2) * 60 + s1 * 10 + s2;
    seconds = static_cast<double>(whole) + kHundredths.value[f1 * 10 + f2];
    return true;
}

} // namespace stamp_detail

// The time stamp of form `form` at the start of `s` (digits are any Unicode decimal digits). On
// success stores the time in seconds and the byte offset just past the closing bracket.
inline bool read_stamp(std::string_view s, double& seconds, size_t& after,
                       const StampForm& form = kLineStamp) {
    if (s.empty() || s[0] != form.open) return false;
    if (stamp_detail::read_usual_stamp(s, seconds, form)) {
        after = 10;
        return true;
    }
    return stamp_detail::read_any_stamp(s, seconds, after, form);
}

} // namespace tunelo::lrc
