// A cache table of the cache database, as both caching services keep one: created when missing,
// read by a lookup that never creates anything, written by a save that never fails to its
// caller. A table is described by its three statements; each service keeps its own. Paths are
// the os.fsencode() bytes of CACHE_DIR and DB_PATH, texts are UTF-8. Plain C++, no GIL needed:
// call it with the GIL released.
//
//     constexpr tunelo::store::cache::Table kNotes{
//         "CREATE TABLE IF NOT EXISTS notes (k TEXT PRIMARY KEY, v TEXT)",
//         "SELECT v FROM notes WHERE k = ?", "INSERT OR REPLACE INTO notes (k, v) VALUES (?, ?)",
//         1, tunelo::store::cache::Stamp::None};
//     tunelo::store::cache::save(kNotes, dir, db, {"key"}, "value");
//     std::string v = tunelo::store::cache::get(kNotes, db, {"key"});
#pragma once

#include "core/store/sqlite_db.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelo::store::cache {

// Whether a save also writes the time it happened, as the last parameter of the insert: as
// local_timestamp() writes it, or as unix_timestamp() does.
enum class Stamp { None, LocalTime, UnixSeconds };

struct Table {
    const char* create; // CREATE TABLE IF NOT EXISTS ...: no parameters
    const char* select; // the cached text: the key columns as parameters, in order
    const char* insert; // INSERT OR REPLACE ...: the key columns, the text, then the time if any
    size_t key_columns; // how many parameters the select takes
    Stamp stamp;
    const char* erase = nullptr; // DELETE ... WHERE: the key columns as parameters (for erase())
};

// The key's parts in the order of the select's parameters: a braced list, or a vector of views.
using Key = store::sqlite::Params;

// Creates the data directory (with parents), the database file and the table when missing.
// Throws FsError (core/base/directories.hpp) or store::sqlite::Error (core/store/sqlite_db.hpp).
void init(const Table& table, const std::string& cache_dir, const std::string& db_path);

// The row the select gives for the key (its columns, each null or text), or nullopt. Never
// creates anything and never throws, as get().
std::optional<std::vector<std::optional<std::string>>> get_row(const Table& table,
                                                               const std::string& db_path, Key key);

// The cached text for the key, or "" for a miss. Never creates anything and never throws: a
// missing file or table, a locked or damaged database, a value that is not non-empty UTF-8 text
// all count as a miss. The key must have `key_columns` parts (std::logic_error otherwise).
std::string get(const Table& table, const std::string& db_path, Key key);

// Stores or replaces the text for the key. Makes the directory, file and table again first if
// they were removed. Never throws (save for a key of the wrong size, as get): a failed save only
// means that the next request goes to the network again.
void save(const Table& table, const std::string& cache_dir, const std::string& db_path, Key key,
          std::string_view text);

// Removes the key's row (the table's `erase` statement), if the database and table exist. Never
// creates anything and never throws (save for a key of the wrong size, as get).
void erase(const Table& table, const std::string& db_path, Key key);

// Removes the key's row (the table's `erase` statement), if the database and table exist. Never
// creates anything and never throws (save for a key of the wrong size, as get).
void erase(const Table& table, const std::string& db_path, Key key);

// One row of save_all(): the key's parts in the order of the select's parameters, and the text.
struct Row {
    std::vector<std::string_view> key;
    std::string_view text;
};

// As save() for each row, in one transaction: many rows cost one commit, not one each (and one
// wait for the write lock). Never throws (save for a key of the wrong size); a failure stores
// none of them.
void save_all(const Table& table, const std::string& cache_dir, const std::string& db_path,
              const std::vector<Row>& rows);

// Rows of several tables in one transaction, so that a reader never finds one without the
// others; as save_all() otherwise.
struct TableRow {
    const Table* table;
    Row row;
};
void save_rows(const std::string& cache_dir, const std::string& db_path,
               const std::vector<TableRow>& rows);

// The current local wall-clock time as datetime.now().isoformat() writes it:
// YYYY-MM-DDTHH:MM:SS.ffffff, or YYYY-MM-DDTHH:MM:SS when the microseconds are exactly zero.
std::string local_timestamp();

// Seconds since the Unix epoch, immune to time zones and clock-hour changes: as a number, and as
// the text a save stores ("%lld.%06ld", written without the locale, which a host may have set
// to one with a decimal comma).
double unix_now();
std::string unix_timestamp();

} // namespace tunelo::store::cache
