// What the lyrics lookups learnt when they found no synced lyrics, kept so that a track heard
// again costs no request: the table lyrics_misses (one row per track key: the kind of answer
// and when it was checked) and the table lyrics_plain (the unsynced text of plain-only tracks),
// both in the cache database beside lyrics_cache, kept as every cache table is
// (core/store/cache_table.hpp). Plain C++, no GIL needed: call it with the GIL released.
#pragma once

#include <optional>
#include <string>

namespace tunelo::lyrics::misses {

// The kinds of answer a row remembers.
constexpr const char* kNone = "none";                 // the service knows no such track
constexpr const char* kInstrumental = "instrumental"; // the service says it has no words
constexpr const char* kPlain = "plain";               // only unsynced lyrics (in lyrics_plain)

struct Miss {
    std::string kind;
    double checked_at; // seconds since the Unix epoch
};

// Creates the data directory (with parents), the database file and both tables when missing.
// Throws FsError (core/base/directories.hpp) or store::sqlite::Error (core/store/sqlite_db.hpp).
void init_db(const std::string& cache_dir, const std::string& db_path);

// The row for the key, or nullopt. Never creates anything and never throws: a missing file or
// table, a locked or damaged database all count as nothing remembered.
std::optional<Miss> get(const std::string& db_path, const std::string& track_key);

// Whether `miss` still holds at `now` for a time-to-live of `ttl_seconds`. A check dated in the
// future (the clock was set back) holds no longer, so that it cannot hide a track for years.
bool fresh(const Miss& miss, double ttl_seconds, double now);

// Records `kind` (kNone or kInstrumental) for the key, checked now. Never throws.
void remember(const std::string& cache_dir, const std::string& db_path,
              const std::string& track_key, const char* kind);

// Stores the plain text and records kPlain in one transaction, so that a reader never finds the
// one without the other. Never throws.
void remember_plain(const std::string& cache_dir, const std::string& db_path,
                    const std::string& track_key, const std::string& plain_text);

// The stored plain text for the key, or "". Never creates anything and never throws.
std::string get_plain(const std::string& db_path, const std::string& track_key);

} // namespace tunelo::lyrics::misses
