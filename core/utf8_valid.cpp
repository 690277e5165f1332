#include "core/utf8_valid.hpp"

#include <simdjson.h>

namespace tunelo::utf8 {

bool is_valid(std::string_view bytes) {
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

} // namespace tunelo::utf8
