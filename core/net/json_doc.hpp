// A JSON answer parsed without Python (simdjson), read as json.loads() would read it: the
// services pick what they need out of it with no GIL, and only a text simdjson refuses but
// json.loads may accept is left to Python (py/json_py.hpp). Plain C++, no GIL needed.
//
//     net::json::Document doc = net::json::Document::parse(std::move(body));
//     if (doc.status() == net::json::Status::Valid)
//         if (auto member = doc.root().last_member("syncedLyrics")) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tunelo::net::json {

enum class Status {
    Valid,   // parsed: the values below are those json.loads gives for the text
    NotUtf8, // not strict UTF-8: the text has no Python value at all
    Unsure,  // refused by simdjson, which json.loads may still accept (NaN, Infinity, integers
             // beyond 64 bits, lone surrogate escapes, nesting deeper than kMaxDepth) or refuse
};

// Deeper documents are left to json.loads, whose limit is the interpreter's recursion limit
// (about a thousand levels less what the calling thread already uses), so that both agree.
constexpr size_t kMaxDepth = 512;

enum class Kind { Null, Bool, Int64, Uint64, Double, String, Array, Object };

// One value of a valid document; valid as long as the document is.
class Value {
  public:
    Kind kind() const;
    // The truth of the Python value: false for null, false, 0, 0.0, "", [] and {}. This is what
    // "present" means in the services' rules.
    bool present() const;

    bool as_bool() const;               // Bool
    int64_t as_int64() const;           // Int64
    uint64_t as_uint64() const;         // Uint64 (above INT64_MAX)
    double as_double() const;           // Double
    std::string_view as_string() const; // String: strict UTF-8, escapes resolved

    // Array: each element in order, until `f` returns false; whether every call returned true.
    bool each_element(const std::function<bool(Value)>& f) const;
    // Array: the first element (the array must not be empty).
    Value first_element() const;

    // Object: each member in text order (a repeated name each time), until `f` returns false.
    bool each_member(const std::function<bool(std::string_view, Value)>& f) const;
    // Object: the value of the last member named `name`, as json.loads keeps it; nullopt when
    // there is none.
    std::optional<Value> last_member(std::string_view name) const;

  private:
    friend struct ValueAccess; // json_doc.cpp: to and from simdjson's element
    Value() = default;
    // simdjson's element (a document pointer and a tape index), kept here so that its header
    // stays out of ours.
    alignas(void*) unsigned char element_[2 * sizeof(void*)] = {};
};

class Document {
  public:
    // Parses the bytes; never throws for bad input (the verdict is status()).
    static Document parse(std::string text);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    Status status() const;
    const std::string& text() const;
    Value root() const; // Valid documents only

  private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tunelo::net::json
