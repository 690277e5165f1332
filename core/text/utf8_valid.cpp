#include "core/text/utf8_valid.hpp"

#include "core/base/library_gate.hpp"

#include <simdjson.h>

namespace tunelo::text::utf8 {

bool is_valid(std::string_view bytes) {
    base::library_gate::Pass pass; // simdjson's implementation objects are destroyed at exit
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

} // namespace tunelo::text::utf8
