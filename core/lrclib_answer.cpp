/*
 * Reads a JSON answer body into an Answer with the simdjson DOM parser. An object becomes an error
 * when it has an integer "code" and none of the record member names; otherwise it becomes a single
 * record. An array gives one record per object element, skipping the others, and any other JSON
 * type gives Shape::Other. record_of copies five members; a member with the wrong type reads as an
 * empty string, -1.0 or false.
 */
#include "core/lrclib_answer.hpp"

#include <simdjson.h>

namespace tunelo::lrclib {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// read_error stops at the first of these names, so an object with both "id" and "code" reads as a
// record.
bool is_record_member(std::string_view name) {
    return name == "id" || name == "trackName" || name == "syncedLyrics" || name == "plainLyrics" ||
           name == "instrumental";
}

std::string text_of(element value) {
    std::string_view text;
    if (value.get(text) != simdjson::SUCCESS) return "";
    return std::string(text);
}

double number_of(element value) {
    double number;
    if (value.get(number) != simdjson::SUCCESS) return -1.0; // get<double> converts integers too
    return number;
}

Record record_of(simdjson::dom::object object) {
    Record record;
    for (simdjson::dom::key_value_pair member : object) {
        if (member.key == "trackName") {
            record.track_name = text_of(member.value);
        } else if (member.key == "duration") {
            record.duration = number_of(member.value);
        } else if (member.key == "instrumental") {
            bool flag = false;
            // Only a JSON true sets the flag; 1 or "true" read as false.
            record.instrumental = member.value.get(flag) == simdjson::SUCCESS && flag;
        } else if (member.key == "syncedLyrics") {
            record.synced = text_of(member.value);
        } else if (member.key == "plainLyrics") {
            record.plain = text_of(member.value);
        }
    }
    return record;
}

// An error body: {"code": 404, "name": "TrackNotFound", "message": "..."}.
bool read_error(simdjson::dom::object object, long long& code) {
    bool has_code = false;
    for (simdjson::dom::key_value_pair member : object) {
        if (is_record_member(member.key)) return false;
        if (member.key == "code") {
            int64_t value;
            // The code must be a JSON integer: 404.0 or "404" leaves has_code false, and the
            // object is read as a record.
            has_code = member.value.get(value) == simdjson::SUCCESS;
            if (has_code) code = value;
        }
    }
    return has_code;
}

} // namespace

Answer read_answer(std::string_view json) {
    Answer answer;
    simdjson::dom::parser parser;
    element root;
    // padded_string copies the body with the padding simdjson requires; when parsing fails, the
    // answer is returned as it was default-constructed.
    if (parser.parse(simdjson::padded_string(json)).get(root) != simdjson::SUCCESS) return answer;
    if (root.type() == element_type::OBJECT) {
        simdjson::dom::object object(root);
        if (read_error(object, answer.error_code)) {
            answer.shape = Shape::Error;
        } else {
            answer.shape = Shape::Record;
            answer.records.push_back(record_of(object));
        }
    } else if (root.type() == element_type::ARRAY) {
        answer.shape = Shape::Records;
        // Items that are not objects are skipped, so there may be fewer records than array
        // elements.
        for (element item : simdjson::dom::array(root))
            if (item.type() == element_type::OBJECT)
                answer.records.push_back(record_of(simdjson::dom::object(item)));
    } else {
        answer.shape = Shape::Other;
    }
    return answer;
}

} // namespace tunelo::lrclib
