/*
 * Turns a parsed JSON root into an Answer: an object becomes one Record, an array one Record per
 * element, and anything else an empty answer of shape Other. record_of visits each member of an
 * object, fills the fields it recognises and ignores the rest, with read_text and number_of
 * checking types. Answer::wrong_shape then lets the caller treat a malformed answer as none.
 */
#include "core/lyrics/lrclib_answer.hpp"

namespace tunelo::lyrics::lrclib {
namespace {

using net::json::Kind;
using net::json::Value;

// A lyrics member: its text, "" when not present. False when it is of the wrong shape.
bool read_text(Value value, std::string& text) {
    bool is_text = value.kind() == Kind::String;
    text = is_text ? std::string(value.as_string()) : "";
    // A missing or non-present value such as null gives "" and is fine; a present number or object
    // makes the member wrong.
    return is_text || !value.present();
}

double number_of(Value value) {
    switch (value.kind()) {
    case Kind::Int64:
        return static_cast<double>(value.as_int64());
    case Kind::Uint64:
        return static_cast<double>(value.as_uint64());
    case Kind::Double:
        return value.as_double();
    default:
        // Any non-number, such as a string "215", reads as -1, the unknown length.
        return -1.0;
    }
}

Record record_of(Value object) {
    Record record;
    object.each_member([&record](std::string_view name, Value value) {
        if (name == "trackName") {
            record.track_name =
                value.kind() == Kind::String ? std::string(value.as_string()) : std::string();
        } else if (name == "duration") {
            record.duration = number_of(value);
        } else if (name == "instrumental") {
            record.instrumental = value.kind() == Kind::Bool && value.as_bool();
        } else if (name == "syncedLyrics") {
            record.synced_wrong = !read_text(value, record.synced);
        } else if (name == "plainLyrics") {
            record.plain_wrong = !read_text(value, record.plain);
        }
        // Each member is handled as met, so a member written twice ends with its last value.
        return true;
    });
    return record;
}

} // namespace

bool Answer::wrong_shape() const {
    for (const Record& record : records)
        if (record.wrong_shape()) return true;
    return false;
}

Answer read_answer(Value root) {
    Answer answer;
    if (root.kind() == Kind::Object) {
        answer.shape = Shape::Record;
        answer.records.push_back(record_of(root));
    } else if (root.kind() == Kind::Array) {
        answer.shape = Shape::Records;
        root.each_element([&answer](Value item) {
            if (item.kind() == Kind::Object) {
                answer.records.push_back(record_of(item));
            } else {
                // A placeholder keeps the count and order of elements, and its flag makes the
                // whole answer wrong_shape.
                answer.records.push_back(Record{});
                answer.records.back().not_object = true;
            }
            return true;
        });
    }
    return answer;
}

} // namespace tunelo::lyrics::lrclib
