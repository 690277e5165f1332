// JSON text to Python values, equal to what json.loads() gives for the same text: objects keep
// member order (a repeated name keeps its first place and its last value), integers of any size
// stay exact, NaN and Infinity are read as json.loads reads them, strings are strict UTF-8.
//
// Parsing (simdjson) needs no GIL; making the Python objects does:
//
//     tunelo::json::Document doc = tunelo::json::Document::parse(std::move(body)); // no GIL
//     nb::object value = doc.to_python();                                          // GIL held
//
// Only included by modules (it uses nanobind).
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string>

namespace tunelo::json {

class Document {
  public:
    // Parses the bytes; never throws for bad input (the verdict comes with to_python()).
    static Document parse(std::string text);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    // False when the text is not strict UTF-8: then no Python value exists for it.
    bool utf8_valid() const;

    // GIL held. The value json.loads() gives for the text decoded as UTF-8, or an invalid
    // object when decoding or json.loads would fail (no Python error is left set then).
    // Texts that simdjson refuses but json.loads may take (NaN, huge integers, lone surrogate
    // escapes, ...) are handed to json.loads itself.
    nanobind::object to_python() const;

  private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tunelo::json
