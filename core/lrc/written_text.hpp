// The bytes that decide how a line's text reads (as_written.hpp): white space, the brackets that
// open stamps, and a quick test that a text reads exactly as written. Plain C++, no GIL needed.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace text_detail {

// Sixteen bytes at a time, in the compilers' portable vectors (SSE2 on x86-64, NEON on arm64).
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

inline Bytes16 load16(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    return v;
}

inline bool any(Bytes16 v) {
    uint64_t halves[2];
    std::memcpy(halves, &v, 16);
    return (halves[0] | halves[1]) != 0;
}

inline constexpr Bytes16 kIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// All bits set in each byte of v that may be special, as may_be_special() above.
inline Bytes16 may_be_special(Bytes16 v) {
    return (Bytes16)(v < 0x21) | (Bytes16)(v == '<') | (Bytes16)(v == '[') | (Bytes16)(v == 0xC2) |
           (Bytes16)((v & 0xFC) == 0xE0);
}

// Bit k set when byte k of v (each byte 0 or 0xFF) is.
inline unsigned bits_of(Bytes16 v) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8((__m128i)v));
#else
    uint64_t halves[2];
    std::memcpy(halves, &v, 16);
    auto bits = [](uint64_t x) {
        return static_cast<unsigned>((((x & kHighs) >> 7) * 0x0102040810204080ULL) >> 56);
    };
    return bits(halves[0]) | bits(halves[1]) << 8;
#endif
}

} // namespace text_detail

// True when `text` (already trimmed) reads exactly as written: no white space but single
// spaces, no "<" or "[". It may say false for a text that does (a control character, another
// character with the lead byte of a white space); then the text is read byte by byte. Sixteen
// bytes at a time where `readable_end` lets it read 17 (bytes past the text are not looked at):
// most lyrics lines pass here at once.
inline bool reads_as_written(std::string_view text, const char* readable_end) {
    using namespace text_detail;
    const char* p = text.data();
    const size_t size = text.size();
    for (size_t i = 0; i < size; i += 16) {
        if (readable_end - (p + i) < 17) { // the last few bytes of the whole text
            for (size_t k = i; k < size; ++k) {
                const unsigned char c = static_cast<unsigned char>(p[k]);
                if (c < 0x20 || (kSpecialByte[c] && c != ' ') ||
                    (c == ' ' && k > 0 && p[k - 1] == ' '))
                    return false;
            }
            return true;
        }
        const Bytes16 v = load16(p + i), next = load16(p + i + 1);
        Bytes16 bad = (Bytes16)((v < 0x21) & (v != ' ')) | (Bytes16)(v == '<') |
                      (Bytes16)(v == '[') | (Bytes16)(v == 0xC2) | (Bytes16)((v & 0xFC) == 0xE0) |
                      (Bytes16)((v == ' ') & (next == ' '));
        if (size - i < 16) bad &= (Bytes16)(kIndex < static_cast<uint8_t>(size - i));
        if (any(bad)) return false;
    }
    return true;
}

// True when `text` is all ASCII (then a Python str is made of it by a copy, without decoding).
// Sixteen bytes at a time where `readable_end` lets it read that far.
inline bool is_ascii(std::string_view text, const char* readable_end) {
    using namespace text_detail;
    const char* p = text.data();
    const size_t size = text.size();
    Bytes16 high{};
    size_t i = 0;
    for (; i < size && readable_end - (p + i) >= 16; i += 16) {
        Bytes16 v = load16(p + i);
        if (size - i < 16) v &= (Bytes16)(kIndex < static_cast<uint8_t>(size - i));
        high |= v;
    }
    bool ascii = !any(high & 0x80);
    for (; i < size; ++i)
        ascii &= static_cast<unsigned char>(p[i]) < 0x80;
    return ascii;
}

} // namespace tunelo::lrc::written
