#include "core/store/cache_table.hpp"

#include "core/base/directories.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/store/write_gate.hpp"
#include "core/text/utf8_valid.hpp"

#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tunelo::store::cache {
namespace {

void check_key(const Table& table, Key key) {
    if (key.size() != table.key_columns)
        throw std::logic_error("a cache key of the wrong number of columns");
}

} // namespace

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
    if (micros != 0) std::snprintf(text + n, sizeof text - n, ".%06ld", micros);
    return text;
}

void init(const Table& table, const std::string& cache_dir, const std::string& db_path) {
    base::make_dirs(cache_dir);
    store::sqlite::Connection db(db_path, store::sqlite::OpenMode::CreateIfMissing);
    db.execute(table.create);
}

double unix_now() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string unix_timestamp() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(now.tv_sec),
                  now.tv_nsec / 1000);
    return text;
}

namespace {

// `read(db)` on a connection to the database as it is: nullopt when the file or the table is
// missing, the database locked or damaged. Never creates anything and never throws.
template <typename Read>
auto read_existing(const std::string& db_path, Read&& read)
    -> decltype(read(std::declval<store::sqlite::Connection&>())) {
    try {
        // ExistingFile: a missing file fails to open (a miss) and is never created.
        store::sqlite::Connection db(db_path, store::sqlite::OpenMode::ExistingFile);
        return read(db);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<std::optional<std::string>>>
get_row(const Table& table, const std::string& db_path, Key key) {
    check_key(table, key);
    return read_existing(
        db_path, [&](store::sqlite::Connection& db) { return db.first_row(table.select, key); });
}

std::string get(const Table& table, const std::string& db_path, Key key) {
    check_key(table, key);
    std::optional<std::string> text = read_existing(
        db_path, [&](store::sqlite::Connection& db) { return db.first_text(table.select, key); });
    if (text && text::utf8::is_valid(*text)) return std::move(*text);
    return "";
}

void erase(const Table& table, const std::string& db_path, Key key) {
    check_key(table, key);
    try {
        std::lock_guard<std::mutex> one_writer(cache_write_gate());
        store::sqlite::Connection db(db_path, store::sqlite::OpenMode::ExistingFile);
        db.execute(table.erase, key);
    } catch (const std::exception&) { // no file, no table: nothing to remove
    }
}

void save_rows(const std::string& cache_dir, const std::string& db_path,
               const std::vector<TableRow>& rows) {
    for (const TableRow& each : rows)
        check_key(*each.table, each.row.key);
    if (rows.empty()) return;
    try {
        std::lock_guard<std::mutex> one_writer(cache_write_gate());
        base::make_dirs(cache_dir);
        store::sqlite::Connection db(db_path, store::sqlite::OpenMode::CreateIfMissing);
        const Table* created = nullptr;
        for (const TableRow& each : rows) // made again if they were removed
            if (each.table != created) db.execute((created = each.table)->create);
        // IMMEDIATE: the write lock is waited for up front, not at the first insert. A failure
        // before the COMMIT rolls back when the connection closes: no row is stored.
        db.execute("BEGIN IMMEDIATE");
        // Each kind of time taken once, after the connection is open.
        const std::string local = local_timestamp(), unix_seconds = unix_timestamp();
        for (const TableRow& each : rows) {
            std::vector<std::string_view> params(each.row.key);
            params.push_back(each.row.text);
            if (each.table->stamp == Stamp::LocalTime) params.push_back(local);
            if (each.table->stamp == Stamp::UnixSeconds) params.push_back(unix_seconds);
            db.execute(each.table->insert, params);
        }
        db.execute("COMMIT");
    } catch (const std::exception&) {
    }
}

void save_all(const Table& table, const std::string& cache_dir, const std::string& db_path,
              const std::vector<Row>& rows) {
    std::vector<TableRow> table_rows;
    table_rows.reserve(rows.size());
    for (const Row& row : rows)
        table_rows.push_back({&table, row});
    save_rows(cache_dir, db_path, table_rows);
}

void save(const Table& table, const std::string& cache_dir, const std::string& db_path, Key key,
          std::string_view text) {
    save_rows(cache_dir, db_path,
              {{&table, {std::vector<std::string_view>(key.begin(), key.end()), text}}});
}

} // namespace tunelo::store::cache
