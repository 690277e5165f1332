// The title cleaning of the lyrics lookups (`_clean_track_name`): edition suffixes such as
// " - Remastered 2011" and bracketed notes such as "(feat. Someone)" are removed.
//
// The two patterns run on PCRE2 (UTF, Unicode properties, caseless) with the results Python's
// re gives for them: `\s` and `\d` are Python's (str.isspace, Unicode decimal digits, taken
// from CPython's tables), `$` also matches before a final line feed, `.` is anything but a line
// feed, and the letter i also matches U+0130 and U+0131 as in re's case-insensitive mode.
// Plain C++, no GIL needed.
#pragma once

#include <string>
#include <string_view>

namespace tunelo::lyrics {

// The patterns as Python's re receives them.
extern const char* const kEditionSuffixPattern;
extern const char* const kBracketedNotePattern;

// Removes every edition-suffix match and trims, then every bracketed-note match and trims (trim
// as str.strip()); returns `name` itself when nothing would be left. `name` must be well-formed
// UTF-8 (lone surrogates are not supported). A match that would exceed PCRE2's backtracking
// limits leaves its step's text unchanged.
std::string clean_track_name(std::string_view name);

} // namespace tunelo::lyrics
