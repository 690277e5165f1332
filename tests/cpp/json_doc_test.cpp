// JSON answers read without Python as json.loads reads them: which texts simdjson takes and which
// it leaves to Python, the truth of values ("present"), repeated member names, strings.
#include "core/net/json_doc.hpp"

#include <doctest/doctest.h>

#include <optional>
#include <string>
#include <vector>

using tunelo::net::json::Document;
using tunelo::net::json::Kind;
using tunelo::net::json::Status;

// Valid means simdjson read the text, NotUtf8 means the bytes are not UTF-8, and Unsure means only
// json.loads can decide, whether the text is right or broken.
TEST_CASE("what simdjson takes, what is not UTF-8, and what only json.loads can judge") {
    struct Case {
        std::string text;
        Status status;
    };
    const Case cases[] = {
        {R"({"a": [1, 2.5, "x", null, true]})", Status::Valid},
        {" \t\r\n[]\n ", Status::Valid},
        {"\"\xC3\xA9\"", Status::Valid},
        {"\"\xFF\"", Status::NotUtf8},
        {"[1, \xED\xA0\x80]", Status::NotUtf8}, // an encoded surrogate, even in broken JSON
        {"[NaN, Infinity]", Status::Unsure},
        {"123456789012345678901234567890", Status::Unsure},
        {R"(["\ud800"])", Status::Unsure}, // a lone surrogate escape: json.loads takes it
        {std::string(600, '[') + std::string(600, ']'), Status::Unsure}, // deeper than kMaxDepth
        {"[1,]", Status::Unsure}, // broken: json.loads says so
        {"", Status::Unsure},
        {"\xEF\xBB\xBF{}", Status::Unsure}, // a byte order mark, which json.loads refuses
    };
    for (const Case& c : cases) {
        CAPTURE(c.text);
        CHECK(Document::parse(c.text).status() == c.status);
    }
}

// present() follows Python truth: null, false, zero in any spelling (including 1e-400, which is
// zero as a double), and empty strings, arrays and objects are false; anything else is true,
// "[0]", a string holding one NUL and 2^64−1 among them.
TEST_CASE("present: the truth of the Python value") {
    const char* absent[] = {"null", "false",  "0",    "-0", "0.0", "-0.0",
                            "0e9",  "1e-400", "\"\"", "[]", "{}"};
    const char* present[] = {"true",  "1",           "-1",  "0.5",  "18446744073709551615",
                             "\" \"", "\"\\u0000\"", "[0]", "[[]]", "{\"\": null}"};
    for (const char* text : absent) {
        CAPTURE(text);
        Document doc = Document::parse(text);
        REQUIRE(doc.status() == Status::Valid);
        CHECK_FALSE(doc.root().present());
    }
    for (const char* text : present) {
        CAPTURE(text);
        Document doc = Document::parse(text);
        REQUIRE(doc.status() == Status::Valid);
        CHECK(doc.root().present());
    }
}

TEST_CASE("a repeated member name: the last value, as json.loads keeps it") {
    Document doc = Document::parse(R"({"k": "first", "x": 1, "k": "last", "k\u0031": "other"})");
    REQUIRE(doc.status() == Status::Valid);
    std::optional<tunelo::net::json::Value> k = doc.root().last_member("k");
    REQUIRE(k);
    CHECK(k->as_string() == "last");
    CHECK(doc.root().last_member("k1")->as_string() == "other"); // names compare unescaped
    CHECK_FALSE(doc.root().last_member("missing"));

    std::vector<std::string> names;
    // each_member visits every member in text order, repeated names included.
    doc.root().each_member([&](std::string_view name, tunelo::net::json::Value) {
        names.emplace_back(name);
        return true;
    });
    CHECK(names == std::vector<std::string>{"k", "x", "k", "k1"});
}

TEST_CASE("strings with their escapes resolved; arrays element by element") {
    Document doc = Document::parse(R"([["caf\u00e9 \ud83c\udfb5 \"q\"", 7], "a\u0000b"])");
    REQUIRE(doc.status() == Status::Valid);
    tunelo::net::json::Value first = doc.root().first_element();
    CHECK(first.kind() == Kind::Array);
    CHECK(first.first_element().as_string() == "caf\xC3\xA9 \xF0\x9F\x8E\xB5 \"q\"");
    std::vector<Kind> kinds;
    // each_element returns true when the callback never returned false.
    bool whole = doc.root().each_element([&](tunelo::net::json::Value item) {
        kinds.push_back(item.kind());
        return true;
    });
    CHECK(whole);
    CHECK(kinds == std::vector<Kind>{Kind::Array, Kind::String});
    int seen = 0;
    // On the first call ++seen < 1 is 1 < 1, which is false, so iteration stops there and
    // each_element returns false.
    CHECK_FALSE(first.each_element([&](tunelo::net::json::Value) { return ++seen < 1; }));
    CHECK(seen == 1); // stopped at the first false
}
