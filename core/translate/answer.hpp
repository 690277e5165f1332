// The translation endpoint's answer read as the services read it (the extraction rule), over a
// document parsed in C++. Plain C++, no GIL needed.
#pragma once

#include "core/net/json_doc.hpp"

#include <optional>
#include <string>

namespace tunelo::translate {

// The heads of the segments listed in data[0], joined. nullopt (the rule does not apply: the
// next stage is asked) when data is not an array with a present first element (present: not
// null, false, 0, "", [] or {}), or when the answer has another shape: a first element that is
// not an array, a present segment that is not an array, a present segment head that is not a
// string.
std::optional<std::string> read_translation(net::json::Value data);

} // namespace tunelo::translate
