// A parsed JSON answer (core/net/json_doc.hpp) as the Python value json.loads() gives for the same
// text: objects keep member order (a repeated name keeps its first place and its last value),
// integers of any size stay exact, NaN and Infinity are read as json.loads reads them, strings
// are strict UTF-8. Python-facing (uses nanobind); GIL held.
//
//     net::json::Document doc = net::json::Document::parse(std::move(body)); // no GIL
//     nb::object value = net::json::to_python(doc);                     // GIL held
#pragma once

#include "core/net/json_doc.hpp"

#include <nanobind/nanobind.h>

namespace tunelo::net::json {

// The value, or an invalid object when decoding or json.loads would fail (no Python error is
// left set then). A text simdjson refused (Status::Unsure) is handed to json.loads itself.
nanobind::object to_python(const Document& document);

} // namespace tunelo::net::json
