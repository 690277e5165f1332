#include "core/lyrics/title_clean.hpp"

#include "core/base/fork_fence.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/unicode_classes.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <vector>

namespace tunelo::lyrics {

const char* const kEditionSuffixPattern =
    R"(\s*[-–]\s*(\d{4}\s+)?(Remaster(ed)?|Deluxe(\s+Edition)?|Bonus\s+Track|)"
    R"(Anniversary(\s+Edition)?|Expanded(\s+Edition)?|Special(\s+Edition)?|Live|Mono|Stereo|)"
    R"(Single(\s+Version)?|Radio\s+Edit|Album\s+Version)(\s*\d{0,4})?$)";
const char* const kBracketedNotePattern =
    R"([\(\[\{].*?(feat|ft|remaster|deluxe|version|edition|bonus|explicit).*?[\)\]\}])";

namespace {

// The body of a character class ("\x{9}-\x{d}...") holding every code point for which `has`
// is true, read from CPython's tables so that it follows the running Python exactly.
template <typename Predicate> std::string class_body(Predicate has) {
    std::string body;
    char item[32];
    char32_t c = 0;
    while (c <= 0x10FFFF) {
        if (!has(c)) {
            ++c;
            continue;
        }
        char32_t first = c;
        while (c + 1 <= 0x10FFFF && has(c + 1))
            ++c;
        if (first == c)
            std::snprintf(item, sizeof item, "\\x{%x}", static_cast<unsigned>(first));
        else
            std::snprintf(item, sizeof item, "\\x{%x}-\\x{%x}", static_cast<unsigned>(first),
                          static_cast<unsigned>(c));
        body += item;
        ++c;
    }
    return body;
}

// Rewrites a Python pattern for PCRE2: `\s` and `\d` outside classes become Python's classes;
// a literal i or I becomes a class that adds the two dotted/dotless i's that re's caseless
// matching accepts (PCRE2's Unicode case folding does not). Character classes are copied as
// they are: the two patterns hold no letters, `\s` or `\d` inside one.
std::string for_pcre2(std::string_view pattern) {
    // Built on each call (twice in all): no static object that the process exit destroys.
    const std::string space =
        "[" + class_body([](char32_t c) { return text::py_is_space(c); }) + "]";
    const std::string digit =
        "[" + class_body([](char32_t c) { return text::py_decimal_value(c) >= 0; }) + "]";
    std::string out;
    bool in_class = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char ch = pattern[i];
        if (ch == '\\' && i + 1 < pattern.size()) {
            char next = pattern[++i];
            if (!in_class && next == 's') {
                out += space;
            } else if (!in_class && next == 'd') {
                out += digit;
            } else {
                out += ch;
                out += next;
            }
            continue;
        }
        if (in_class) {
            in_class = ch != ']';
        } else if (ch == '[') {
            in_class = true;
        } else if (ch == 'i' || ch == 'I') {
            out += "[i\\x{130}\\x{131}]";
            continue;
        }
        out += ch;
    }
    return out;
}

pcre2_code* compile(const char* python_pattern) {
    std::string pattern = for_pcre2(python_pattern);
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF); // `.` and `$` know only the line feed
    int error;
    PCRE2_SIZE offset;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &error, &offset, context);
    pcre2_compile_context_free(context);
    if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // the interpreter serves if JIT fails
    return code;
}

// Compiled once, never freed: workers may clean titles while the process exits.
pcre2_code* edition_suffix() {
    static pcre2_code* const code = compile(kEditionSuffixPattern);
    return code;
}
pcre2_code* bracketed_note() {
    static pcre2_code* const code = compile(kBracketedNotePattern);
    return code;
}

// re.sub(pattern, "", text) for a pattern that cannot match the empty string.
std::string remove_matches(pcre2_code* code, std::string_view text) {
    if (!code) return std::string(text);
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!match) return std::string(text);
    std::vector<char> out(text.size() + 1); // removing never makes the text longer
    PCRE2_SIZE out_size = out.size();
    int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                              PCRE2_SUBSTITUTE_GLOBAL | PCRE2_NO_UTF_CHECK, match, nullptr,
                              reinterpret_cast<PCRE2_SPTR>(""), 0,
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_size);
    pcre2_match_data_free(match);
    if (rc < 0) return std::string(text);
    return std::string(out.data(), out_size);
}

} // namespace

std::string clean_track_name(std::string_view name) {
    // The patterns are compiled on first use (PCRE2's JIT allocator has a lock of its own, and
    // the static's guard is one too): a fork waits until that is done.
    base::fork_fence::Inside inside;
    std::string step1(text::py_strip(remove_matches(edition_suffix(), name)));
    std::string step2(text::py_strip(remove_matches(bracketed_note(), step1)));
    if (step2.empty()) return std::string(name);
    return step2;
}

} // namespace tunelo::lyrics
