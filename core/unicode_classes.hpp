// Python's own character classes, so that white space and decimal digits mean exactly what they
// mean to str.strip() and to `\s` / `\d` in re. The tables are generated at build time by the
// interpreter the modules are built for (cmake/gen/unicode_tables.py), so the core agrees with
// it to the code point without Python's headers. Plain lookups: no GIL, any thread.
#pragma once

namespace tunelo {

// str.isspace() for one code point.
bool py_is_space(char32_t c);

// The digit's value, or -1 when c is not a decimal digit (Unicode category Nd).
int py_decimal_value(char32_t c);

} // namespace tunelo
