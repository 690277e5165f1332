// Sync that sticks: the nudges a person gives a song's lyrics (earlier, later), remembered per
// song in the cache database, and the delay of the audio device, which applies to every song.
// Both come on top of the lyrics file's own [offset:]: a host compares
//     position + file offset + nudge - device delay
// with the line times. Plain C++, no GIL needed (call it with the GIL released); the store is the
// cache table's (core/cache_table.hpp): reads never create anything, saves never fail.
//
// Tables of the cache database, each of its own:
//     sync_nudges (track_key TEXT PRIMARY KEY, nudge_ms TEXT, updated_at TIMESTAMP)
//     sync_device (name TEXT PRIMARY KEY, delay_ms TEXT, updated_at TIMESTAMP)
// Values are whole milliseconds as decimal text; the device row is named "output".
#pragma once

#include "core/store/cache_table.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tunelo::lyrics::sync {

extern const store::cache::Table kNudgeTable;
extern const store::cache::Table kDeviceTable;

// The largest size of a nudge or a delay, as of a file's offset (core/lrc_offset.hpp).
inline constexpr long kLargestMs = 60'000;

// Seconds as the whole milliseconds stored, rounded to the nearest; nullopt when they are not a
// finite number of at most kLargestMs in size.
std::optional<long> milliseconds_of(double seconds);

// The song's nudge in ms (0 without one). `track_key` is the lyrics cache's key of the song.
long read_nudge(const std::string& db_path, std::string_view track_key);
void save_nudge(const std::string& cache_dir, const std::string& db_path,
                std::string_view track_key, long milliseconds);
void clear_nudge(const std::string& db_path, std::string_view track_key);

// The device delay in ms (0 without one): how late the sound comes out of the device.
long read_device_delay(const std::string& db_path);
void save_device_delay(const std::string& cache_dir, const std::string& db_path, long milliseconds);

} // namespace tunelo::lyrics::sync
