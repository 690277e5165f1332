#include "core/mpris/position_clock.hpp"

#include "core/base/per_process.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace tunelo::mpris {
namespace {

struct Entry {
    std::string track;              // what the position belongs to
    std::optional<double> reported; // the player's last raw value (µs)
    double position = 0;            // what we settled on (s)
    uint64_t at_usec = 0;           // ... and when
    bool playing = false;
};

// Players come and go; a few dozen entries cover every player of a desktop many times over.
constexpr size_t kMaxEntries = 64;

// Per process (a forked child starts with an empty one, as a parent's thread may hold the
// lock at the fork); never destroyed: a worker may still settle a position while the process
// exits.
struct Clock {
    std::mutex lock;
    std::map<std::string, Entry> entries;
};
base::PerProcess<Clock> g_clock;

std::string entry_key(const std::string& bus_address, const std::string& connection) {
    return bus_address + '\n' + connection;
}

std::string track_of(const PlayerReading& reading) {
    return reading.track_id + '\n' + reading.title + '\n' + reading.artist + '\n' + reading.album;
}

void forget_oldest(std::map<std::string, Entry>& map) {
    auto oldest = std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
        return a.second.at_usec < b.second.at_usec;
    });
    if (oldest != map.end()) map.erase(oldest);
}

} // namespace

double settle_position(const std::string& bus_address, const PlayerReading& reading) {
    const std::string connection =
        reading.unique_name.empty() ? reading.bus_name : reading.unique_name;
    const std::string track = track_of(reading);
    const uint64_t now = reading.read_at_usec;
    const std::optional<double>& reported = reading.position_usec;
    double position = reported ? *reported / 1e6 : 0.0;

    Clock& clock = g_clock.get();
    std::lock_guard<std::mutex> hold(clock.lock);
    auto& map = clock.entries;
    auto found = map.find(entry_key(bus_address, connection));
    bool known = found != map.end() && found->second.track == track;
    if (known && found->second.at_usec > now) {
        // A reading older than what another thread recorded already: answer, record nothing.
        return reading.length_usec > 0 ? std::min(position, reading.length_usec / 1e6) : position;
    }
    if (known && found->second.playing && reading.playing()) {
        const Entry& last = found->second;
        bool left_behind = !reported || (last.reported && *reported == *last.reported) ||
                           (*reported == 0 && last.position > 0);
        if (left_behind) position = last.position + (now - last.at_usec) / 1e6 * reading.rate;
    } else if (known && !reported) {
        position = found->second.position;
    }
    if (reading.length_usec > 0) position = std::min(position, reading.length_usec / 1e6);

    if (found == map.end()) {
        if (map.size() >= kMaxEntries) forget_oldest(map);
        found = map.emplace(entry_key(bus_address, connection), Entry{}).first;
    }
    found->second = Entry{track, reported, position, now, reading.playing()};
    return position;
}

void note_seeked(const std::string& bus_address, const std::string& unique_name,
                 double position_usec, uint64_t at_usec) {
    Clock& clock = g_clock.get();
    std::lock_guard<std::mutex> hold(clock.lock);
    auto found = clock.entries.find(entry_key(bus_address, unique_name));
    if (found == clock.entries.end() || found->second.at_usec > at_usec) return;
    found->second.position = std::max(0.0, position_usec / 1e6);
    found->second.at_usec = at_usec;
}

} // namespace tunelo::mpris
