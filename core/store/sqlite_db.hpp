// SQLite access for the cache stores: one connection per operation, a 5-second wait for a lock
// held by another writer, and values passed only as bound parameters. Plain C++, no GIL needed:
// call it with the GIL released.
//
//     store::sqlite::Connection db(path, store::sqlite::OpenMode::ExistingFile);
//     std::optional<std::string> text = db.first_text("SELECT v FROM t WHERE k = ?", {key});
#pragma once

#include "core/base/fork_fence.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tunelo::store::sqlite {

// A failed SQLite call: its result code and SQLite's message.
class Error : public std::runtime_error {
  public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; } // the primary result code (SQLITE_BUSY, ...)

  private:
    int code_;
};

enum class OpenMode {
    CreateIfMissing, // as Python's sqlite3.connect(): the file is made when absent
    ExistingFile,    // never creates a file: opening a missing one fails
};

// Text parameters, bound in order: a braced list, or a vector built at run time. Views only: the
// texts must outlive the call.
using Params = std::vector<std::string_view>;

// How long a statement waits for another connection's lock before it fails (Python's default).
constexpr int kBusyWaitMs = 5000;

class Connection {
  public:
    Connection(const std::string& path, OpenMode mode); // throws Error
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement with the text parameters bound in order; result rows are ignored.
    // In autocommit mode the statement is its own transaction: it is committed when it
    // succeeds and rolled back when it fails.
    void execute(const char* sql, Params params = {});

    // The first column of the first result row, when there is a row and that value is TEXT
    // (its bytes as stored). nullopt for no row, NULL or another type.
    std::optional<std::string> first_text(const char* sql, Params params);

    // Every column of the first result row as text (a number in SQLite's own text form), NULL
    // as nullopt. nullopt for no row.
    std::optional<std::vector<std::optional<std::string>>> first_row(const char* sql,
                                                                     Params params);

  private:
    // From before the open to after the close: at a fork no connection is open and SQLite is at
    // rest (core/base/fork_fence.hpp). A lock held by another writer is waited for inside it,
    // so a fork may wait up to kBusyWaitMs per statement.
    base::fork_fence::Inside inside_;
    sqlite3* db_ = nullptr;
};

} // namespace tunelo::store::sqlite
