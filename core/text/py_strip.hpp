// Python's str.strip() without arguments, on UTF-8 text: white space is what str.isspace() says
// (CPython's own table), so U+001C..U+001F and U+0085 count and U+180E does not.
// The text must be well-formed UTF-8. No GIL needed.
#pragma once

#include "core/text/unicode_classes.hpp"
#include "core/text/utf8.hpp"

#include <string_view>

namespace tunelo::text {

// str.lstrip(): the text from its first character that is not white space.
inline std::string_view py_lstrip(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len;
        if (!py_is_space(text::utf8::decode(text, begin, len))) break;
        begin += len;
    }
    return text.substr(begin);
}

inline std::string_view py_strip(std::string_view text) {
    text = py_lstrip(text);
    size_t begin = 0;
    size_t end = text.size();
    while (end > begin) {
        size_t start = text::utf8::previous_start(text, end);
        size_t len;
        if (!py_is_space(text::utf8::decode(text, start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace tunelo::text
