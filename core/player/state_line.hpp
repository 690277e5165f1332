// The state lines that the players' osascript queries print, split into their fields: the
// player bridge's "track|||artist|||album|||position|||duration|||state|||player" and the
// Spotify probe's "track|||artist|||album|||position|||duration ms|||state". The numbers stay
// text, for the caller to read as Python's float() reads them. Plain C++, no GIL needed.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tunelo::player {

// The fields of `line` between the "|||" separators, as str.split("|||") gives them: searched
// left to right, so "a||||b" is "a" and "|b".
std::vector<std::string_view> split_fields(std::string_view line);

// The player bridge's line. Views into the output given.
struct PlayerLine {
    std::string_view track, artist, album; // trimmed as str.strip() trims
    std::string_view position, duration;   // as written; "" stands for 0.0
    bool playing = false;                  // the state field, trimmed, is "playing"
    std::string_view player;               // as written
};

// The output trimmed and split; nullopt when it is not strict UTF-8 (Python could not decode
// it), is empty or "none" once trimmed, or has fewer than seven fields. Fields past the seventh
// are ignored.
std::optional<PlayerLine> read_player_line(std::string_view output);

// The Spotify probe's line. Views into the output given; every field as written.
struct SpotifyLine {
    std::string_view track, artist, album, position, duration_ms;
    bool playing = false; // the state field is "playing"
};

// The output trimmed and split; nullopt when it is not strict UTF-8, is empty, "NOT_RUNNING" or
// "STOPPED" once trimmed, or has fewer than six fields. Fields past the sixth are ignored.
std::optional<SpotifyLine> read_spotify_line(std::string_view output);

} // namespace tunelo::player
