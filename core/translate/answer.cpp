/*
 * Walks data[0] as a list of segments and concatenates the string head of each one, skipping the
 * absent ones.
 */
#include "core/translate/answer.hpp"

namespace tunelo::translate {

std::optional<std::string> read_translation(net::json::Value data) {
    using net::json::Kind;
    if (data.kind() != Kind::Array || !data.present()) return std::nullopt;
    net::json::Value segments = data.first_element();
    if (!segments.present() || segments.kind() != Kind::Array) return std::nullopt;
    std::string joined;
    bool applies = segments.each_element([&](net::json::Value segment) {
        // Absent segments and heads are skipped, so [[["Hola"],null,[""]]] gives "Hola"; a false
        // return marks a shape the rule does not cover.
        if (!segment.present()) return true;
        if (segment.kind() != Kind::Array) return false;
        net::json::Value head = segment.first_element(); // a present array has one
        if (!head.present()) return true;
        if (head.kind() != Kind::String) return false;
        joined += head.as_string();
        return true;
    });
    if (!applies) return std::nullopt;
    return joined;
}

} // namespace tunelo::translate
