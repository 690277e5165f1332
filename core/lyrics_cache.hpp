// The lyrics cache store: raw LRC text per track key in the table lyrics_cache of the cache
// database. Paths are the os.fsencode() bytes of CACHE_DIR and DB_PATH, read by the caller when
// it needs them. Plain C++, no GIL needed: call it with the GIL released.
#pragma once

#include <string>

namespace tunelo::lyrics_cache {

// Creates the data directory (with parents), the database file and the table when missing.
// Throws FsError (core/fs_dirs.hpp) or sqlite::Error (core/sqlite_db.hpp).
void init_db(const std::string& cache_dir, const std::string& db_path);

// The cached LRC text for the key, or "" for a miss. Never creates anything and never throws:
// a missing file or table, a locked or damaged database, a value that is not UTF-8 text all
// count as a miss.
std::string get(const std::string& db_path, const std::string& track_key);

// Stores or replaces the row for the key, with the current local time in fetched_at. Makes the
// directory, file and table again first if they were removed. Never throws: a failed save only
// means the next request for the track goes to the network again.
void save(const std::string& cache_dir, const std::string& db_path, const std::string& track_key,
          const std::string& lrc_content);

// The current local wall-clock time as datetime.now().isoformat() writes it:
// YYYY-MM-DDTHH:MM:SS.ffffff, or YYYY-MM-DDTHH:MM:SS when the microseconds are exactly zero.
std::string local_timestamp();

} // namespace tunelo::lyrics_cache
