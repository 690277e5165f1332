#include "core/mpris/mpris_client.hpp"

#include "core/mpris/connection_pool.hpp"
#include "core/mpris/player_batch.hpp"
#include "core/mpris/position_clock.hpp"

#include <cmath>
#include <cstring>

namespace tunelo::mpris {
namespace {

CallOutcome failed(Reach reach, std::string problem) {
    return CallOutcome{reach, std::move(problem)};
}

// Runs `operation(connection)` on a kept connection to the session bus, or a new one; once more
// on a new one when a kept connection turns out to be broken (its bus went away since). The
// connection is kept again afterwards unless it broke. Returns it for more calls, or null;
// `outcome` says why the bus could not be asked.
template <typename Operation>
std::unique_ptr<Connection> on_session_bus(Operation&& operation, CallOutcome& outcome) {
    const std::string address = session_bus_address();
    if (address.empty()) {
        outcome = failed(Reach::NoBus, "no session bus: DBUS_SESSION_BUS_ADDRESS and "
                                       "XDG_RUNTIME_DIR are not set");
        return nullptr;
    }
    const CallOutcome unreachable =
        failed(Reach::NoBus, "cannot connect to the session bus at " + address);
    bool reused = false;
    std::unique_ptr<Connection> connection = take_connection(address, reused);
    if (!connection) {
        outcome = unreachable;
        return nullptr;
    }
    WaitResult result = operation(*connection);
    if (result == WaitResult::Failed && reused) {
        connection = Connection::open(address);
        if (!connection) {
            outcome = unreachable;
            return nullptr;
        }
        result = operation(*connection);
    }
    if (result == WaitResult::Failed) {
        outcome = unreachable;
        return nullptr;
    }
    if (result == WaitResult::TimedOut)
        outcome =
            failed(Reach::TimedOut, "the session bus at " + address + " gave no answer within 2 s");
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
    CallOutcome outcome; // why there is no player
};

// "no MPRIS player named 'x' (players: a, b)": what the person could have meant.
std::string no_player_named(const std::string& player_name,
                            const std::vector<PlayerReading>& readings) {
    std::string known;
    for (const PlayerReading& reading : readings) {
        if (!reading.properties_read && !reading.identity_read) continue;
        known += (known.empty() ? "" : ", ") + reading.display_name();
    }
    return "no MPRIS player named '" + player_name + "' (" +
           (known.empty() ? "no player on the bus" : "players: " + known) + ")";
}

Target find_target(const std::string& player_name, Deadline deadline) {
    Target target;
    bool timed_out = false;
    target.connection = on_session_bus(
        [&](Connection& connection) {
            NameList list = list_player_names(connection, deadline);
            if (list.result != WaitResult::Done) return list.result;
            BatchResult batch =
                read_players(connection, list.names, ReadUntil::AllAnswered, deadline);
            target.readings = std::move(batch.readings);
            timed_out = batch.result == WaitResult::TimedOut;
            return batch.result == WaitResult::TimedOut ? WaitResult::Done : batch.result;
        },
        target.outcome);
    if (!target.connection || target.outcome.reach != Reach::Reached) return target;
    target.player = target_of(target.readings, player_name);
    if (!target.player)
        target.outcome =
            timed_out ? failed(Reach::TimedOut,
                               "no player named '" + player_name + "' answered within 2 s")
                      : failed(Reach::NoPlayer, no_player_named(player_name, target.readings));
    return target;
}

int on_command_reply(sd_bus_message*, void* userdata, sd_bus_error*) {
    *static_cast<bool*>(userdata) = true;
    return 0;
}

// Sends a Player method with its arguments already appended by `append`, and awaits the answer
// (or the deadline); what the player answers does not matter.
template <typename Append>
CallOutcome call_player(Target& target, const char* method, Deadline deadline, Append&& append) {
    const std::string name = target.player->display_name();
    Message call = new_method_call(target.connection->get(), target.player->bus_name.c_str(),
                                   kObjectPath, kPlayerInterface, method);
    if (!call || append(call.get()) < 0)
        return failed(Reach::NoBus, "the command could not be sent to " + name);
    bool answered = false;
    Slot slot =
        send_call(target.connection->get(), call.get(), on_command_reply, &answered, deadline);
    if (!slot) return failed(Reach::NoBus, "the command could not be sent to " + name);
    WaitResult result = target.connection->run_until([&] { return answered; }, deadline);
    slot.reset(); // before another thread may take the connection
    if (result != WaitResult::Failed) give_back_connection(std::move(target.connection));
    if (result == WaitResult::TimedOut)
        return failed(Reach::TimedOut, name + " gave no answer within 2 s");
    if (result == WaitResult::Failed)
        return failed(Reach::NoBus, "the session bus broke off the command to " + name);
    return {};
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

TrackReading read_current_track() {
    Deadline deadline = Deadline::after_seconds(kTimeLimitSeconds);
    TrackReading reading;
    give_back_connection(on_session_bus(
        [&](Connection& connection) {
            TrackQuery query = query_current_track(connection, deadline);
            reading.track = std::move(query.track);
            return query.result;
        },
        reading.outcome));
    return reading;
}

std::optional<CurrentTrack> current_track() {
    return read_current_track().track;
}

std::vector<PlayerSummary> list_players() {
    Deadline deadline = Deadline::after_seconds(kTimeLimitSeconds);
    std::vector<PlayerReading> readings;
    CallOutcome ignored; // no bus: no players
    give_back_connection(on_session_bus(
        [&](Connection& connection) {
            NameList list = list_player_names(connection, deadline);
            if (list.result != WaitResult::Done) return list.result;
            BatchResult batch =
                read_players(connection, list.names, ReadUntil::AllAnswered, deadline);
            readings = std::move(batch.readings);
            return batch.result;
        },
        ignored));
    std::vector<PlayerSummary> players;
    for (const PlayerReading& reading : readings) {
        if (!reading.properties_read && !reading.identity_read) continue; // silent or gone
        players.push_back({reading.display_name(), reading.bus_name, reading.status});
    }
    return players;
}

CallOutcome send_transport(const std::string& player_name, Transport command) {
    Deadline deadline = Deadline::after_seconds(kTimeLimitSeconds);
    Target target = find_target(player_name, deadline);
    if (!target.player) {
        give_back_connection(std::move(target.connection));
        return target.outcome;
    }
    const char* method = command == Transport::PlayPause ? "PlayPause"
                         : command == Transport::Next    ? "Next"
                                                         : "Previous";
    return call_player(target, method, deadline, [](sd_bus_message*) { return 0; });
}

CallOutcome seek_to(const std::string& player_name, double position_seconds) {
    // Not a position (nan, infinity): nothing to go to.
    if (!std::isfinite(position_seconds)) return {};
    Deadline deadline = Deadline::after_seconds(kTimeLimitSeconds);
    Target target = find_target(player_name, deadline);
    if (!target.player) {
        give_back_connection(std::move(target.connection));
        return target.outcome;
    }
    // Where to seek to depends on the track the player is at: without it, nothing is sent.
    if (!target.player->properties_read) {
        give_back_connection(std::move(target.connection));
        return failed(Reach::TimedOut,
                      target.player->display_name() + " did not tell its track within 2 s");
    }
    const PlayerReading& player = *target.player;
    double target_usec = std::max(0.0, position_seconds) * 1e6;
    if (player.length_usec > 0) target_usec = std::min(target_usec, player.length_usec - 1e3);
    target_usec = std::round(std::max(0.0, std::min(target_usec, 9.2e18)));
    if (!player.track_id.empty()) {
        return call_player(target, "SetPosition", deadline, [&](sd_bus_message* call) {
            return sd_bus_message_append(call, "ox", player.track_id.c_str(),
                                         static_cast<int64_t>(target_usec));
        });
    }
    // No track id to name: move by the distance from where the player is now.
    double now_usec = std::round(track_of(target.connection->address(), player).position * 1e6);
    return call_player(target, "Seek", deadline, [&](sd_bus_message* call) {
        return sd_bus_message_append(call, "x", static_cast<int64_t>(target_usec - now_usec));
    });
}

} // namespace tunelo::mpris
