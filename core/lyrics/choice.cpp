#include "core/lyrics/choice.hpp"

#include "core/lyrics/title_clean.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

namespace tunelo::lyrics::choice {
namespace {

// Capital letters to small for the scripts titles are most often written in (Latin with its
// accents, Greek, Cyrillic); other code points stay as they are.
char32_t to_small(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    if (c == 0x178) return 0xFF;
    // Latin Extended-A pairs each capital with the small letter after it.
    bool capital = (c >= 0x100 && c <= 0x137 && c != 0x130 && c % 2 == 0) ||
                   (c >= 0x139 && c <= 0x148 && c % 2 == 1) ||
                   (c >= 0x14A && c <= 0x177 && c % 2 == 0) ||
                   (c >= 0x179 && c <= 0x17E && c % 2 == 1);
    if (capital) return c + 1;
    if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// The title as code points: edition notes removed, letters small, every run of ASCII
// punctuation and white space one blank, with a blank at both ends so that single letters
// still make pairs.
std::u32string normalised(std::string_view title) {
    std::string clean = clean_track_name(title);
    std::u32string out = U" ";
    for (size_t i = 0; i < clean.size();) {
        size_t len;
        char32_t c = text::utf8::decode(clean, i, len);
        i += len;
        bool separator = c < 0x80 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                       (c >= 'A' && c <= 'Z'));
        if (separator) {
            if (out.back() != U' ') out.push_back(U' ');
        } else {
            out.push_back(to_small(c));
        }
    }
    if (out.back() != U' ') out.push_back(U' ');
    return out;
}

std::vector<std::pair<char32_t, char32_t>> sorted_pairs(const std::u32string& s) {
    std::vector<std::pair<char32_t, char32_t>> pairs;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        pairs.emplace_back(s[i], s[i + 1]);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

} // namespace

// The Dice coefficient of the two titles' pairs of neighbouring characters: it forgives a
// missing word or a typo, where an exact comparison would not.
double title_similarity(std::string_view a, std::string_view b) {
    std::u32string na = normalised(a), nb = normalised(b);
    if (na == nb) return 1.0;
    auto pa = sorted_pairs(na), pb = sorted_pairs(nb);
    size_t shared = 0;
    for (size_t i = 0, j = 0; i < pa.size() && j < pb.size();) {
        if (pa[i] == pb[j]) {
            ++shared, ++i, ++j;
        } else if (pa[i] < pb[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return 2.0 * static_cast<double>(shared) / static_cast<double>(pa.size() + pb.size());
}

std::optional<size_t> choose(const std::vector<Candidate>& candidates, std::string_view title,
                             double duration) {
    if (candidates.empty()) return std::nullopt;
    const bool length_known = duration > 0 && std::isfinite(duration);
    struct Rank {
        bool outside_window;
        double dissimilarity;
        double distance;
        size_t order;
        bool operator<(const Rank& o) const {
            return std::tie(outside_window, dissimilarity, distance, order) <
                   std::tie(o.outside_window, o.dissimilarity, o.distance, o.order);
        }
    };
    std::optional<Rank> best;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        double distance = length_known && c.duration >= 0 ? std::fabs(c.duration - duration)
                                                          : std::numeric_limits<double>::infinity();
        Rank rank{!(distance <= kDurationWindowSeconds), 1.0 - title_similarity(c.title, title),
                  distance, i};
        if (!best || rank < *best) best = rank;
    }
    return best->order;
}

} // namespace tunelo::lyrics::choice
