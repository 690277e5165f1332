// Form encoding of URL query strings, the way the web lookups send their parameters.
//
// Names and values are taken as UTF-8 bytes: ASCII letters, digits, "_", ".", "-" and "~" stay
// as they are, a blank becomes "+", every other byte becomes "%" and two upper-case hex digits.
// Pairs are joined as name=value with "&". Plain C++, no GIL needed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tunelo::text {

using FormPair = std::pair<std::string_view, std::string_view>;

// Appends the form encoding of `bytes` to `out`.
void form_encode_append(std::string& out, std::string_view bytes);

// "name=value&name=value" for the pairs, in the order given.
std::string form_encode(std::initializer_list<FormPair> pairs);

} // namespace tunelo::text
