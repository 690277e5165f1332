// LRCLIB's answers: each body parsed as a JSON document (core/net/json_doc) and read as the
// lookups read it (core/lyrics/lrclib_answer), the records checked against the document, and a
// whole lookup (core/lyrics/lookups) answered by the parts of the input in turn.
//
// Input: parts separated by the byte 0x1E, which JSON text never holds unescaped. Each part
// answers one request: "N" alone is a 404, "F" alone a failure, anything else a body.
#include "check.hpp"

#include "core/lyrics/lookups.hpp"
#include "core/lyrics/lrclib_answer.hpp"
#include "core/net/json_doc.hpp"
#include "core/text/utf8_valid.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tunelo::fuzz::check;
namespace json = tunelo::net::json;
namespace lrclib = tunelo::lyrics::lrclib;

// Every string of the document, keys included, is strict UTF-8; last_member finds the last of
// each_member's members of that name.
void walk(json::Value value, size_t depth) {
    check(depth <= json::kMaxDepth, "a valid document is no deeper than its limit");
    switch (value.kind()) {
    case json::Kind::String:
        check(tunelo::text::utf8::is_valid(value.as_string()), "strings are UTF-8");
        break;
    case json::Kind::Array:
        value.each_element([&](json::Value item) {
            walk(item, depth + 1);
            return true;
        });
        break;
    case json::Kind::Object:
        value.each_member([&](std::string_view key, json::Value member) {
            check(tunelo::text::utf8::is_valid(key), "keys are UTF-8");
            check(value.last_member(key).has_value(), "a member is found by its name");
            walk(member, depth + 1);
            return true;
        });
        break;
    default:
        break;
    }
}

// The text of the last member `name` when it is a string.
std::optional<std::string_view> string_member(json::Value object, std::string_view name) {
    std::optional<json::Value> member = object.last_member(name);
    if (!member || member->kind() != json::Kind::String) return std::nullopt;
    return member->as_string();
}

void check_record(const lrclib::Record& record) {
    check(tunelo::text::utf8::is_valid(record.synced) &&
              tunelo::text::utf8::is_valid(record.plain) &&
              tunelo::text::utf8::is_valid(record.track_name),
          "record texts are UTF-8");
    check(!std::isnan(record.duration), "a duration is a number");
}

// A record against the object it was read from, read again through the general document.
void check_record_of(const lrclib::Record& record, json::Value object) {
    const std::optional<json::Value> synced = object.last_member("syncedLyrics");
    if (synced && synced->kind() == json::Kind::String)
        check(synced->as_string() == record.synced && !record.synced_wrong, "syncedLyrics as sent");
    else
        check(record.synced.empty() && record.synced_wrong == (synced && synced->present()),
              "syncedLyrics that is no text: none, and wrong when present");
    if (auto name = string_member(object, "trackName"))
        check(*name == record.track_name, "trackName as sent");
}

// The whole answer as the lookups read it, or nullopt for a body that is no JSON document.
std::optional<lrclib::Answer> check_answer(std::string_view body) {
    const json::Document document = json::Document::parse(std::string(body));
    if (document.status() != json::Status::Valid) return std::nullopt;
    const json::Value root = document.root();
    walk(root, 0);
    lrclib::Answer answer = lrclib::read_answer(root);
    for (const lrclib::Record& record : answer.records)
        check_record(record);
    switch (answer.shape) {
    case lrclib::Shape::Record:
        check(root.kind() == json::Kind::Object && answer.records.size() == 1,
              "an object is one record");
        check_record_of(answer.records[0], root);
        break;
    case lrclib::Shape::Records: {
        check(root.kind() == json::Kind::Array, "records come in an array");
        size_t i = 0;
        root.each_element([&](json::Value item) {
            check(i < answer.records.size(), "one record per element");
            const lrclib::Record& record = answer.records[i++];
            check(record.not_object == (item.kind() != json::Kind::Object),
                  "an element that is no object is told");
            if (!record.not_object) check_record_of(record, item);
            return true;
        });
        check(i == answer.records.size(), "one record per element");
        break;
    }
    case lrclib::Shape::Other:
        check(answer.records.empty() && !answer.wrong_shape(), "another value holds no record");
        break;
    }
    return answer;
}

std::vector<std::string_view> parts_of(std::string_view input) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = input.find('\x1e', start);
        parts.push_back(input.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

void check_lookup(const std::vector<std::string_view>& parts) {
    size_t asked = 0;
    lrclib::Fetch fetch = [&](const std::string& url) {
        check(tunelo::text::utf8::is_valid(url), "a request is UTF-8");
        const std::string_view part = parts[asked++ % parts.size()];
        lrclib::Reply reply;
        if (part == "N") {
            reply.status = lrclib::Reply::Status::NotFound;
        } else if (part == "F") {
            reply.status = lrclib::Reply::Status::Failed;
        } else if (std::optional<lrclib::Answer> answer = check_answer(part)) {
            reply.status = lrclib::Reply::Status::Answer;
            reply.answer = std::move(*answer);
        } else {
            reply.status = lrclib::Reply::Status::Failed; // not JSON
        }
        return reply;
    };
    tunelo::lyrics::Track track;
    track.base_url = "http://lrclib.invalid/api";
    track.track = "Song (feat. Someone) - Remastered 2011"; // cleaned: every lookup runs
    track.artist = "Artist";
    track.album = "Album";
    track.duration_text = "200";
    track.duration = 200.0;
    const tunelo::lyrics::Outcome outcome = tunelo::lyrics::find(track, nullptr, {1, 1, 1}, fetch);
    check(asked >= 1 && asked <= 4, "one to four requests");
    using tunelo::lyrics::Kind;
    switch (outcome.kind) {
    case Kind::Synced:
    case Kind::Plain:
        check(!outcome.text.empty() && *outcome.source, "lyrics found have a text and a source");
        check(tunelo::text::utf8::is_valid(outcome.text), "lyrics found are UTF-8");
        break;
    case Kind::Instrumental:
        check(outcome.text.empty() && *outcome.source, "instrumental: a source, no text");
        break;
    case Kind::None:
    case Kind::Failed:
        check(outcome.text.empty() && !*outcome.source, "nothing found: no text, no source");
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> parts = parts_of(tunelo::fuzz::text_of(data, size));
    for (std::string_view part : parts)
        check_answer(part);
    check_lookup(parts);
    return 0;
}
