#include "core/lyrics/misses.hpp"

#include "core/store/cache_table.hpp"

#include <cstdlib>

namespace tunelo::lyrics::misses {
namespace {

// The time comes out as whole milliseconds and goes in as text with six decimals (the column's
// REAL affinity stores it as a number): both forms are read and written without the locale,
// which a host may have set to one with a decimal comma.
constexpr store::cache::Table kMisses{
    R"(CREATE TABLE IF NOT EXISTS lyrics_misses (
                track_key TEXT PRIMARY KEY,
                kind TEXT,
                checked_at REAL
            ))",
    "SELECT kind, CAST(round(checked_at * 1000) AS INTEGER) FROM lyrics_misses WHERE track_key = ?",
    "INSERT OR REPLACE INTO lyrics_misses (track_key, kind, checked_at) VALUES (?, ?, ?)", 1,
    store::cache::Stamp::UnixSeconds};

constexpr store::cache::Table kPlainTexts{
    R"(CREATE TABLE IF NOT EXISTS lyrics_plain (
                track_key TEXT PRIMARY KEY,
                plain_text TEXT,
                fetched_at TIMESTAMP
            ))",
    "SELECT plain_text FROM lyrics_plain WHERE track_key = ?",
    "INSERT OR REPLACE INTO lyrics_plain (track_key, plain_text, fetched_at) VALUES (?, ?, ?)", 1,
    store::cache::Stamp::LocalTime};

} // namespace

void init_db(const std::string& cache_dir, const std::string& db_path) {
    store::cache::init(kMisses, cache_dir, db_path);
    store::cache::init(kPlainTexts, cache_dir, db_path);
}

std::optional<Miss> get(const std::string& db_path, const std::string& track_key) {
    auto row = store::cache::get_row(kMisses, db_path, {track_key});
    if (!row || row->size() < 2 || !(*row)[0] || !(*row)[1]) return std::nullopt;
    const std::string& checked = *(*row)[1];
    char* end = nullptr;
    long long millis = std::strtoll(checked.c_str(), &end, 10);
    if (end == checked.c_str() || *end) return std::nullopt; // not a time this store wrote
    return Miss{std::move(*(*row)[0]), static_cast<double>(millis) / 1000.0};
}

bool fresh(const Miss& miss, double ttl_seconds, double now) {
    double age = now - miss.checked_at;
    return age >= 0 && age < ttl_seconds;
}

void remember(const std::string& cache_dir, const std::string& db_path,
              const std::string& track_key, const char* kind) {
    store::cache::save(kMisses, cache_dir, db_path, {track_key}, kind);
}

void remember_plain(const std::string& cache_dir, const std::string& db_path,
                    const std::string& track_key, const std::string& plain_text) {
    store::cache::save_rows(
        cache_dir, db_path,
        {{&kPlainTexts, {{track_key}, plain_text}}, {&kMisses, {{track_key}, kPlain}}});
}

std::string get_plain(const std::string& db_path, const std::string& track_key) {
    return store::cache::get(kPlainTexts, db_path, {track_key});
}

} // namespace tunelo::lyrics::misses
