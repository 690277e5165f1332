// Strict UTF-8, judged as Python's bytes.decode("utf-8") judges it.
#include "core/text/utf8.hpp"
#include "core/text/utf8_valid.hpp"

#include <doctest/doctest.h>

#include <string_view>

TEST_CASE("strict UTF-8 validation") {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ASCII", true},
        {std::string_view("a\0b", 3), true},
        {"caf\xC3\xA9", true},
        {"\xEF\xBF\xBF", true},      // U+FFFF
        {"\xF0\x9F\x8E\xB5", true},  // U+1F3B5
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last code point
        {"\xC0\x80", false},         // overlong NUL
        {"\xE0\x80\x80", false},     // overlong three-byte form
        {"\xF0\x80\x80\x80", false}, // overlong four-byte form
        {"\xED\xA0\x80", false},     // an encoded surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xE3\x81", false},         // truncated at the end
        {"\xE3\x81x", false},        // truncated inside
        {"\x80", false},             // a lone continuation byte
        {"\xFF", false},
        {"ok \xC3", false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.bytes);
        CHECK(tunelo::text::utf8::is_valid(c.bytes) == c.valid);
    }
}

TEST_CASE("stepping over code points, one byte at a time where they are malformed") {
    struct Case {
        std::string_view bytes;
        char32_t code_point;
        size_t length;
    };
    const Case cases[] = {
        {"a", U'a', 1},
        {"\xC3\xA9", U'\u00E9', 2},
        {"\xE3\x80\x80", U'\u3000', 3},
        {"\xF0\x9F\x8E\xB5", U'\U0001F3B5', 4},
        {"\xED\xA0\x80", 0xD800, 3}, // a surrogate, as Python strings may hold
        {"\xE1  ", 0xE1, 1},         // a lead byte before spaces: the spaces stay spaces
        {"\xE3\x80 ", 0xE3, 1},
        {"\xC3", 0xC3, 1}, // truncated
    };
    for (const Case& c : cases) {
        CAPTURE(c.bytes);
        size_t length = 0;
        CHECK(tunelo::text::utf8::decode(c.bytes, 0, length) == c.code_point);
        CHECK(length == c.length);
    }
}
