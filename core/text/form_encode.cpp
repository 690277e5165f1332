/*
 * Encodes each byte on its own, with no UTF-8 decoding, and builds a query by appending every pair
 * to one string.
 */
#include "core/text/form_encode.hpp"

namespace tunelo::text {
namespace {

bool kept_as_is(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '~';
}

} // namespace

void form_encode_append(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (kept_as_is(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High nibble first, then low: byte 0xC3 becomes "%C3" and "/" (0x2F) becomes "%2F".
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

std::string form_encode(std::initializer_list<FormPair> pairs) {
    std::string out;
    for (const FormPair& pair : pairs) {
        // The separator goes only between pairs, so a single pair gives no "&" and an empty list
        // gives an empty string.
        if (!out.empty()) out += '&';
        form_encode_append(out, pair.first);
        out += '=';
        form_encode_append(out, pair.second);
    }
    return out;
}

} // namespace tunelo::text
