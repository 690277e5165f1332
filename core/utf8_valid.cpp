#include "core/utf8_valid.hpp"

#include "core/library_gate.hpp"

#include <simdjson.h>

namespace tunelo::utf8 {

bool is_valid(std::string_view bytes) {
    library_gate::Pass pass; // simdjson's implementation objects are destroyed at exit
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

} // namespace tunelo::utf8
