/*
 * Builds the ordered lookups of one track: each Lookup pairs a source tag with the title it asks
 * for and a finished URL, made by get_url or search_url from form-encoded pairs. ladder chooses
 * which steps appear from the policy, the cleaned title, the album and whether the length is one
 * "/get?" takes. The caller runs the steps in order and uses Lookup::search to tell the search
 * step from a "/get?".
 */
#include "core/lyrics/ladder.hpp"

#include "core/lyrics/title_clean.hpp"
#include "core/text/form_encode.hpp"

#include <cstring>

namespace tunelo::lyrics {

// Compares the text, so a source pointing at an equal string elsewhere still counts as the search.
bool Lookup::search() const {
    return std::strcmp(source, kFromSearch) == 0;
}

std::string get_url(const std::string& base_url, const std::string& title,
                    const std::string& artist, const std::string& album,
                    const std::string& duration_text) {
    return base_url + "/get?" +
           text::form_encode({{"track_name", title},
                              {"artist_name", artist},
                              {"album_name", album},
                              {"duration", duration_text}});
}

std::string search_url(const std::string& base_url, const std::string& title,
                       const std::string& artist) {
    return base_url + "/search?" +
           text::form_encode({{"track_name", title}, {"artist_name", artist}});
}

std::vector<Lookup> ladder(const Track& track, Policy policy) {
    std::string clean = clean_track_name(track.track);
    std::vector<Lookup> lookups;
    // Example: 0.5 s, 4000 s or the unknown -1.0 fall outside 1 to 3600, so the detailed policy
    // goes straight to the search, while the synced policy still sends "/get?".
    bool length_taken = track.duration >= kShortestLength && track.duration <= kLongestLength;
    if (policy == Policy::Detailed && !length_taken) {
        lookups.push_back({kFromSearch, clean, search_url(track.base_url, clean, track.artist)});
        return lookups;
    }
    lookups.push_back(
        {kFromExact, track.track,
         get_url(track.base_url, track.track, track.artist, track.album, track.duration_text)});
    // An unchanged title would only repeat the URL already asked for.
    if (clean != track.track)
        lookups.push_back(
            {kFromCleaned, clean,
             get_url(track.base_url, clean, track.artist, track.album, track.duration_text)});
    if (policy == Policy::Detailed && !track.album.empty())
        lookups.push_back({kFromNoAlbum, clean,
                           track.base_url + "/get?" +
                               text::form_encode({{"track_name", clean},
                                                  {"artist_name", track.artist},
                                                  {"duration", track.duration_text}})});
    // Last for both policies, always with the cleaned title.
    lookups.push_back({kFromSearch, clean, search_url(track.base_url, clean, track.artist)});
    return lookups;
}

} // namespace tunelo::lyrics
