// The bytes that decide how a line's text reads (as_written.hpp): white space, the brackets that
// open stamps, and a quick test that a text reads exactly as written. Plain C++, no GIL needed.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tunelo::lrc::written {

// Bytes that need a closer look when a text is rewritten: ASCII white space (str.isspace()), "<"
// and "[", and the lead bytes of every non-ASCII white space (U+0085, U+00A0: C2; U+1680: E1;
// U+2000 to U+205F: E2; U+3000: E3). Every other byte is copied as it is.
inline constexpr std::array<bool, 256> kSpecialByte = [] {
    std::array<bool, 256> table{};
    for (int c = 0x09; c <= 0x0D; ++c)
        table[c] = true;
    for (int c = 0x1C; c <= 0x20; ++c)
        table[c] = true;
    for (unsigned char c : {'<', '[', '\xC2', '\xE1', '\xE2', '\xE3'})
        table[c] = true;
    return table;
}();

namespace text_detail {

// The blocks below read byte k of the text as bits 8k to 8k+7 (x86-64 and arm64 alike).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian blocks");

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;

// 0x80 in each byte of x that is zero, 0 in the others.
inline uint64_t zero_bytes(uint64_t x) {
    return ~(((x & kLows) + kLows) | x | kLows);
}

// 0x80 in each byte of x that is below n (n <= 0x80), 0 in the others.
inline uint64_t bytes_below(uint64_t x, unsigned n) {
    return ~(((x & kLows) + kOnes * (0x80 - n)) | x) & kHighs;
}

inline uint64_t bytes_equal(uint64_t x, unsigned char c) {
    return zero_bytes(x ^ (kOnes * c));
}

// 0x80 in each byte of x that may be special (kSpecialByte) and in some others: every control
// character, and E0 beside E1 to E3.
inline uint64_t may_be_special(uint64_t x) {
    uint64_t flags = bytes_below(x, 0x21) | bytes_equal(x, '<') | bytes_equal(x, '[');
    if (x & kHighs)
        flags |= bytes_equal(x, 0xC2) | zero_bytes((x ^ (kOnes * 0xE0)) & (kOnes * 0xFC));
    return flags;
}

} // namespace text_detail

// True when `text` (already trimmed) reads exactly as written: no white space but single
// spaces, no "<" or "[". It may say false for a text that does (a control character, another
// character with the lead byte of a white space); then the text is read byte by byte. Eight
// bytes at a time: most lyrics lines pass here without a closer look.
inline bool reads_as_written(std::string_view text) {
    using namespace text_detail;
    const char* p = text.data();
    const size_t size = text.size();
    uint64_t space_before = 0; // 0x80 when the byte before the block is a space
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        const uint64_t spaces = bytes_equal(x, ' ');
        // A space may be special, but a single one reads as written.
        if ((may_be_special(x) & ~spaces) | (spaces & ((spaces << 8) | space_before))) return false;
        space_before = spaces >> 56;
    }
    bool previous_space = space_before != 0;
    for (; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || (kSpecialByte[c] && c != ' ') || (c == ' ' && previous_space)) return false;
        previous_space = c == ' ';
    }
    return true;
}

} // namespace tunelo::lrc::written
