// Python's own character classes, taken from CPython's Unicode database so that white space and
// decimal digits mean exactly what they mean to str.strip() and to `\s` / `\d` in re.
// These are table lookups: they need no GIL.
#pragma once

#include <Python.h>

namespace tunelo {

inline bool py_is_space(char32_t c) {
    return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c));
}

// The digit's value, or -1 when c is not a decimal digit (Unicode category Nd).
inline int py_decimal_value(char32_t c) {
    if (c < 0x80) // the common case, without a call into the Unicode database
        return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
    return Py_UNICODE_TODECIMAL(static_cast<Py_UCS4>(c));
}

} // namespace tunelo
