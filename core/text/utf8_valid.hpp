// Strict UTF-8 validation, as Python's bytes.decode("utf-8") judges it: no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, no truncated sequence. Plain C++, no GIL needed.
#pragma once

#include <string_view>

namespace tunelo::text::utf8 {

bool is_valid(std::string_view bytes);

} // namespace tunelo::text::utf8
