/*
 * Reads and writes text rows in SQLite cache tables described by a Table: its statements, its
 * number of key columns and its stamp kind. Reads open only an existing file and turn any failure,
 * missing row or non-UTF-8 text into an empty string. Writes pass the module's cache write gate,
 * create the directory and table first, and swallow every exception, so a failed save is silent.
 * Keys are checked before each try block, so a wrong column count is the one error that reaches
 * the caller.
 */
#include "core/cache_table.hpp"

#include "core/cache_write_gate.hpp"
#include "core/fs_dirs.hpp"
#include "core/sqlite_db.hpp"
#include "core/utf8_valid.hpp"

#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tunelo::cache {
namespace {

// Called outside the try blocks, so this logic_error is never swallowed as a cache failure.
void check_key(const Table& table, Key key) {
    if (key.size() != table.key_columns)
        throw std::logic_error("a cache key of the wrong number of columns");
}

} // namespace

// Local time to the second, with a six-digit fraction only when the microseconds are not zero:
// tv_nsec 1500 gives micros 1 and ".000001", while tv_nsec 999 gives micros 0 and no fraction.
std::string local_timestamp() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    long micros = now.tv_nsec / 1000;
    char text[48];
    int n =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // The fraction is written at offset n, over the terminator the first snprintf left.
    if (micros != 0) std::snprintf(text + n, sizeof text - n, ".%06ld", micros);
    return text;
}

// Runs before every save, so a deleted file or table is made again on the next write.
void init(const Table& table, const std::string& cache_dir, const std::string& db_path) {
    make_dirs(cache_dir);
    sqlite::Connection db(db_path, sqlite::OpenMode::CreateIfMissing);
    db.execute(table.create);
}

// A stored empty text and a miss both come back as "", so callers cannot tell them apart.
std::string get(const Table& table, const std::string& db_path, Key key) {
    check_key(table, key);
    try {
        // ExistingFile: a missing file fails to open (a miss) and is never created.
        sqlite::Connection db(db_path, sqlite::OpenMode::ExistingFile);
        std::optional<std::string> text = db.first_text(table.select, key);
        if (text && utf8::is_valid(*text)) return std::move(*text);
    } catch (const std::exception&) {
    }
    return "";
}

void save(const Table& table, const std::string& cache_dir, const std::string& db_path, Key key,
          std::string_view text) {
    check_key(table, key);
    try {
        std::lock_guard<std::mutex> one_writer(cache_write_gate());
        init(table, cache_dir, db_path);
        sqlite::Connection db(db_path, sqlite::OpenMode::CreateIfMissing);
        // Parameters are bound in this order, the key columns, the text and then the stamp, which
        // the table's insert statement must follow.
        std::vector<std::string_view> params(key.begin(), key.end());
        params.push_back(text);
        std::string stamp;
        if (table.stamp == Stamp::LocalTime) {
            stamp = local_timestamp(); // taken once, after the connection is open
            params.push_back(stamp);
        }
        db.execute(table.insert, params);
    } catch (const std::exception&) {
    }
}

void erase(const Table& table, const std::string& db_path, Key key) {
    check_key(table, key);
    try {
        std::lock_guard<std::mutex> one_writer(cache_write_gate());
        sqlite::Connection db(db_path, sqlite::OpenMode::ExistingFile);
        db.execute(table.erase, key);
    } catch (const std::exception&) { // no file, no table: nothing to remove
    }
}

void save_all(const Table& table, const std::string& cache_dir, const std::string& db_path,
              const std::vector<Row>& rows) {
    for (const Row& row : rows)
        check_key(table, row.key);
    // Keys are checked first, so a bad key throws even in a batch that writes nothing; an empty
    // batch creates no directory or file.
    if (rows.empty()) return;
    try {
        std::lock_guard<std::mutex> one_writer(cache_write_gate());
        init(table, cache_dir, db_path);
        sqlite::Connection db(db_path, sqlite::OpenMode::CreateIfMissing);
        // IMMEDIATE: the write lock is waited for up front, not at the first insert.
        db.execute("BEGIN IMMEDIATE");
        // Every row of the batch gets the same stamp.
        const std::string stamp =
            table.stamp == Stamp::LocalTime ? local_timestamp() : std::string();
        for (const Row& row : rows) {
            std::vector<std::string_view> params(row.key);
            params.push_back(row.text);
            if (table.stamp == Stamp::LocalTime) params.push_back(stamp);
            db.execute(table.insert, params);
        }
        db.execute("COMMIT"); // a failure before this rolls back when the connection closes
    } catch (const std::exception&) {
    }
}

} // namespace tunelo::cache
