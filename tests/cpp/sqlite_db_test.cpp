// SQLite access: bound parameters, what first_text answers, opening modes, errors and the wait
// for another connection's lock.
#include "core/store/sqlite_db.hpp"

#include "temp_dir.hpp"

#include <doctest/doctest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>

using tunelo::store::sqlite::Connection;
using tunelo::store::sqlite::OpenMode;

// Every insert uses the same key, so INSERT OR REPLACE keeps one row, and each value must come
// back byte for byte. That includes a 3-byte value with an embedded NUL and an empty string.
TEST_CASE("create, insert and select with bound parameters") {
    TempDir dir;
    Connection db(dir / "t.db", OpenMode::CreateIfMissing);
    db.execute("CREATE TABLE t (k TEXT PRIMARY KEY, v)");

    // Values are bound, never spliced: quotes, SQL and NUL bytes come back as given.
    const std::string values[] = {"plain", "O'Brien'); DROP TABLE t; --", std::string("a\0b", 3),
                                  "caf\xC3\xA9", ""};
    for (const std::string& value : values) {
        CAPTURE(value);
        db.execute("INSERT OR REPLACE INTO t (k, v) VALUES (?, ?)", {"key", value});
        CHECK(db.first_text("SELECT v FROM t WHERE k = ?", {"key"}) == value);
    }
    // No matching row gives nullopt.
    CHECK(db.first_text("SELECT v FROM t WHERE k = ?", {"other"}) == std::nullopt);
    // A row exists, but count(*) is an integer, and first_text answers only for TEXT.
    CHECK(db.first_text("SELECT count(*) FROM t WHERE k = ?", {"key"}) == std::nullopt);
}

TEST_CASE("first_text answers only for TEXT") {
    TempDir dir;
    Connection db(dir / "t.db", OpenMode::CreateIfMissing);
    struct Case {
        const char* value_sql;
        std::optional<std::string> expected;
    };
    // Only TEXT values answer, including the empty string; NULL, integer, real and BLOB values all
    // read as nullopt.
    const Case cases[] = {
        {"'words'", "words"},   {"''", ""},
        {"NULL", std::nullopt}, {"42", std::nullopt},
        {"4.5", std::nullopt},  {"x'414243'", std::nullopt}, // a BLOB
    };
    for (const Case& c : cases) {
        CAPTURE(c.value_sql);
        // A SELECT without FROM yields a single row holding the value.
        CHECK(db.first_text((std::string("SELECT ") + c.value_sql).c_str(), {}) == c.expected);
    }
}

TEST_CASE("opening modes") {
    TempDir dir;
    // The open must fail with SQLITE_CANTOPEN and leave no file behind.
    SUBCASE("an existing-file open never creates the file") {
        try {
            Connection db(dir / "missing.db", OpenMode::ExistingFile);
            FAIL("opened a missing file");
        } catch (const tunelo::store::sqlite::Error& e) {
            CHECK(e.code() == SQLITE_CANTOPEN);
        }
        CHECK_FALSE(std::filesystem::exists(dir / "missing.db"));
    }
    SUBCASE("an existing file opens in both modes") {
        {
            // The temporary connection is closed at the end of this block, before the file is
            // reopened in ExistingFile mode.
            Connection(dir / "t.db", OpenMode::CreateIfMissing).execute("CREATE TABLE t (v)");
        }
        Connection db(dir / "t.db", OpenMode::ExistingFile);
        db.execute("INSERT INTO t VALUES (?)", {"x"});
        CHECK(db.first_text("SELECT v FROM t", {}) == "x");
    }
    SUBCASE("paths that cannot be opened") {
        // A path whose parent directories do not exist, and a 6-byte path with an embedded NUL,
        // must both throw even in CreateIfMissing mode.
        const std::string paths[] = {dir / "no/such/dir/t.db", std::string("a\0b.db", 6)};
        for (const std::string& path : paths) {
            CAPTURE(path);
            CHECK_THROWS_AS(Connection(path, OpenMode::CreateIfMissing),
                            tunelo::store::sqlite::Error);
        }
    }
}

