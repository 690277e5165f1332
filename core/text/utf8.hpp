// Minimal UTF-8 stepping. Text is usually well formed (it comes from Python strings); a
// malformed or truncated sequence steps a single byte, so that no ASCII byte after a stray lead
// byte is ever read as part of a code point. Surrogate code points, which Python strings may
// hold, decode like any other three-byte sequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace tunelo::text::utf8 {

// Decodes the code point starting at s[i]; stores its byte length in `len`.
inline char32_t decode(std::string_view s, size_t i, size_t& len) {
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (i + n > s.size()) { // truncated: treat the byte as a code point of its own
        len = 1;
        return b0;
    }
    char32_t cp = b0 & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        const unsigned char next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) { // malformed: the bytes after it are read on their own
            len = 1;
            return b0;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    len = n;
    return cp;
}

// Start of the code point that ends just before byte `end` (end > 0).
inline size_t previous_start(std::string_view s, size_t end) {
    size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

} // namespace tunelo::text::utf8
