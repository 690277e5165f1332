#include "core/lyrics/misses.hpp"

#include "core/base/directories.hpp"
#include "core/store/cache_table.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/store/write_gate.hpp"
#include "core/text/utf8_valid.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

namespace tunelo::lyrics::misses {
namespace {

constexpr const char* kCreateMisses = R"(CREATE TABLE IF NOT EXISTS lyrics_misses (
                track_key TEXT PRIMARY KEY,
                kind TEXT,
                checked_at REAL
            ))";
constexpr const char* kCreatePlain = R"(CREATE TABLE IF NOT EXISTS lyrics_plain (
                track_key TEXT PRIMARY KEY,
                plain_text TEXT,
                fetched_at TIMESTAMP
            ))";
// The time comes out as whole milliseconds and goes in as text with six decimals (the column's
// REAL affinity stores it as a number): both forms are read and written without the locale,
// which a host may have set to one with a decimal comma.
constexpr const char* kSelectMiss = "SELECT kind, CAST(round(checked_at * 1000) AS INTEGER) "
                                    "FROM lyrics_misses WHERE track_key = ?";
constexpr const char* kInsertMiss =
    "INSERT OR REPLACE INTO lyrics_misses (track_key, kind, checked_at) VALUES (?, ?, ?)";
constexpr const char* kSelectPlain = "SELECT plain_text FROM lyrics_plain WHERE track_key = ?";
constexpr const char* kInsertPlain =
    "INSERT OR REPLACE INTO lyrics_plain (track_key, plain_text, fetched_at) VALUES (?, ?, ?)";

std::string now_text() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(now.tv_sec),
                  now.tv_nsec / 1000);
    return text;
}

} // namespace

double unix_now() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void init_db(const std::string& cache_dir, const std::string& db_path) {
    base::make_dirs(cache_dir);
    store::sqlite::Connection db(db_path, store::sqlite::OpenMode::CreateIfMissing);
    db.execute(kCreateMisses);
    db.execute(kCreatePlain);
}

std::optional<Miss> get(const std::string& db_path, const std::string& track_key) {
    if (!base::path_exists(db_path)) return std::nullopt;
    try {
        store::sqlite::Connection db(db_path, store::sqlite::OpenMode::ExistingFile);
        auto row = db.first_row(kSelectMiss, {track_key});
        if (!row || !(*row)[0] || !(*row)[1]) return std::nullopt;
        char* end = nullptr;
        long long millis = std::strtoll((*row)[1]->c_str(), &end, 10);
        if (end == (*row)[1]->c_str() || *end) return std::nullopt; // not a time this store wrote
        return Miss{std::move(*(*row)[0]), static_cast<double>(millis) / 1000.0};
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool fresh(const Miss& miss, double ttl_seconds, double now) {
    double age = now - miss.checked_at;
    return age >= 0 && age < ttl_seconds;
}

void remember(const std::string& cache_dir, const std::string& db_path,
              const std::string& track_key, const char* kind) {
    try {
        std::lock_guard<std::mutex> one_writer(store::cache_write_gate());
        init_db(cache_dir, db_path);
        store::sqlite::Connection db(db_path, store::sqlite::OpenMode::CreateIfMissing);
        db.execute(kInsertMiss, {track_key, kind, now_text()});
    } catch (const std::exception&) {
    }
}

void remember_plain(const std::string& cache_dir, const std::string& db_path,
                    const std::string& track_key, const std::string& plain_text) {
    try {
        std::lock_guard<std::mutex> one_writer(store::cache_write_gate());
        init_db(cache_dir, db_path);
        store::sqlite::Connection db(db_path, store::sqlite::OpenMode::CreateIfMissing);
        // Closing the connection without COMMIT rolls back, so a failure stores neither row.
        db.execute("BEGIN IMMEDIATE");
        db.execute(kInsertPlain, {track_key, plain_text, store::cache::local_timestamp()});
        db.execute(kInsertMiss, {track_key, kPlain, now_text()});
        db.execute("COMMIT");
    } catch (const std::exception&) {
    }
}

std::string get_plain(const std::string& db_path, const std::string& track_key) {
    if (!base::path_exists(db_path)) return "";
    try {
        store::sqlite::Connection db(db_path, store::sqlite::OpenMode::ExistingFile);
        std::optional<std::string> text = db.first_text(kSelectPlain, {track_key});
        if (text && text::utf8::is_valid(*text)) return std::move(*text);
    } catch (const std::exception&) {
    }
    return "";
}

} // namespace tunelo::lyrics::misses
