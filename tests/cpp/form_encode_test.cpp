// Form encoding of query strings: which bytes stay, the blank as "+", every other byte as %XX.
#include "core/text/form_encode.hpp"

#include <doctest/doctest.h>

#include <string>
#include <string_view>

TEST_CASE("form encoding of single values") {
    struct Case {
        std::string_view given;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"a b", "a+b"},
        {"Hey Jude", "Hey+Jude"},
        {"AC/DC", "AC%2FDC"},
        {"AZaz09_.-~", "AZaz09_.-~"},
        {"+&=%?#", "%2B%26%3D%25%3F%23"},
        {"caf\xC3\xA9", "caf%C3%A9"},           // UTF-8 bytes, upper-case hex
        {"\xE6\x97\xA5", "%E6%97%A5"},          // a three-byte character
        {"\xF0\x9F\x8E\xB5", "%F0%9F%8E%B5"},   // a four-byte character
        {"\t\n\x7F", "%09%0A%7F"},              // control characters
        {std::string_view("a\0b", 3), "a%00b"}, // a NUL byte is data, not the end
        {"  ", "++"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.given);
        std::string out;
        tunelo::text::form_encode_append(out, c.given);
        CHECK(out == c.expected);
    }
}

TEST_CASE("appending keeps what the buffer held") {
    std::string out = "https://example.invalid/get?";
    tunelo::text::form_encode_append(out, "a b");
    CHECK(out == "https://example.invalid/get?a+b");
}

TEST_CASE("pairs are joined in the order given") {
    CHECK(tunelo::text::form_encode({}) == "");
    CHECK(tunelo::text::form_encode({{"", ""}}) == "=");
    CHECK(tunelo::text::form_encode(
              {{"client", "gtx"}, {"sl", "auto"}, {"tl", "de"}, {"dt", "t"}, {"q", "a b"}}) ==
          "client=gtx&sl=auto&tl=de&dt=t&q=a+b");
    CHECK(tunelo::text::form_encode({{"track_name", "Hey Jude"},
                                     {"artist_name", "AC/DC"},
                                     {"album_name", ""},
                                     {"duration", "215"}}) ==
          "track_name=Hey+Jude&artist_name=AC%2FDC&album_name=&duration=215");
    // Names are encoded like values.
    CHECK(tunelo::text::form_encode({{"a b", "c&d"}, {"=", "~"}}) == "a+b=c%26d&%3D=~");
}
