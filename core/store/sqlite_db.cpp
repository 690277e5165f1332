#include "core/store/sqlite_db.hpp"

#include "core/base/worker_stop.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace tunelo::store::sqlite {
namespace {

[[noreturn]] void throw_error(sqlite3* db, int code) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw Error(code & 0xFF, message);
}

// How much work one statement may do, in steps of SQLite's virtual machine, checked every
// kStepsPerCheck steps. The cache's own statements take some hundreds; a database that something
// else wrote may hold a view or a trigger that never ends, and a statement reaching the limit
// fails (SQLITE_INTERRUPT) instead of holding its thread for good.
constexpr int kStepsPerCheck = 1000;
constexpr long kMaxChecks = 10'000; // ten million steps

int over_budget(void* checks_left) {
    return --*static_cast<long*>(checks_left) < 0;
}

struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// A prepared statement, finalized on every way out (a member, so a constructor that throws
// after the prepare finalizes it too: an unfinalized statement would keep the connection, and
// its file, open after the close), its work bounded.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql, Params params) : db_(db) {
        sqlite3_stmt* prepared = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &prepared, nullptr);
        stmt_.reset(prepared);
        if (rc != SQLITE_OK) throw_error(db, rc);
        int index = 1;
        for (std::string_view value : params) {
            rc = sqlite3_bind_text64(stmt_.get(), index++, value.data(), value.size(),
                                     SQLITE_STATIC, SQLITE_UTF8);
            if (rc != SQLITE_OK) throw_error(db, rc);
        }
        sqlite3_progress_handler(db, kStepsPerCheck, over_budget, &checks_left_);
    }
    ~Statement() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Steps once: true when a row is ready, false when the statement is done.
    bool step() {
        int rc = sqlite3_step(stmt_.get());
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw_error(db_, rc);
    }
    sqlite3_stmt* get() const { return stmt_.get(); }

  private:
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
    long checks_left_ = kMaxChecks;
};

// sqlite3_busy_timeout(kBusyWaitMs), with SQLite's own pauses between attempts, except that a
// worker asked to stop (the interpreter is exiting) gives up at once: the statement then fails
// with SQLITE_BUSY as after the full wait.
int wait_for_lock(void*, int attempts_so_far) {
    static constexpr int kPausesMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kPauses = sizeof kPausesMs / sizeof kPausesMs[0];
    int waited_ms = 0;
    for (int i = 0; i < std::min(attempts_so_far, kPauses); ++i)
        waited_ms += kPausesMs[i];
    if (attempts_so_far > kPauses)
        waited_ms += (attempts_so_far - kPauses) * kPausesMs[kPauses - 1];
    int pause_ms = kPausesMs[std::min(attempts_so_far, kPauses - 1)];
    pause_ms = std::min(pause_ms, kBusyWaitMs - waited_ms);
    if (pause_ms <= 0) return 0;
    for (int slept_ms = 0; slept_ms < pause_ms; slept_ms += 5) {
        if (base::worker_stop::requested()) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, pause_ms - slept_ms)));
    }
    return 1;
}

} // namespace

Connection::Connection(const std::string& path, OpenMode mode) {
    // Each connection stays on the thread that opened it, so SQLite's own mutexes are not needed.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::CreateIfMissing) flags |= SQLITE_OPEN_CREATE;
    if (path.find('\0') != std::string::npos)
        throw Error(SQLITE_CANTOPEN, "embedded null character in the database path");
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(std::exchange(db_, nullptr));
        throw Error(rc & 0xFF, message);
    }
    sqlite3_busy_handler(db_, wait_for_lock, nullptr);
}

Connection::~Connection() {
    sqlite3_close_v2(db_);
}

void Connection::execute(const char* sql, Params params) {
    Statement statement(db_, sql, params);
    while (statement.step()) {
    }
}

std::optional<std::string> Connection::first_text(const char* sql, Params params) {
    Statement statement(db_, sql, params);
    if (!statement.step()) return std::nullopt;
    sqlite3_stmt* stmt = statement.get();
    if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    int size = sqlite3_column_bytes(stmt, 0);
    if (!text) return std::string();
    return std::string(text, static_cast<size_t>(size));
}

std::optional<std::vector<std::optional<std::string>>> Connection::first_row(const char* sql,
                                                                             Params params) {
    Statement statement(db_, sql, params);
    if (!statement.step()) return std::nullopt;
    sqlite3_stmt* stmt = statement.get();
    std::vector<std::optional<std::string>> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        if (!text) {
            row.emplace_back();
            continue;
        }
        row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
    }
    return row;
}

} // namespace tunelo::store::sqlite
