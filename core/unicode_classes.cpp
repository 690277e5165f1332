/*
 * Answers white-space and decimal-digit questions for one code point: ASCII by range tests, the
 * rest by binary search in sorted generated tables.
 */
#include "core/unicode_classes.hpp"

#include <algorithm>
#include <iterator>

namespace tunelo {
namespace {
#include "unicode_tables.inc"
} // namespace

bool py_is_space(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    return std::binary_search(std::begin(kPythonSpaces), std::end(kPythonSpaces), c);
}

int py_decimal_value(char32_t c) {
    if (c < 0x80) // the common case, without a search
        return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
    const char32_t* after = std::upper_bound(std::begin(kDecimalZeros), std::end(kDecimalZeros), c);
    if (after == std::begin(kDecimalZeros)) return -1;
    // Offset from the nearest entry at or below c: c = Z+3 gives 3, and Z+12 gives -1.
    char32_t offset = c - *(after - 1);
    return offset < 10 ? static_cast<int>(offset) : -1;
}

} // namespace tunelo
