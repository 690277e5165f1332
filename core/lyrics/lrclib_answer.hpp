// LRCLIB's JSON answers read as plain records, without Python: what the detailed lookups pick
// from ("/get?" gives one record, "/search?" an array of them, an error an object with a
// "code"). Plain C++, no GIL needed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunelo::lyrics::lrclib {

// One track as the service describes it. A member that is missing, null or false (false, 0, "",
// [], {}) reads as its default; a lyrics member of another type makes the answer wrong-shaped.
struct Record {
    std::string track_name;    // "trackName"
    double duration = -1.0;    // "duration" in seconds; negative when unknown
    bool instrumental = false; // "instrumental": true
    std::string synced;        // "syncedLyrics" (LRC text)
    std::string plain;         // "plainLyrics"
};

enum class Shape {
    Invalid, // not JSON (or not strict UTF-8): no answer at all
    Record,  // an object that is not an error body
    Records, // an array: its objects, in the order received
    Error,   // an object with an integer "code" and no member of a record
    Other,   // any other JSON value
};

struct Answer {
    Shape shape = Shape::Invalid;
    std::vector<Record> records; // one for Record, the array's objects for Records
    long long error_code = 0;    // "code" of an Error
    // A "syncedLyrics" or "plainLyrics" that is neither a string nor absent, or an array element
    // that is not an object: a broken or hostile server, whose answer is no definite one.
    bool wrong_shape = false;
};

// Reads one answer body. For a member written twice the last value counts, as json.loads has it.
Answer read_answer(std::string_view json);

} // namespace tunelo::lyrics::lrclib
