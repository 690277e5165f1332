// The operations of the MPRIS player bridge: what is playing, which players there are, and the
// transport commands, each within one 2-second limit over a session-bus connection that no
// other call uses meanwhile (connections are kept between calls, see connection_pool.hpp). No
// session bus, no player, a player that vanishes mid-call, never answers or sends garbage: the
// queries give nothing and the commands do nothing; nothing throws but std::bad_alloc. Any number
// of threads may call at once. Plain C++, no Python: call it without the GIL.
#pragma once

#include "core/mpris/bus_connection.hpp"
#include "core/mpris/player_reading.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tunelo::mpris {

// Bounds every operation, bus calls included, as the osascript bridge bounds its child.
inline constexpr double kTimeLimitSeconds = 2.0;

// The playing track as the bridge reports it.
struct CurrentTrack {
    std::string player_name; // the player's Identity (else its bus name's last part)
    std::string bus_name, connection;
    std::string title, artist, album;
    double position = 0; // seconds, at read_at_usec
    double duration = 0; // seconds; 0 when the player gives no length
    double rate = 1.0;   // seconds of track per second while playing
    bool playing = false;
    uint64_t read_at_usec = 0; // CLOCK_MONOTONIC
};

struct PlayerSummary {
    std::string identity, bus_name, status;
};

enum class Transport { PlayPause, Next, Previous };

// The first playing player's track: Spotify's bus name first, then the others in name order.
std::optional<CurrentTrack> current_track();

// Why an operation reached no player.
enum class Reach {
    Reached,  // the bus answered (for a command: the player was found and asked)
    NoBus,    // no session bus address, or none to connect to, or the connection broke
    TimedOut, // the bus or the player gave no answer within the time limit
    NoPlayer, // a command: no player answers to the name
};
struct CallOutcome {
    Reach reach = Reach::Reached;
    std::string problem; // said for a person; empty when reached
};

// current_track() with the reason when the bus could not be asked: with reach Reached, no
// track means that no player is playing.
struct TrackReading {
    std::optional<CurrentTrack> track;
    CallOutcome outcome;
};
TrackReading read_current_track();

// Every player that answered, in the same order.
std::vector<PlayerSummary> list_players();

// To the player whose Identity (or bus name, or bus name's last part) is `player_name`; among
// several, a playing one first. The call's answer is awaited, so its effect is visible after.
CallOutcome send_transport(const std::string& player_name, Transport command);

// SetPosition on the current track, or a relative Seek where the player names no track. The
// position is kept within the track: negative ones seek to its start, those beyond its length
// (when the player gives one) to its last millisecond, as players differ there (mpv skips to
// the next track, the MPRIS rule ignores the call). Positions that are not finite are ignored.
CallOutcome seek_to(const std::string& player_name, double position_seconds);

// Shared with the watch: the query on an open connection, and the track of one reading.
struct TrackQuery {
    WaitResult result = WaitResult::Failed; // Done: the bus answered (track may still be empty)
    std::optional<CurrentTrack> track;
};
TrackQuery query_current_track(Connection& connection, Deadline deadline, int stop_fd = -1);
CurrentTrack track_of(const std::string& bus_address, const PlayerReading& reading);

} // namespace tunelo::mpris
