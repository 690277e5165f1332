/*
 * Keeps two kinds of timing correction in cache tables that share one layout: a per-song nudge
 * keyed by track key, and one device delay. Both are stored as whole milliseconds in decimal text.
 * Saves write the number with std::to_string. Reads pass whatever text comes back through
 * stored_ms, so a host only ever gets a value within ±kLargestMs or 0. milliseconds_of converts a
 * host's seconds into that range before they are saved.
 */
#include "core/lyrics/sync_nudges.hpp"

#include <charconv>
#include <cmath>

namespace tunelo::lyrics::sync {

// Laid out over several lines, as the lyrics tables keep their schema text.
const store::cache::Table kNudgeTable{
    R"(CREATE TABLE IF NOT EXISTS sync_nudges (
                track_key TEXT PRIMARY KEY,
                nudge_ms TEXT,
                updated_at TIMESTAMP
            ))",
    "SELECT nudge_ms FROM sync_nudges WHERE track_key = ?",
    "INSERT OR REPLACE INTO sync_nudges (track_key, nudge_ms, updated_at) VALUES (?, ?, ?)",
    1,
    store::cache::Stamp::LocalTime,
    "DELETE FROM sync_nudges WHERE track_key = ?"};

// The functions below touch only the row named by kOutputDevice, so this table holds a single row
// in practice.
const store::cache::Table kDeviceTable{
    R"(CREATE TABLE IF NOT EXISTS sync_device (
                name TEXT PRIMARY KEY,
                delay_ms TEXT,
                updated_at TIMESTAMP
            ))",
    "SELECT delay_ms FROM sync_device WHERE name = ?",
    "INSERT OR REPLACE INTO sync_device (name, delay_ms, updated_at) VALUES (?, ?, ?)",
    1,
    store::cache::Stamp::LocalTime,
    "DELETE FROM sync_device WHERE name = ?"};

namespace {

constexpr std::string_view kOutputDevice = "output";

// A stored value: decimal milliseconds within the limits, else 0 (a damaged row is no nudge).
long stored_ms(const std::string& text) {
    long value = 0;
    // The whole text must parse as one decimal number: "250" gives 250, while "12ms" stops at 'm'
    // and "" fails, and both give 0. So does "-60001", which parses but lies outside the limits.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > kLargestMs ||
        value < -kLargestMs)
        return 0;
    return value;
}

} // namespace

std::optional<long> milliseconds_of(double seconds) {
    // Screens out NaN, infinities and huge values before lround sees them. The half-millisecond
    // slack lets 60.0004 s through to round down to 60000.
    if (!std::isfinite(seconds) || std::fabs(seconds) * 1000.0 > kLargestMs + 0.5)
        return std::nullopt;
    const long milliseconds = std::lround(seconds * 1000.0);
    // Catches the values the slack let through that round up past the limit, such as 60.0006 s
    // giving 60001.
    if (milliseconds > kLargestMs || milliseconds < -kLargestMs) return std::nullopt;
    return milliseconds;
}

// An absent or damaged value reads as 0 because stored_ms rejects it.
long read_nudge(const std::string& db_path, std::string_view track_key) {
    return stored_ms(store::cache::get(kNudgeTable, db_path, {track_key}));
}

void save_nudge(const std::string& cache_dir, const std::string& db_path,
                std::string_view track_key, long milliseconds) {
    // No range check here: a value beyond kLargestMs is stored but reads back as 0.
    store::cache::save(kNudgeTable, cache_dir, db_path, {track_key}, std::to_string(milliseconds));
}

void clear_nudge(const std::string& db_path, std::string_view track_key) {
    store::cache::erase(kNudgeTable, db_path, {track_key});
}

long read_device_delay(const std::string& db_path) {
    return stored_ms(store::cache::get(kDeviceTable, db_path, {kOutputDevice}));
}

void save_device_delay(const std::string& cache_dir, const std::string& db_path,
                       long milliseconds) {
    store::cache::save(kDeviceTable, cache_dir, db_path, {kOutputDevice},
                       std::to_string(milliseconds));
}

} // namespace tunelo::lyrics::sync
