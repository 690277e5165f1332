// White space and decimal digits as Python sees them (str.isspace, Unicode category Nd).
#include "core/text/unicode_classes.hpp"

#include <doctest/doctest.h>

TEST_CASE("white space is what str.isspace() says") {
    const char32_t spaces[] = {U' ',      U'\t',     U'\n',     U'\r',     U'\v',
                               U'\f',     U'\x1C',   U'\x1F',   U'\x85',   U'\xA0',
                               U'\u1680', U'\u2000', U'\u2028', U'\u202F', U'\u3000'};
    for (char32_t c : spaces) {
        CAPTURE(static_cast<unsigned>(c));
        CHECK(tunelo::text::py_is_space(c));
    }
    // U+180E was white space once; U+200B and U+FEFF never were.
    const char32_t others[] = {U'\0',     U'a',      U'\x1B',      U'\u180E',
                               U'\u200B', U'\uFEFF', U'\U0010FFFF'};
    for (char32_t c : others) {
        CAPTURE(static_cast<unsigned>(c));
        CHECK_FALSE(tunelo::text::py_is_space(c));
    }
}

TEST_CASE("decimal digits of every script, with their values") {
    struct Case {
        char32_t c;
        int value;
    };
    const Case cases[] = {
        {U'0', 0},           // ASCII
        {U'9', 9},           // ASCII
        {U'\u0663', 3},      // Arabic-Indic
        {U'\u0969', 3},      // Devanagari
        {U'\uFF17', 7},      // fullwidth
        {U'\U0001D7D9', 1},  // mathematical double-struck
        {U'\U0001FBF9', 9},  // segmented
        {U'\xB2', -1},       // superscript two: a digit, not a decimal one
        {U'\u2160', -1},     // Roman numeral one
        {U'\u2460', -1},     // circled one
        {U'a', -1},          // a letter
        {U'/', -1},          // just before '0'
        {U':', -1},          // just after '9'
        {U'\U0010FFFF', -1}, // the last code point
    };
    for (const Case& c : cases) {
        CAPTURE(static_cast<unsigned>(c.c));
        CHECK(tunelo::text::py_decimal_value(c.c) == c.value);
    }
}
