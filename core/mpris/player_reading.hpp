// What one MPRIS player says about itself, read from its answers the way real players send
// them rather than only the way the standard writes them.
//
// Tolerated: "mpris:length" as any integer or floating type (Spotify sends uint64), "xesam:artist"
// as a list of strings or one string, a track id as an object path or a string, missing fields.
// A property of an unexpected type counts as missing; an answer whose outline is wrong (Metadata
// not a dictionary, an unreadable message) makes the reading unusable. Plain C++, no Python.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tunelo::mpris {

inline constexpr const char* kBusNamePrefix = "org.mpris.MediaPlayer2.";
inline constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
inline constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// Players with no current track give this id; it cannot be the target of SetPosition.
inline constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

struct PlayerReading {
    std::string bus_name;    // the well-known name, org.mpris.MediaPlayer2.<something>
    std::string unique_name; // the connection that answered (":1.42")

    bool properties_read = false;        // the player's properties arrived in a usable form
    std::string status;                  // PlaybackStatus: "Playing", "Paused", "Stopped" or ""
    std::string title, artist, album;    // trimmed as Python's str.strip() trims; "" when missing
    std::string track_id;                // an object path fit for SetPosition, or ""
    double length_usec = 0;              // 0 when missing or negative
    std::optional<double> position_usec; // missing, or of a type that is no number
    double rate = 1.0;         // playback speed (Rate); 1.0 unless the player gives a positive one
    uint64_t read_at_usec = 0; // when the properties arrived (CLOCK_MONOTONIC)

    bool identity_read = false;
    std::string identity; // the player's Identity; "" when it gave none

    bool playing() const { return properties_read && status == "Playing"; }
    // The name a person knows the player by: its Identity, else its bus name without the prefix.
    std::string display_name() const;
};

// Fills `reading` from the answer to Properties.GetAll("org.mpris.MediaPlayer2.Player").
// Returns whether the answer was usable.
bool read_player_properties(sd_bus_message* reply, PlayerReading& reading);

// The Identity from the answer to Properties.Get("org.mpris.MediaPlayer2", "Identity"), trimmed.
// False when the answer is an error or holds no string.
bool read_identity(sd_bus_message* reply, std::string& identity);

// An object path as D-Bus defines it ("/", or "/" and non-empty elements of [A-Za-z0-9_]).
bool is_object_path(const std::string& text);

} // namespace tunelo::mpris
