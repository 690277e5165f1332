/*
 * Answers the non-ASCII cases by searching the generated tables, which must be sorted ascending
 * for these searches.
 */
#include "core/text/unicode_classes.hpp"

#include <algorithm>
#include <iterator>

namespace tunelo::text::unicode_tables {
namespace {
#include "unicode_tables.inc"
} // namespace

bool is_space_beyond_ascii(char32_t c) {
    return std::binary_search(std::begin(kPythonSpaces), std::end(kPythonSpaces), c);
}

int decimal_value_beyond_ascii(char32_t c) {
    const char32_t* after = std::upper_bound(std::begin(kDecimalZeros), std::end(kDecimalZeros), c);
    if (after == std::begin(kDecimalZeros)) return -1;
    // The value is c's distance from the greatest entry not above it: an entry z gives 3 for z+3
    // and -1 for z+10.
    char32_t offset = c - *(after - 1);
    return offset < 10 ? static_cast<int>(offset) : -1;
}

} // namespace tunelo::text::unicode_tables
