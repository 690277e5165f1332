// The osascript state lines of the player bridge and the Spotify probe, split as Python's
// strip() and split("|||") split them: what is a state, which fields are trimmed, and output
// Python could not decode.
#include "core/player/state_line.hpp"

#include <doctest/doctest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace player = tunelo::player;

TEST_CASE("fields split as str.split(\"|||\")") {
    struct Case {
        std::string_view line;
        std::vector<std::string_view> fields;
    };
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a|||b", {"a", "b"}},
        {"a||||b", {"a", "|b"}},
        {"|||", {"", ""}},
        {"a||||||b", {"a", "", "b"}},
        {"||", {"||"}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.line);
        CHECK(player::split_fields(c.line) == c.fields);
    }
}

TEST_CASE("the player bridge's line") {
    std::optional<player::PlayerLine> line = player::read_player_line(
        "  \u3000Track \u2003|||Artist||| Album |||12.5|||200|||playing |||Apple Music|||x\n");
    REQUIRE(line);
    CHECK(line->track == "Track");
    CHECK(line->artist == "Artist");
    CHECK(line->album == "Album");
    CHECK(line->position == "12.5");
    CHECK(line->duration == "200");
    CHECK(line->playing);
    CHECK(line->player == "Apple Music");

    line = player::read_player_line("a|||b|||c||| 1 |||||| paused|||Spotify");
    REQUIRE(line);
    CHECK(line->position == " 1 "); // the numbers as written: float() reads them
    CHECK(line->duration.empty());
    CHECK_FALSE(line->playing);
}

TEST_CASE("no player state") {
    for (std::string_view output :
         {std::string_view(""), std::string_view(" \n"), std::string_view("none\n"),
          std::string_view("a|||b|||c|||1|||2|||playing"),
          std::string_view("\xff|||||||||||||||||||"),
          std::string_view("T\xc3|||A|||B|||1|||2|||playing|||Spotify")}) {
        CAPTURE(output);
        CHECK_FALSE(player::read_player_line(output));
    }
}

TEST_CASE("the Spotify probe's line") {
    std::optional<player::SpotifyLine> line =
        player::read_spotify_line("\n Track |||  Artist  |||Album|||12.5|||200000|||playing\n");
    REQUIRE(line);
    CHECK(line->track == "Track "); // the line is trimmed, its fields keep their spaces
    CHECK(line->artist == "  Artist  ");
    CHECK(line->duration_ms == "200000");
    CHECK(line->playing);
    CHECK(player::read_spotify_line("T|||A|||B|||1|||2|||playing \n")->playing); // line trimmed
    CHECK_FALSE(player::read_spotify_line("T|||A|||B|||1|||2||| playing")->playing);
    for (std::string_view output : {"", "NOT_RUNNING\n", " STOPPED", "T|||A|||B|||1|||2",
                                    "T|||A|||B|||1|||2|||\xed\xa0\x80"}) {
        CAPTURE(output);
        CHECK_FALSE(player::read_spotify_line(output));
    }
}
