// Which of several search results is the track being played: the service answers a search with
// every version it knows (album cut, radio edit, live take) in no useful order, and the first
// one is often another edit whose lines would be sung at other times. Plain C++, no GIL needed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tunelo::lyrics::choice {

// Versions whose lengths differ by at most this many seconds are the same recording: players
// and the service round lengths differently, and an edit differs by much more.
constexpr double kDurationWindowSeconds = 2.0;

struct Candidate {
    std::string_view title; // the result's track name
    double duration;        // seconds; negative when unknown
};

// How alike two titles read, from 0.0 (nothing shared) to 1.0 (the same once letter case,
// punctuation and spacing are set aside, and edition notes such as " - Remastered 2011" are
// removed from both). Titles are UTF-8.
double title_similarity(std::string_view a, std::string_view b);

// The candidate to take for a track of `title` lasting `duration` seconds (negative or zero when
// unknown): those within the duration window come first, then the one whose title is most like
// `title`, then the nearest in length, then the first received. nullopt only for no candidates.
std::optional<size_t> choose(const std::vector<Candidate>& candidates, std::string_view title,
                             double duration);

} // namespace tunelo::lyrics::choice
