// The cache database read back (core/store/cache_table, core/lyrics/misses): a file that
// something else may have written or damaged. Input: a first byte, then either the file's bytes
// as they are (first byte odd) or the makings of a database (even): tables of the cache's names
// with columns of any declared type (or views of their names), and rows of any value types, texts
// not always UTF-8.
#include "check.hpp"

#include "core/lyrics/misses.hpp"
#include "core/store/cache_table.hpp"
#include "core/text/utf8_valid.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using tunelo::fuzz::check;
namespace cache = tunelo::store::cache;
namespace misses = tunelo::lyrics::misses;

// The shape of the services' own tables: a key, the text, and a time.
constexpr cache::Table kLyricsShape{
    "CREATE TABLE IF NOT EXISTS lyrics_cache (track_key TEXT PRIMARY KEY, lrc_content TEXT, "
    "fetched_at TIMESTAMP)",
    "SELECT lrc_content FROM lyrics_cache WHERE track_key = ?",
    "INSERT OR REPLACE INTO lyrics_cache (track_key, lrc_content, fetched_at) VALUES (?, ?, ?)", 1,
    cache::Stamp::LocalTime};

constexpr const char* kKeys[] = {"song|artist", "", "k"};

// A directory of this process's own for the file (fuzzers may run side by side).
const std::string& db_path() {
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string dir = std::string(base && *base ? base : "/tmp") + "/tunelo-fuzz-XXXXXX";
        if (!mkdtemp(dir.data())) std::abort();
        return dir + "/cache.db";
    }();
    return path;
}

void remove_files() {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        unlink((db_path() + suffix).c_str());
}

std::string file_bytes() {
    std::ifstream file(db_path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void bind_value(sqlite3_stmt* stmt, int index, FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        sqlite3_bind_null(stmt, index);
        break;
    case 1:
        sqlite3_bind_int64(stmt, index, in.ConsumeIntegral<int64_t>());
        break;
    case 2:
        sqlite3_bind_double(stmt, index, in.ConsumeFloatingPoint<double>());
        break;
    case 3: {
        const std::string blob = in.ConsumeRandomLengthString(64);
        sqlite3_bind_blob(stmt, index, blob.data(), static_cast<int>(blob.size()),
                          SQLITE_TRANSIENT);
        break;
    }
    default: { // text, UTF-8 or not, NUL bytes included
        const std::string text = in.ConsumeRandomLengthString(96);
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        break;
    }
    }
}

// One of the cache's tables, with column types drawn from the input, and a few rows.
void make_table(sqlite3* db, const char* name, const char* const columns[3],
                FuzzedDataProvider& in) {
    static const char* const kTypes[] = {"TEXT", "TEXT PRIMARY KEY", "REAL",   "INTEGER", "BLOB",
                                         "",     "TIMESTAMP",        "NUMERIC"};
    // Sometimes a view of rows it makes up, under the table's name and column names (endless
    // ones are in the ordinary tests: here they would take seconds a run).
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        const std::string view =
            std::string("CREATE VIEW ") + name +
            " AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT " +
            std::to_string(in.ConsumeIntegralInRange(0, 2000)) + ") SELECT CAST(x AS TEXT) AS " +
            columns[0] + ", x * 0.5 AS " + columns[1] + ", x AS " + columns[2] + " FROM n";
        sqlite3_exec(db, view.c_str(), nullptr, nullptr, nullptr);
        return;
    }
    std::string create = std::string("CREATE TABLE ") + name + " (";
    for (int i = 0; i < 3; ++i) {
        if (i) create += ", ";
        create += columns[i];
        create += ' ';
        create += kTypes[in.ConsumeIntegralInRange<size_t>(0, 7)];
    }
    create += ")";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return;
    const std::string insert = std::string("INSERT OR REPLACE INTO ") + name + " VALUES (?, ?, ?)";
    for (int rows = in.ConsumeIntegralInRange(0, 4); rows > 0; --rows) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return;
        if (in.ConsumeBool()) {
            const char* key = kKeys[in.ConsumeIntegralInRange<size_t>(0, 2)];
            sqlite3_bind_text(stmt, 1, key, -1, SQLITE_STATIC);
        } else {
            bind_value(stmt, 1, in);
        }
        bind_value(stmt, 2, in);
        bind_value(stmt, 3, in);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
    }
}

void make_database(FuzzedDataProvider& in) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path().c_str(), &db) != SQLITE_OK) std::abort();
    static const char* const kLyrics[] = {"track_key", "lrc_content", "fetched_at"};
    static const char* const kMisses[] = {"track_key", "kind", "checked_at"};
    static const char* const kPlain[] = {"track_key", "plain_text", "fetched_at"};
    if (in.ConsumeBool()) make_table(db, "lyrics_cache", kLyrics, in);
    if (in.ConsumeBool()) make_table(db, "lyrics_misses", kMisses, in);
    if (in.ConsumeBool()) make_table(db, "lyrics_plain", kPlain, in);
    sqlite3_close(db);
}

void check_reads() {
    const std::string before = file_bytes();
    const bool existed = access(db_path().c_str(), F_OK) == 0;
    for (const char* key : kKeys) {
        const std::string lrc = cache::get(kLyricsShape, db_path(), {key});
        check(tunelo::text::utf8::is_valid(lrc), "cached lyrics are UTF-8");
        if (std::optional<misses::Miss> miss = misses::get(db_path(), key)) {
            check(std::isfinite(miss->checked_at), "a remembered miss has a real time");
            misses::fresh(*miss, 7 * 86400.0, tunelo::store::cache::unix_now());
        }
        check(tunelo::text::utf8::is_valid(misses::get_plain(db_path(), key)),
              "remembered plain lyrics are UTF-8");
    }
    check(existed == (access(db_path().c_str(), F_OK) == 0), "reading creates no database");
    check(file_bytes() == before, "reading leaves the file as it was");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    remove_files();
    if (size > 0 && (data[0] & 1)) {
        std::ofstream(db_path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    } else if (size > 0) {
        FuzzedDataProvider in(data + 1, size - 1);
        make_database(in);
    }
    check_reads();
    return 0;
}
