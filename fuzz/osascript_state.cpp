// The state lines that osascript prints for the player bridge and the Spotify probe
// (core/player/state_line): any bytes a broken or hostile osascript may write.
#include "check.hpp"

#include "core/player/state_line.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/utf8_valid.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tunelo::fuzz::check;
namespace player = tunelo::player;

// An empty view counts as inside whatever its pointer is. Example: whole at address 100 with size
// 10 and part at 105 with size 5 ends at 110, within 110.
bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

// The fields joined again give the text they were split from, and none holds the separator.
void check_split(std::string_view text) {
    const std::vector<std::string_view> fields = player::split_fields(text);
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) {
        check(inside(fields[i], text), "fields lie inside the line");
        check(fields[i].find("|||") == std::string_view::npos, "no field holds the separator");
        // The separator goes only between fields, so n fields rejoin with n - 1 copies of "|||".
        if (i > 0) joined += "|||";
        joined += fields[i];
    }
    check(joined == text, "the fields joined give the line");
}

void check_player(std::string_view output, std::string_view stripped, size_t fields) {
    const std::optional<player::PlayerLine> line = player::read_player_line(output);
    // A player line is expected when the trimmed output is not empty, is not "none" and splits
    // into at least 7 fields; the count comes from the trimmed text.
    const bool expected = !stripped.empty() && stripped != "none" && fields >= 7;
    check(line.has_value() == expected, "the player's line is read exactly when it is one");
    if (!line) return;
    for (std::string_view part :
         {line->track, line->artist, line->album, line->position, line->duration, line->player})
        check(inside(part, output), "the player's fields lie inside the output");
    // Only the three names are checked for trimming, not the numbers or the player field.
    for (std::string_view part : {line->track, line->artist, line->album})
        check(tunelo::text::py_strip(part) == part, "names are trimmed");
}

void check_spotify(std::string_view output, std::string_view stripped, size_t fields) {
    const std::optional<player::SpotifyLine> line = player::read_spotify_line(output);
    // Spotify needs only 6 fields, and both NOT_RUNNING and STOPPED mean no line.
    const bool expected =
        !stripped.empty() && stripped != "NOT_RUNNING" && stripped != "STOPPED" && fields >= 6;
    check(line.has_value() == expected, "Spotify's line is read exactly when it is one");
    if (!line) return;
    for (std::string_view part :
         {line->track, line->artist, line->album, line->position, line->duration_ms})
        check(inside(part, output), "Spotify's fields lie inside the output");
    // Both read the same fields from the same split: the numbers are the same text.
    if (const std::optional<player::PlayerLine> other = player::read_player_line(output)) {
        check(other->position == line->position && other->duration == line->duration_ms,
              "both readers see the same numbers");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view output = tunelo::fuzz::text_of(data, size);
    check_split(output);
    if (!tunelo::text::utf8::is_valid(output)) { // Python could not decode it: no state
        check(!player::read_player_line(output) && !player::read_spotify_line(output),
              "output that is not UTF-8 is no state");
        return 0;
    }
    const std::string_view stripped = tunelo::text::py_strip(output);
    // Fields are counted on the trimmed output, so white space around the line does not change the
    // count.
    const size_t fields = player::split_fields(stripped).size();
    check_player(output, stripped, fields);
    check_spotify(output, stripped, fields);
    return 0;
}
