#include "core/lyrics/lrclib_answer.hpp"

#include <simdjson.h>

namespace tunelo::lyrics::lrclib {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

bool is_record_member(std::string_view name) {
    return name == "id" || name == "trackName" || name == "syncedLyrics" || name == "plainLyrics" ||
           name == "instrumental";
}

// Whether Python would take the value as false: null, false, 0, "", [] or {}.
bool is_false(element value) {
    switch (value.type()) {
    case element_type::NULL_VALUE:
        return true;
    case element_type::BOOL:
        return !bool(value);
    case element_type::INT64:
        return int64_t(value) == 0;
    case element_type::UINT64:
        return uint64_t(value) == 0;
    case element_type::DOUBLE:
        return double(value) == 0.0;
    case element_type::STRING:
        return std::string_view(value).empty();
    case element_type::ARRAY:
        return simdjson::dom::array(value).begin() == simdjson::dom::array(value).end();
    case element_type::OBJECT:
        return simdjson::dom::object(value).begin() == simdjson::dom::object(value).end();
    }
    return false;
}

// A lyrics member: its text, "" when absent. False when it is of the wrong shape.
bool read_text(element value, std::string& text) {
    std::string_view view;
    bool is_text = value.get(view) == simdjson::SUCCESS;
    text = is_text ? std::string(view) : "";
    return is_text || is_false(value);
}

double number_of(element value) {
    double number;
    if (value.get(number) != simdjson::SUCCESS) return -1.0; // get<double> converts integers too
    return number;
}

// The record of an object; a lyrics member of the wrong shape (its last value, as for every
// member) sets `wrong_shape`.
Record record_of(simdjson::dom::object object, bool& wrong_shape) {
    Record record;
    bool synced_ok = true, plain_ok = true;
    for (simdjson::dom::key_value_pair member : object) {
        if (member.key == "trackName") {
            std::string_view name;
            record.track_name =
                member.value.get(name) == simdjson::SUCCESS ? std::string(name) : "";
        } else if (member.key == "duration") {
            record.duration = number_of(member.value);
        } else if (member.key == "instrumental") {
            bool flag = false;
            record.instrumental = member.value.get(flag) == simdjson::SUCCESS && flag;
        } else if (member.key == "syncedLyrics") {
            synced_ok = read_text(member.value, record.synced);
        } else if (member.key == "plainLyrics") {
            plain_ok = read_text(member.value, record.plain);
        }
    }
    if (!synced_ok || !plain_ok) wrong_shape = true;
    return record;
}

// An error body: {"code": 404, "name": "TrackNotFound", "message": "..."}.
bool read_error(simdjson::dom::object object, long long& code) {
    bool has_code = false;
    for (simdjson::dom::key_value_pair member : object) {
        if (is_record_member(member.key)) return false;
        if (member.key == "code") {
            int64_t value;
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
    if (parser.parse(simdjson::padded_string(json)).get(root) != simdjson::SUCCESS) return answer;
    if (root.type() == element_type::OBJECT) {
        simdjson::dom::object object(root);
        if (read_error(object, answer.error_code)) {
            answer.shape = Shape::Error;
        } else {
            answer.shape = Shape::Record;
            answer.records.push_back(record_of(object, answer.wrong_shape));
        }
    } else if (root.type() == element_type::ARRAY) {
        answer.shape = Shape::Records;
        for (element item : simdjson::dom::array(root)) {
            if (item.type() == element_type::OBJECT) {
                answer.records.push_back(
                    record_of(simdjson::dom::object(item), answer.wrong_shape));
            } else {
                answer.wrong_shape = true;
            }
        }
    } else {
        answer.shape = Shape::Other;
    }
    return answer;
}

} // namespace tunelo::lyrics::lrclib
