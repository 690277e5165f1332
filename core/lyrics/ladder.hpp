// The LRCLIB lookups of a track, in their order, for both fetches: "/get?" with the names as
// given; with the cleaned title, only when cleaning changes it; for the detailed fetch, with the
// cleaned title and no album (when there is an album); then "/search?" with the cleaned title
// (whether or not cleaning changed it), without album or length. The detailed fetch makes no
// "/get?" that LRCLIB must refuse: with a length it does not take, only the search. How each
// answer is read and when the ladder ends is each fetch's own rule. Plain C++, no GIL needed.
#pragma once

#include <string>
#include <vector>

namespace tunelo::lyrics {

enum class Policy {
    Synced,   // fetch_lyrics: synced lyrics only
    Detailed, // fetch_lyrics_detailed: every kind of lyrics, and a try without the album
};

// Which lookup gave an answer.
constexpr const char* kFromCache = "cache"; // lyrics_cache, or a remembered miss
constexpr const char* kFromExact = "exact";
constexpr const char* kFromCleaned = "cleaned";
constexpr const char* kFromNoAlbum = "no_album";
constexpr const char* kFromSearch = "search";

// The lengths LRCLIB's "/get?" takes, in seconds; it answers 400 to any other.
constexpr double kShortestLength = 1.0;
constexpr double kLongestLength = 3600.0;

struct Track {
    std::string base_url;
    std::string track, artist, album; // as sent (UTF-8)
    std::string duration_text;        // the length as sent
    double duration = -1.0;           // seconds; <= 0 unknown
    std::string key;                  // the cache key
};

struct Lookup {
    const char* source; // kFromExact, kFromCleaned, kFromNoAlbum or kFromSearch
    std::string title;  // the title it asks for
    std::string url;
    bool search() const;
};

std::vector<Lookup> ladder(const Track& track, Policy policy);

// The two requests as URLs; each pair form-encoded in this order.
std::string get_url(const std::string& base_url, const std::string& title,
                    const std::string& artist, const std::string& album,
                    const std::string& duration_text);
std::string search_url(const std::string& base_url, const std::string& title,
                       const std::string& artist);

} // namespace tunelo::lyrics