// The last statement is a two-row insert. The violation on 'a' must also undo 'b', which leaves
// only the original 'a' for the final check.
TEST_CASE("a failing statement throws with its primary result code and changes nothing") {
    TempDir dir;
    Connection db(dir / "t.db", OpenMode::CreateIfMissing);
    db.execute("CREATE TABLE t (k TEXT PRIMARY KEY NOT NULL)");
    db.execute("INSERT INTO t VALUES (?)", {"a"});
    struct Case {
        const char* sql;
        int code;
    };
    const Case cases[] = {
        {"INSERT INTO missing VALUES (1)", SQLITE_ERROR},
        {"NOT SQL AT ALL", SQLITE_ERROR},
        {"INSERT INTO t VALUES ('a')", SQLITE_CONSTRAINT},
        {"INSERT INTO t VALUES ('b'), ('a')", SQLITE_CONSTRAINT}, // the 'b' is rolled back
    };
    for (const Case& c : cases) {
        CAPTURE(c.sql);
        try {
            db.execute(c.sql);
            FAIL("no error");
        } catch (const tunelo::store::sqlite::Error& e) {
            // A constraint failure reports the primary code SQLITE_CONSTRAINT, and every error
            // carries a non-empty message.
            CHECK(e.code() == c.code);
            CHECK(std::string(e.what()) != "");
        }
    }
    CHECK(db.first_text("SELECT group_concat(k) FROM t", {}) == "a");
}

namespace {

// How many of this process's descriptors are open on `path`.
int descriptors_open_on(const std::filesystem::path& path) {
    // Compares device and inode numbers, so descriptors opened under another name for the same
    // file are also counted. A path that does not exist counts as 0.
    struct stat file{};
    if (::stat(path.c_str(), &file) != 0) return 0;
    int count = 0;
    // Only descriptors 0 to 1023 are examined; fstat fails on closed ones, and those are skipped.
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat open{};
        if (::fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
            ++count;
    }
    return count;
}

} // namespace

TEST_CASE("a parameter that cannot be bound throws, and the file is closed with the connection") {
    TempDir dir;
    {
        Connection db(dir / "t.db", OpenMode::CreateIfMissing);
        db.execute("CREATE TABLE t (k TEXT)");
        CHECK(descriptors_open_on(dir / "t.db") == 1);
        try {
            // The statement has one placeholder but two values are given, so binding fails with
            // SQLITE_RANGE before anything is inserted.
            db.execute("INSERT INTO t VALUES (?)", {"a", "one too many"});
            FAIL("no error");
        } catch (const tunelo::store::sqlite::Error& e) {
            CHECK(e.code() == SQLITE_RANGE);
        }
        // Appending '' turns the integer count into TEXT, so first_text answers "0".
        CHECK(db.first_text("SELECT count(*) || '' FROM t", {}) == "0");
    }
    // Once the connection's scope ends, no descriptor remains open on the file.
    CHECK(descriptors_open_on(dir / "t.db") == 0);
}

TEST_CASE("a writer waits for another connection's lock instead of failing at once") {
    TempDir dir;
    const std::string path = dir / "t.db";
    {
        Connection(path, OpenMode::CreateIfMissing).execute("CREATE TABLE t (v)");
    }

    // The promise makes sure the holder already has its exclusive lock before the main thread
    // tries to write.
    std::promise<void> locked;
    const auto hold = std::chrono::milliseconds(300);
    // Each connection stays on the thread that opened it.
    std::thread holder([&] {
        Connection db(path, OpenMode::ExistingFile);
        db.execute("BEGIN EXCLUSIVE");
        locked.set_value();
        std::this_thread::sleep_for(hold);
        db.execute("INSERT INTO t VALUES ('first')");
        db.execute("COMMIT");
    });
    // Past this point the holder has the exclusive lock for about 300 ms, so the insert below can
    // succeed only by waiting for that lock to be released.
    locked.get_future().wait();
    Connection db(path, OpenMode::ExistingFile);
    CHECK_NOTHROW(db.execute("INSERT INTO t VALUES ('second')")); // SQLITE_BUSY without a wait
    holder.join();

    // Written after the holder's row: it waited for the lock rather than slipping past it.
    CHECK(db.first_text("SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY rowid)", {}) ==
          "first,second");
}
