// Track titles from a player: the title cleaning of the lyrics lookups (PCRE2 over Python's
// white space and digits), the title likeness that chooses among search results, the form
// encoding that carries titles into a query, and the lookups a track makes (core/lyrics/ladder).
// Input: two titles separated by the byte 0x1E.
#include "check.hpp"

#include "core/lyrics/choice.hpp"
#include "core/lyrics/ladder.hpp"
#include "core/lyrics/title_clean.hpp"
#include "core/text/form_encode.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/utf8_valid.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tunelo::fuzz::check;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1; // the encoder writes upper-case digits only
}

// The bytes a form-encoded text stands for; false when it is not what the encoder writes.
bool form_decode(std::string_view encoded, std::string& out) {
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (encoded.size() - i < 3) return false;
            const int high = hex_value(encoded[i + 1]), low = hex_value(encoded[i + 2]);
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '.' || c == '-' || c == '~') {
            out += c;
        } else {
            return false;
        }
    }
    return true;
}

void check_form_encoding(std::string_view a, std::string_view b) {
    std::string encoded;
    tunelo::text::form_encode_append(encoded, a);
    std::string decoded;
    check(form_decode(encoded, decoded) && decoded == a, "form encoding round trip");
    const std::string query = tunelo::text::form_encode({{"track_name", a}, {"artist_name", b}});
    const size_t amp = query.find('&');
    check(amp != std::string::npos && query.find('&', amp + 1) == std::string::npos,
          "two pairs, one separator");
    check(query.compare(0, 11, "track_name=") == 0 && query.substr(11, amp - 11) == encoded,
          "a pair is its name and its encoded value");
}

void check_cleaning(std::string_view name) {
    const std::string clean = tunelo::lyrics::clean_track_name(name);
    check(tunelo::text::utf8::is_valid(clean), "a cleaned title is UTF-8");
    if (clean == name) return;
    check(!clean.empty() && clean.size() <= name.size(), "cleaning only removes");
    check(tunelo::text::py_strip(clean) == clean, "a cleaned title is trimmed");
}

void check_likeness(std::string_view a, std::string_view b) {
    const double ab = tunelo::lyrics::choice::title_similarity(a, b);
    check(std::isfinite(ab) && ab >= 0.0 && ab <= 1.0, "likeness lies in [0, 1]");
    check(ab == tunelo::lyrics::choice::title_similarity(b, a), "likeness is symmetric");
    check(tunelo::lyrics::choice::title_similarity(a, a) == 1.0, "a title is like itself");
}

// The lookups a track makes: the search last and once, the no-album try only for the detailed
// fetch, and each URL asking for its own title, form-encoded.
void check_ladder(std::string_view title, std::string_view artist, size_t size) {
    tunelo::lyrics::Track track;
    track.base_url = "http://lrclib.invalid/api";
    track.track = title;
    track.artist = artist;
    track.album = size % 2 ? "Album" : "";
    track.duration = static_cast<double>(size % 4000) - 100.0; // unknown and out of range too
    track.duration_text = std::to_string(static_cast<long>(track.duration));
    for (auto policy : {tunelo::lyrics::Policy::Synced, tunelo::lyrics::Policy::Detailed}) {
        const std::vector<tunelo::lyrics::Lookup> lookups = tunelo::lyrics::ladder(track, policy);
        check(!lookups.empty() && lookups.size() <= 4 && lookups.back().search(),
              "one to four lookups, the search last");
        for (const tunelo::lyrics::Lookup& lookup : lookups) {
            check(lookup.search() == (&lookup == &lookups.back()), "one search");
            check(policy == tunelo::lyrics::Policy::Detailed ||
                      std::string_view(lookup.source) != tunelo::lyrics::kFromNoAlbum,
                  "only the detailed fetch tries without the album");
            const std::string head = track.base_url + (lookup.search() ? "/search?" : "/get?");
            check(lookup.url.compare(0, head.size(), head) == 0, "a lookup asks the service");
            const size_t end = lookup.url.find('&', head.size());
            std::string asked;
            check(lookup.url.compare(head.size(), 11, "track_name=") == 0 &&
                      form_decode(std::string_view(lookup.url)
                                      .substr(head.size() + 11, end - head.size() - 11),
                                  asked) &&
                      asked == lookup.title,
                  "a lookup asks for its own title");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = tunelo::fuzz::text_of(data, size);
    const size_t split = input.find('\x1e');
    const std::string_view a = input.substr(0, split);
    const std::string_view b = split == std::string_view::npos ? "" : input.substr(split + 1);
    check_form_encoding(a, b); // any bytes
    // The titles come from Python strings: well-formed UTF-8 is the cleaning's precondition.
    if (!tunelo::text::utf8::is_valid(input)) return 0;
    check_cleaning(a);
    check_likeness(a, b);
    check_ladder(a, b, size);
    return 0;
}
