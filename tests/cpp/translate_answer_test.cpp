// The translation endpoint's answer read by the extraction rule over the parsed document: the
// segments' heads joined, and every shape on which the rule does not apply.
#include "core/translate/answer.hpp"

#include <doctest/doctest.h>

#include <optional>
#include <string>

namespace {

std::optional<std::string> read(const char* json) {
    tunelo::net::json::Document document = tunelo::net::json::Document::parse(json);
    REQUIRE(document.status() == tunelo::net::json::Status::Valid);
    return tunelo::translate::read_translation(document.root());
}

} // namespace

TEST_CASE("the segments' heads, joined") {
    struct Case {
        const char* json;
        const char* joined;
    };
    const Case cases[] = {
        {R"([[["Hola","Hello",null,null,10]],null,"en"])", "Hola"},
        {R"([[["Hola\n","Hello\n"],["Mundo","World"]]])", "Hola\nMundo"},
        {R"([[null,[""],[0,"x"],["a"],false,["b"]]])", "ab"}, // absent heads are skipped
        {R"([[]])", nullptr},                                 // an empty first element: no answer
        {R"([[[]]])", ""},                                    // an empty segment counts as absent
    };
    for (const Case& c : cases) {
        CAPTURE(c.json);
        std::optional<std::string> joined = read(c.json);
        if (c.joined) {
            REQUIRE(joined);
            CHECK(*joined == c.joined);
        } else {
            CHECK_FALSE(joined);
        }
    }
}

TEST_CASE("shapes the rule does not apply to") {
    for (const char* json : {R"({"sentences":[]})", R"([])", R"([null])", R"("text")",
                             R"([{"a":1}])", R"([[["x"],"y"]])", R"([[[5]]])", R"([[[["x"]]]])"}) {
        CAPTURE(json);
        CHECK_FALSE(read(json));
    }
}
