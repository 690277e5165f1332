/*
 * Caches raw LRC text per track key in the lyrics_cache table. save takes the shared cache write
 * mutex, recreates directory, file and table through init_db, then replaces the row with a
 * local_timestamp stamp. get opens only a file that already exists and turns every failure or
 * non-UTF-8 value into "". Each call opens its own sqlite::Connection.
 */
#include "core/lyrics_cache.hpp"

#include "core/cache_write_gate.hpp"
#include "core/fs_dirs.hpp"
#include "core/sqlite_db.hpp"
#include "core/utf8_valid.hpp"

#include <cstdio>
#include <ctime>
#include <exception>

namespace tunelo::lyrics_cache {
namespace {

// Laid out over several lines, as the table's schema text keeps it.
constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS lyrics_cache (
                track_key TEXT PRIMARY KEY,
                lrc_content TEXT,
                fetched_at TIMESTAMP
            ))";
constexpr const char* kSelect = "SELECT lrc_content FROM lyrics_cache WHERE track_key = ?";
constexpr const char* kInsert =
    "INSERT OR REPLACE INTO lyrics_cache (track_key, lrc_content, fetched_at) VALUES (?, ?, ?)";

} // namespace

std::string local_timestamp() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    // Nanoseconds cut to microseconds: tv_nsec 123456789 gives 123456 and the suffix ".123456".
    long micros = now.tv_nsec / 1000;
    char text[48];
    int n =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // A zero microsecond part is left out, as isoformat does, giving just YYYY-MM-DDTHH:MM:SS.
    if (micros != 0) std::snprintf(text + n, sizeof text - n, ".%06ld", micros);
    return text;
}

void init_db(const std::string& cache_dir, const std::string& db_path) {
    make_dirs(cache_dir);
    sqlite::Connection db(db_path, sqlite::OpenMode::CreateIfMissing);
    db.execute(kCreateTable);
}

std::string get(const std::string& db_path, const std::string& track_key) {
    // A missing file is a miss without any open being tried.
    if (!path_exists(db_path)) return "";
    try {
        // ExistingFile: should the file vanish after the check, nothing is created either.
        sqlite::Connection db(db_path, sqlite::OpenMode::ExistingFile);
        std::optional<std::string> text = db.first_text(kSelect, {track_key});
        // Text that is not valid UTF-8 counts as a miss, the same as no row.
        if (text && utf8::is_valid(*text)) return std::move(*text);
    } catch (const std::exception&) {
    }
    return "";
}

void save(const std::string& cache_dir, const std::string& db_path, const std::string& track_key,
          const std::string& lrc_content) {
    try {
        // Held across recreating the table and inserting, so savers in this process go one at a
        // time.
        std::lock_guard<std::mutex> one_writer(cache_write_gate());
        init_db(cache_dir, db_path);
        // A fresh connection after init_db's own, opened once the table is sure to exist.
        sqlite::Connection db(db_path, sqlite::OpenMode::CreateIfMissing);
        db.execute(kInsert, {track_key, lrc_content, local_timestamp()});
    } catch (const std::exception&) {
    }
}

} // namespace tunelo::lyrics_cache
