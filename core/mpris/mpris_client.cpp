#include "core/mpris/mpris_client.hpp"

#include "core/mpris/connection_pool.hpp"
#include "core/mpris/player_batch.hpp"
#include "core/mpris/position_clock.hpp"

#include <cmath>
#include <cstring>

namespace tunelo::mpris {
namespace {

// Runs `operation(connection)` on a kept connection to the session bus, or a new one; once more
// on a new one when a kept connection turns out to be broken (its bus went away since). The
// connection is kept again afterwards unless it broke. Returns it for more calls, or null.
template <typename Operation> std::unique_ptr<Connection> on_session_bus(Operation&& operation) {
    const std::string address = session_bus_address();
    bool reused = false;
    std::unique_ptr<Connection> connection = take_connection(address, reused);
    if (!connection) return nullptr;
    WaitResult result = operation(*connection);
    if (result == WaitResult::Failed && reused) {
        connection = Connection::open(address);
        if (!connection) return nullptr;
        result = operation(*connection);
    }
    if (result == WaitResult::Failed) return nullptr;
    return connection;
}

// The players that answer to `player_name`, best first: a playing one, then the first in order.
const PlayerReading* target_of(const std::vector<PlayerReading>& readings,
                               const std::string& player_name) {
    const PlayerReading* found = nullptr;
    for (const PlayerReading& reading : readings) {
        if (!reading.properties_read && !reading.identity_read) continue;
        const std::string suffix = reading.bus_name.substr(std::strlen(kBusNamePrefix));
        bool named = reading.display_name() == player_name || reading.bus_name == player_name ||
                     suffix == player_name;
        if (!named) continue;
        if (reading.playing()) return &reading;
        if (!found) found = &reading;
    }
    return found;
}

// Reads every player and picks the one `player_name` means; the connection stays open for the
// command. Null when there is none.
struct Target {
    std::unique_ptr<Connection> connection;
    std::vector<PlayerReading> readings;
    const PlayerReading* player = nullptr;
};

Target find_target(const std::string& player_name, Deadline deadline) {
    Target target;
    target.connection = on_session_bus([&](Connection& connection) {
        NameList list = list_player_names(connection, deadline);
        if (list.result != WaitResult::Done) return list.result;
        BatchResult batch = read_players(connection, list.names, ReadUntil::AllAnswered, deadline);
        target.readings = std::move(batch.readings);
        return batch.result;
    });
    if (target.connection) target.player = target_of(target.readings, player_name);
    return target;
}

int on_command_reply(sd_bus_message*, void* userdata, sd_bus_error*) {
    *static_cast<bool*>(userdata) = true;
    return 0;
}

// Sends a Player method with its arguments already appended by `append`, and awaits the answer
// (or the deadline); what the player answers does not matter.
template <typename Append>
void call_player(Target& target, const char* method, Deadline deadline, Append&& append) {
    Message call = new_method_call(target.connection->get(), target.player->bus_name.c_str(),
                                   kObjectPath, kPlayerInterface, method);
    if (!call || append(call.get()) < 0) return;
    bool answered = false;
    Slot slot =
        send_call(target.connection->get(), call.get(), on_command_reply, &answered, deadline);
    if (!slot) return;
    WaitResult result = target.connection->run_until([&] { return answered; }, deadline);
    slot.reset(); // before another thread may take the connection
    if (result != WaitResult::Failed) give_back_connection(std::move(target.connection));
}

} // namespace

CurrentTrack track_of(const std::string& bus_address, const PlayerReading& reading) {
    CurrentTrack track;
    track.player_name = reading.display_name();
    track.bus_name = reading.bus_name;
    track.connection = reading.unique_name;
    track.title = reading.title;
    track.artist = reading.artist;
    track.album = reading.album;
    track.position = settle_position(bus_address, reading);
    track.duration = reading.length_usec / 1e6;
    track.playing = reading.playing();
    track.rate = reading.rate;
    track.read_at_usec = reading.read_at_usec;
    return track;
}

TrackQuery query_current_track(Connection& connection, Deadline deadline, int stop_fd) {
    TrackQuery query;
    NameList list = list_player_names(connection, deadline, stop_fd);
    query.result = list.result;
    if (list.result != WaitResult::Done) return query;
    BatchResult batch =
        read_players(connection, list.names, ReadUntil::FirstPlaying, deadline, stop_fd);
    // A player that stays silent until the deadline is passed over; the others still count.
    query.result = batch.result == WaitResult::TimedOut ? WaitResult::Done : batch.result;
    if (const PlayerReading* playing = first_playing(batch.readings))
        query.track = track_of(connection.address(), *playing);
    return query;
}

std::optional<CurrentTrack> current_track() {
    Deadline deadline = Deadline::after_seconds(kTimeLimitSeconds);
    std::optional<CurrentTrack> track;
    give_back_connection(on_session_bus([&](Connection& connection) {
        TrackQuery query = query_current_track(connection, deadline);
        track = std::move(query.track);
        return query.result;
    }));
    return track;
}

std::vector<PlayerSummary> list_players() {
    Deadline deadline = Deadline::after_seconds(kTimeLimitSeconds);
    std::vector<PlayerReading> readings;
    give_back_connection(on_session_bus([&](Connection& connection) {
        NameList list = list_player_names(connection, deadline);
        if (list.result != WaitResult::Done) return list.result;
        BatchResult batch = read_players(connection, list.names, ReadUntil::AllAnswered, deadline);
        readings = std::move(batch.readings);
        return batch.result;
    }));
    std::vector<PlayerSummary> players;
    for (const PlayerReading& reading : readings) {
        if (!reading.properties_read && !reading.identity_read) continue; // silent or gone
        players.push_back({reading.display_name(), reading.bus_name, reading.status});
    }
    return players;
}

void send_transport(const std::string& player_name, Transport command) {
    Deadline deadline = Deadline::after_seconds(kTimeLimitSeconds);
    Target target = find_target(player_name, deadline);
    if (!target.player) return give_back_connection(std::move(target.connection));
    const char* method = command == Transport::PlayPause ? "PlayPause"
                         : command == Transport::Next    ? "Next"
                                                         : "Previous";
    call_player(target, method, deadline, [](sd_bus_message*) { return 0; });
}

void seek_to(const std::string& player_name, double position_seconds) {
    // Not a position (nan, infinity), or beyond what int64 microseconds can say.
    if (!std::isfinite(position_seconds) || position_seconds >= 9.2e12) return;
    const double target_usec = std::round(std::max(0.0, position_seconds) * 1e6);
    Deadline deadline = Deadline::after_seconds(kTimeLimitSeconds);
    Target target = find_target(player_name, deadline);
    // Where to seek to depends on the track the player is at: without it, nothing is sent.
    if (!target.player || !target.player->properties_read)
        return give_back_connection(std::move(target.connection));
    const PlayerReading& player = *target.player;
    if (!player.track_id.empty()) {
        call_player(target, "SetPosition", deadline, [&](sd_bus_message* call) {
            return sd_bus_message_append(call, "ox", player.track_id.c_str(),
                                         static_cast<int64_t>(target_usec));
        });
        return;
    }
    // No track id to name: move by the distance from where the player is now.
    double now_usec = std::round(track_of(target.connection->address(), player).position * 1e6);
    call_player(target, "Seek", deadline, [&](sd_bus_message* call) {
        return sd_bus_message_append(call, "x", static_cast<int64_t>(target_usec - now_usec));
    });
}

} // namespace tunelo::mpris
