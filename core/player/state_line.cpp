/*
 * Turns the text printed by the player queries into fields, as views into that text. The output
 * must be strict UTF-8 and is trimmed as str.strip() trims. It is then split on "|||" and mapped
 * to PlayerLine or SpotifyLine. A sentinel or too few fields gives nullopt.
 */
#include "core/player/state_line.hpp"

#include "core/text/py_strip.hpp"
#include "core/text/utf8_valid.hpp"

namespace tunelo::player {
namespace {

constexpr std::string_view kSeparator = "|||";

// The output as Python's strict decode and str.strip() leave it; nullopt when it cannot be
// decoded.
std::optional<std::string_view> stripped_text(std::string_view output) {
    if (!text::utf8::is_valid(output)) return std::nullopt;
    return text::py_strip(output);
}

} // namespace

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t end = line.find(kSeparator, start);
        // At the last field, end is npos and the length wraps, but substr clamps it to the rest.
        // For "a|||b", the first pass gives "a" with start 4, and the second gives "b" and
        // returns.
        fields.push_back(line.substr(start, end - start));
        if (end == std::string_view::npos) return fields;
        start = end + kSeparator.size();
    }
}

std::optional<PlayerLine> read_player_line(std::string_view output) {
    const std::optional<std::string_view> text = stripped_text(output);
    // The sentinel is checked after trimming, so " none\n" also gives nullopt.
    if (!text || text->empty() || *text == "none") return std::nullopt;
    const std::vector<std::string_view> fields = split_fields(*text);
    if (fields.size() < 7) return std::nullopt;
    PlayerLine line;
    line.track = text::py_strip(fields[0]);
    line.artist = text::py_strip(fields[1]);
    line.album = text::py_strip(fields[2]);
    // Position, duration and player stay untrimmed.
    line.position = fields[3];
    line.duration = fields[4];
    line.playing = text::py_strip(fields[5]) == "playing";
    line.player = fields[6];
    return line;
}

std::optional<SpotifyLine> read_spotify_line(std::string_view output) {
    const std::optional<std::string_view> text = stripped_text(output);
    if (!text || text->empty() || *text == "NOT_RUNNING" || *text == "STOPPED") return std::nullopt;
    const std::vector<std::string_view> fields = split_fields(*text);
    if (fields.size() < 6) return std::nullopt;
    SpotifyLine line;
    line.track = fields[0];
    line.artist = fields[1];
    line.album = fields[2];
    line.position = fields[3];
    line.duration_ms = fields[4];
    // The state is not trimmed here, so " playing" reads as not playing.
    line.playing = fields[5] == "playing";
    return line;
}

} // namespace tunelo::player
