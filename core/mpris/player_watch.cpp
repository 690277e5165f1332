#include "core/mpris/player_watch.hpp"

#include "core/mpris/position_clock.hpp"

#include <cerrno>
#include <cmath>
#include <new>
#include <poll.h>
#include <set>
#include <string>
#include <vector>

namespace tunelo::mpris {
namespace {

// A position more than this far off the running clock is a jump worth telling.
constexpr double kJumpSeconds = 1.0;
// How long the watch waits before it tries a bus that was missing or went away.
constexpr int kRetryMilliseconds = 1000;
// A wait for signals has no end of its own; this only bounds one turn of the loop.
constexpr double kIdleTurnSeconds = 60.0;

constexpr const char* kChangedMatch =
    "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "path='/org/mpris/MediaPlayer2',arg0='org.mpris.MediaPlayer2.Player'";
constexpr const char* kSeekedMatch =
    "type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked',"
    "path='/org/mpris/MediaPlayer2'";
constexpr const char* kPlayersMatch =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0namespace='org.mpris.MediaPlayer2'";

// What the signal handlers leave for the loop.
struct Signals {
    std::string address;
    bool dirty = true;            // read the players again
    std::set<std::string> jumped; // connections that sent Seeked since the last reading
};

int on_changed(sd_bus_message*, void* userdata, sd_bus_error*) {
    static_cast<Signals*>(userdata)->dirty = true;
    return 0;
}

int on_seeked(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    auto* signals = static_cast<Signals*>(userdata);
    signals->dirty = true;
    const char* sender = sd_bus_message_get_sender(signal);
    int64_t position = 0;
    if (!sender || sd_bus_message_read_basic(signal, SD_BUS_TYPE_INT64, &position) <= 0) return 0;
    note_seeked(signals->address, sender, static_cast<double>(position), monotonic_usec());
    try {
        signals->jumped.insert(sender);
    } catch (const std::bad_alloc&) {
        // The reading that follows still sees the new position, if not as a jump.
    }
    return 0;
}

// True when `stop_fd` became readable within `milliseconds`.
bool stopped_within(int stop_fd, int milliseconds) {
    pollfd fd{stop_fd, POLLIN, 0};
    for (;;) {
        int ready = poll(&fd, 1, milliseconds);
        if (ready >= 0 || errno != EINTR) return ready > 0;
    }
}

enum class Outcome { Stopped, LostBus };

// Follows the players on one connection until it fails, the watch is stopped, or `hand_on`
// says to end.
template <typename HandOn> Outcome follow(Connection& connection, int stop_fd, HandOn&& hand_on) {
    Signals signals;
    signals.address = connection.address();
    std::vector<Slot> matches;
    for (auto [rule, handler] :
         {std::pair{kChangedMatch, &on_changed}, std::pair{kSeekedMatch, &on_seeked},
          std::pair{kPlayersMatch, &on_changed}}) {
        sd_bus_slot* slot = nullptr;
        // Installed ahead of the first reading on the same connection, so no change after that
        // reading goes unseen.
        if (sd_bus_add_match_async(connection.get(), &slot, rule, handler, nullptr, &signals) < 0)
            return Outcome::LostBus;
        matches.emplace_back(slot);
    }
    for (;;) {
        if (signals.dirty) {
            signals.dirty = false;
            std::set<std::string> jumped = std::move(signals.jumped);
            signals.jumped.clear();
            TrackQuery query = query_current_track(
                connection, Deadline::after_seconds(kTimeLimitSeconds), stop_fd);
            if (query.result == WaitResult::Stopped) return Outcome::Stopped;
            if (query.result != WaitResult::Done) return Outcome::LostBus;
            bool jump = query.track && jumped.count(query.track->connection) > 0;
            if (!hand_on(query.track, jump)) return Outcome::Stopped;
            continue; // signals that came in meanwhile are handled first
        }
        WaitResult waited = connection.run_until(
            [&] { return signals.dirty; }, Deadline::after_seconds(kIdleTurnSeconds), stop_fd);
        if (waited == WaitResult::Stopped) return Outcome::Stopped;
        if (waited == WaitResult::Failed) return Outcome::LostBus;
    }
}

} // namespace

bool track_changed(const std::optional<CurrentTrack>& last, const std::optional<CurrentTrack>& now,
                   bool jumped) {
    if (!last || !now) return last.has_value() != now.has_value();
    const CurrentTrack& a = *last;
    const CurrentTrack& b = *now;
    if (a.player_name != b.player_name || a.bus_name != b.bus_name ||
        a.connection != b.connection || a.title != b.title || a.artist != b.artist ||
        a.album != b.album || a.duration != b.duration || a.playing != b.playing ||
        a.rate != b.rate)
        return true;
    if (jumped) return true;
    double expected = a.position;
    if (a.playing && b.read_at_usec > a.read_at_usec)
        expected += (b.read_at_usec - a.read_at_usec) / 1e6 * a.rate;
    if (a.duration > 0) expected = std::min(expected, a.duration);
    return std::fabs(b.position - expected) > kJumpSeconds;
}

void watch_players(int stop_fd,
                   const std::function<bool(const std::optional<CurrentTrack>&)>& deliver) {
    std::optional<CurrentTrack> last;
    bool handed_on = false;
    auto hand_on = [&](const std::optional<CurrentTrack>& now, bool jumped) {
        if (handed_on && !track_changed(last, now, jumped)) return true;
        handed_on = true;
        last = now;
        return deliver(now);
    };
    for (;;) {
        if (std::unique_ptr<Connection> connection = Connection::open(session_bus_address())) {
            if (follow(*connection, stop_fd, hand_on) == Outcome::Stopped) return;
        }
        // No bus, or it went away: nothing plays as far as anyone can tell.
        if (!hand_on(std::nullopt, false)) return;
        if (stopped_within(stop_fd, kRetryMilliseconds)) return;
    }
}

} // namespace tunelo::mpris
