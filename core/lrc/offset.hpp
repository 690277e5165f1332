// The "[offset:±N]" tag of LRC text. Plain C++, no GIL needed.
#pragma once

#include <string_view>

namespace tunelo::lrc {

// The offset in seconds as written, N milliseconds / 1000: positive means the lyrics are due
// sooner, i.e. every line is shown N ms before its stamp (a player compares position + offset
// against the stamps). 0.0 without a usable tag.
//
// The tag stands at the start of a line (white space around it allowed); the tag name is case
// blind; white space may follow the colon; then an optional sign, decimal digits, optional white
// space and "ms", and the closing bracket. A value that is not such an integer, or whose size is
// over 60 000 ms (no song is that far out of sync: more likely a typo), is ignored. When several
// tags are usable the last one wins, as in readers that apply tags while reading.
double offset_seconds(std::string_view text);

} // namespace tunelo::lrc
