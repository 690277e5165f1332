// Python's own character classes, so that white space and decimal digits mean exactly what they
// mean to str.strip() and to `\s` / `\d` in re. The tables are generated at build time by the
// interpreter the modules are built for (cmake/gen/unicode_tables.py), so the core agrees with
// it to the code point without Python's headers. Plain lookups: no GIL, any thread.
#pragma once

namespace tunelo::text {

namespace unicode_tables {
bool is_space_beyond_ascii(char32_t c);
int decimal_value_beyond_ascii(char32_t c);
} // namespace unicode_tables

// str.isspace() for one code point. ASCII, the common case, is answered inline.
inline bool py_is_space(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    return text::unicode_tables::is_space_beyond_ascii(c);
}

// The digit's value, or -1 when c is not a decimal digit (Unicode category Nd).
inline int py_decimal_value(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
    return text::unicode_tables::decimal_value_beyond_ascii(c);
}

} // namespace tunelo::text
