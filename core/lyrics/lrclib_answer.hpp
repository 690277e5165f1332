// LRCLIB's JSON answers read as plain records (core/net/json_doc.hpp): "/get?" gives one record,
// "/search?" an array of them. The one reader of both fetches: fetch_lyrics looks only at
// "syncedLyrics", the detailed fetch at every member below. An error answer is told by its HTTP
// status (core/lyrics/lrclib_client.hpp), never by its body. Plain C++, no GIL needed.
#pragma once

#include "core/net/json_doc.hpp"

#include <string>
#include <vector>

namespace tunelo::lyrics::lrclib {

// One track as the service describes it. A member that is missing or not present (null, false,
// 0, "", [], {}: json::Value::present) reads as its default; a lyrics member of another type is
// a record of the wrong shape.
struct Record {
    std::string track_name;    // "trackName"
    double duration = -1.0;    // "duration" in seconds; negative when unknown
    bool instrumental = false; // "instrumental": true
    std::string synced;        // "syncedLyrics" (LRC text)
    std::string plain;         // "plainLyrics"
    // What makes it no definite answer: an array element that is not an object, or a lyrics
    // member that is present and not a string (for a member written twice, its last value).
    bool not_object = false;
    bool synced_wrong = false;
    bool plain_wrong = false;

    bool wrong_shape() const { return not_object || synced_wrong || plain_wrong; }
};

enum class Shape {
    Record,  // an object
    Records, // an array: a record per element, in the order received
    Other,   // any other JSON value
};

struct Answer {
    Shape shape = Shape::Other;
    std::vector<Record> records; // one for Record, one per element for Records

    // A broken or hostile server's answer, which is no definite one.
    bool wrong_shape() const;
};

// Reads the root of a valid document. For a member written twice the last value counts, as
// json.loads has it.
Answer read_answer(net::json::Value root);

} // namespace tunelo::lyrics::lrclib
