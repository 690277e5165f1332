// Cache tables on one database file: misses that create nothing, saves that make the
// directory, file and table again, unusable files (an endless view too) read as misses,
// concurrent writers. Two tables
// shaped as the services' are: one key column with the time of each save, and a lookup by two
// columns whose insert replaces by the first alone.
#include "core/store/cache_table.hpp"
#include "core/store/sqlite_db.hpp"

#include "temp_dir.hpp"

#include <doctest/doctest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using tunelo::store::cache::Stamp;
using tunelo::store::cache::Table;

// The insert's three placeholders are the one key column, the text and the save time, which
// Stamp::LocalTime fills; the 1 is the key-column count that get and save enforce.
const Table kSongs{R"(CREATE TABLE IF NOT EXISTS songs (
                key TEXT PRIMARY KEY,
                text TEXT,
                saved_at TIMESTAMP
            ))",
                   "SELECT text FROM songs WHERE key = ?",
                   "INSERT OR REPLACE INTO songs (key, text, saved_at) VALUES (?, ?, ?)", 1,
                   Stamp::LocalTime};

// Two key columns for the lookup, but the primary key is word alone, so INSERT OR REPLACE replaces
// by word; Stamp::None means the third placeholder is the text itself.
const Table kWords{R"(CREATE TABLE IF NOT EXISTS words (
                word TEXT PRIMARY KEY,
                lang TEXT,
                meaning TEXT
            ))",
                   "SELECT meaning FROM words WHERE word = ? AND lang = ?",
                   "INSERT OR REPLACE INTO words (word, lang, meaning) VALUES (?, ?, ?)", 2,
                   Stamp::None};

// One table seen through a one-part key; the two-column table always uses "de".
struct Store {
    const char* name;
    std::function<std::string(const std::string&, const std::string&)> get;
    std::function<void(const std::string&, const std::string&, const std::string&,
                       const std::string&)>
        save;
    // Refers to the namespace-scope tables defined above in the same file, which are already
    // constructed when kStores is initialised.
    const Table& table;
};

const Store kStores[] = {
    {"songs",
     [](const std::string& db, const std::string& key) {
         // A one-element key to match kSongs's single key column.
         return tunelo::store::cache::get(kSongs, db, {key});
     },
     [](const std::string& dir, const std::string& db, const std::string& key,
        const std::string& text) { tunelo::store::cache::save(kSongs, dir, db, {key}, text); },
     kSongs},
    {"words",
     [](const std::string& db, const std::string& key) {
         // Two elements, word and language, as kWords's lookup takes two.
         return tunelo::store::cache::get(kWords, db, {key, "de"});
     },
     [](const std::string& dir, const std::string& db, const std::string& key,
        const std::string& text) {
         tunelo::store::cache::save(kWords, dir, db, {key, "de"}, text);
     },
     kWords},
};

// A data directory two levels below the test's own, as ~/.tunelo may be missing with parents.
struct Paths {
    TempDir root;
    std::string dir = root / "home/.tunelo";
    std::string db = dir + "/cache.db";
};

std::string rows_of(const std::string& db, const char* table) {
    tunelo::store::sqlite::Connection c(db, tunelo::store::sqlite::OpenMode::ExistingFile);
    return *c.first_text((std::string("SELECT CAST(count(*) AS TEXT) FROM ") + table).c_str(), {});
}

} // namespace

TEST_CASE("both tables: misses, saves, replacement and a removed data directory") {
    for (const Store& store : kStores) {
        CAPTURE(store.name);
        // A fresh Paths for each table, so neither sees the other's file.
        Paths p;
        // A read before anything exists is a miss that creates nothing.
        CHECK(store.get(p.db, "k") == "");
        // The miss made no parent directory either.
        CHECK_FALSE(std::filesystem::exists(p.root / "home"));

        store.save(p.dir, p.db, "k", "value");
        CHECK(store.get(p.db, "k") == "value");
        CHECK(store.get(p.db, "K") == ""); // keys compare byte for byte
        store.save(p.dir, p.db, "k", "newer");
        CHECK(store.get(p.db, "k") == "newer");
        // Counts the table named after the store, so name must equal the table's name; two saves
        // under "k" leave one row.
        CHECK(rows_of(p.db, store.name) == "1");
        store.save(p.dir, p.db, "empty", "");
        CHECK(store.get(p.db, "empty") == "");      // an empty text reads as a miss
        store.save(p.dir, p.db, "bad", "\xFF\xFE"); // not text Python could decode
        CHECK(store.get(p.db, "bad") == "");

        // The data directory removed while running: reads miss, the next save makes it again.
        std::filesystem::remove_all(p.root / "home");
        // The read after the removal does not bring the directory back.
        CHECK(store.get(p.db, "k") == "");
        CHECK_FALSE(std::filesystem::exists(p.dir));
        // One save makes both directory levels, the file and the table again.
        store.save(p.dir, p.db, "k", "again");
        CHECK(store.get(p.db, "k") == "again");
    }
}

TEST_CASE("both tables: a file they cannot use is a miss and a save to it is dropped") {
    // Each case lays out the data directory, then both tables meet the same layout.
    struct Case {
        const char* what;
        std::function<void(const Paths&)> prepare;
        // True where init throws for the layout; false where save can still create its own table
        // beside the other one.
        bool init_fails;
    };
    const Case cases[] = {
        {"a database without the store's table",
         [](const Paths& p) {
             std::filesystem::create_directories(p.dir);
             // The temporary Connection is destroyed at the end of the statement, closing the file
             // before the table opens it.
             tunelo::store::sqlite::Connection(p.db,
                                               tunelo::store::sqlite::OpenMode::CreateIfMissing)
                 .execute("CREATE TABLE other (k TEXT)");
         },
         false},
        {"a file that is not a database",
         [](const Paths& p) {
             std::filesystem::create_directories(p.dir);
             // The temporary stream closes at the end of the statement, so the text is on disk
             // first.
             std::ofstream(p.db) << "not a database, just some text that is long enough";
         },
         true},
        {"a data directory path that is a file",
         [](const Paths& p) {
             std::filesystem::create_directories(p.root / "home");
             // A regular file at dir's own path, so the directory cannot be made there.
             std::ofstream(p.dir) << "in the way";
         },
         true},
    };
    for (const Case& c : cases) {
        for (const Store& store : kStores) {
            CAPTURE(c.what);
            CAPTURE(store.name);
            Paths p;
            c.prepare(p);
            // Read before init, showing that get on an unusable layout misses without throwing.
            CHECK(store.get(p.db, "k") == "");
            if (c.init_fails) {
                // init throws for these layouts, while the get above and the save below do not.
                CHECK_THROWS(tunelo::store::cache::init(store.table, p.dir, p.db));
                store.save(p.dir, p.db, "k", "v"); // dropped without a word
                CHECK(store.get(p.db, "k") == "");
            } else {
                store.save(p.dir, p.db, "k", "v"); // adds its own table beside the other
                CHECK(store.get(p.db, "k") == "v");
            }
        }
    }
}

TEST_CASE("both tables: a view of the table's name that never ends is a miss") {
    // Written by something else: each view counts up for ever and never holds the key asked.
    Paths p;
    std::filesystem::create_directories(p.dir);
    tunelo::store::sqlite::Connection db(p.db, tunelo::store::sqlite::OpenMode::CreateIfMissing);
    // A recursive query with no stop condition: it counts 1, 2, 3 and on without end.
    const char* endless = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) ";
    // The view's columns carry the table's own names, so the table's select and insert statements
    // compile against it; the keys are "1", "2" and so on, never "k".
    db.execute((std::string("CREATE VIEW songs AS ") + endless +
                "SELECT CAST(x AS TEXT) AS key, 'v' AS text, NULL AS saved_at FROM n")
                   .c_str());
    db.execute((std::string("CREATE VIEW words AS ") + endless +
                "SELECT CAST(x AS TEXT) AS word, 'de' AS lang, 'v' AS meaning FROM n")
                   .c_str());
    for (const Store& store : kStores) {
        CAPTURE(store.name);
        // The lookup on the endless view must come back as a miss rather than keep reading.
        CHECK(store.get(p.db, "k") == "");
        store.save(p.dir, p.db, "k", "v"); // a view takes no rows: dropped without a word
        CHECK(store.get(p.db, "k") == "");
    }
}

TEST_CASE("two tables share one file and keep to their own rows") {
    Paths p;
    // The key text holds a separator and the value a bracketed prefix; both are stored as given.
    tunelo::store::cache::save(kSongs, p.dir, p.db, {"song|artist"}, "[00:01.00]la");
    // A one-table key read through the other table misses.
    CHECK(tunelo::store::cache::get(kWords, p.db, {"song|artist", "de"}) == "");
    tunelo::store::cache::save(kWords, p.dir, p.db, {"la", "de"}, "das");
    CHECK(tunelo::store::cache::get(kSongs, p.db, {"la"}) == "");
    CHECK(tunelo::store::cache::get(kSongs, p.db, {"song|artist"}) == "[00:01.00]la");
}

TEST_CASE("a two-column lookup matches both; the insert replaces by the primary key alone") {
    Paths p;
    tunelo::store::cache::save(kWords, p.dir, p.db, {"hello", "de"}, "hallo");
    CHECK(tunelo::store::cache::get(kWords, p.db, {"hello", "de"}) == "hallo");
    // Both key columns must match, so the same word in another language misses.
    CHECK(tunelo::store::cache::get(kWords, p.db, {"hello", "fr"}) == "");
    tunelo::store::cache::save(kWords, p.dir, p.db, {"hello", "fr"}, "bonjour");
    CHECK(tunelo::store::cache::get(kWords, p.db, {"hello", "fr"}) == "bonjour");
    // Saving "fr" replaced the "de" row, as the primary key is word alone.
    CHECK(tunelo::store::cache::get(kWords, p.db, {"hello", "de"}) == "");
    CHECK(rows_of(p.db, "words") == "1");
}

TEST_CASE("a key of the wrong number of columns is a programming error") {
    Paths p;
    // kWords takes two key columns, so a one-element key is rejected.
    CHECK_THROWS_AS(tunelo::store::cache::get(kWords, p.db, {"hello"}), std::logic_error);
    CHECK_THROWS_AS(tunelo::store::cache::save(kSongs, p.dir, p.db, {"a", "b"}, "x"),
                    std::logic_error);
    // The wrong key count was caught before any directory or file was made.
    CHECK_FALSE(std::filesystem::exists(p.dir));
}

TEST_CASE("save_all: every row in one transaction, or none when one of them fails") {
    // A table that refuses one text, so that the last row's insert fails after the others ran.
    const Table kChecked{"CREATE TABLE IF NOT EXISTS checked (k TEXT PRIMARY KEY, "
                         "v TEXT CHECK (v <> 'refused'), saved_at TIMESTAMP)",
                         "SELECT v FROM checked WHERE k = ?",
                         "INSERT OR REPLACE INTO checked (k, v, saved_at) VALUES (?, ?, ?)", 1,
                         Stamp::LocalTime};
    Paths p;
    // Each element pairs a key, as a list of columns, with its text.
    tunelo::store::cache::save_all(kChecked, p.dir, p.db, {{{"a"}, "1"}, {{"b"}, "2"}});
    CHECK(tunelo::store::cache::get(kChecked, p.db, {"a"}) == "1");
    CHECK(tunelo::store::cache::get(kChecked, p.db, {"b"}) == "2");
    CHECK(rows_of(p.db, "checked") == "2");

    // "one" replaces a's "1" first, then "refused" breaks the constraint; the rollback restores
    // "1" and no row for "c" exists, so the count stays 2.
    tunelo::store::cache::save_all(kChecked, p.dir, p.db, {{{"a"}, "one"}, {{"c"}, "refused"}});
    CHECK(tunelo::store::cache::get(kChecked, p.db, {"a"}) ==
          "1"); // rolled back with the failed row
    CHECK(rows_of(p.db, "checked") == "2");

    Paths fresh;
    // A one-column key against the two-column table throws before any directory is made.
    CHECK_THROWS_AS(tunelo::store::cache::save_all(kWords, fresh.dir, fresh.db, {{{"hello"}, "x"}}),
                    std::logic_error);
    CHECK_FALSE(std::filesystem::exists(fresh.dir));
}

TEST_CASE("the time of a save is local time in ISO form, the fraction only when not zero") {
    // 'd' stands for any decimal digit.
    auto has_shape = [](const std::string& text, std::string_view shape) {
        // Checking lengths first keeps shape[i] in range inside the loop.
        if (text.size() != shape.size()) return false;
        for (size_t i = 0; i < text.size(); ++i) {
            // isdigit must get a value representable as unsigned char, hence the cast.
            bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                      : text[i] == shape[i];
            if (!ok) return false;
        }
        return true;
    };
    Paths p;
    tunelo::store::cache::save(kSongs, p.dir, p.db, {"k"}, "v");
    tunelo::store::sqlite::Connection db(p.db, tunelo::store::sqlite::OpenMode::ExistingFile);
    const std::string stamps[] = {*db.first_text("SELECT saved_at FROM songs", {}),
                                  tunelo::store::cache::local_timestamp()};
    for (const std::string& stamp : stamps) {
        CAPTURE(stamp);
        // 19 characters without a fraction; with one, index 19 is the dot and substr(20) is the
        // six digits, which must not all be zero.
        CHECK((has_shape(stamp, "dddd-dd-ddTdd:dd:dd") ||
               (has_shape(stamp, "dddd-dd-ddTdd:dd:dd.dddddd") && stamp.substr(20) != "000000")));
    }
}

TEST_CASE("concurrent savers of both tables all land their rows") {
    Paths p;
    // Only the songs table exists in advance; the words table is created by whichever odd thread
    // saves first.
    tunelo::store::cache::init(kSongs, p.dir, p.db);
    constexpr int kThreads = 16;
    constexpr int kSavesEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes; p is taken by reference and
        // outlives the joined threads.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSavesEach; ++i) {
                std::string key = std::to_string(t) + "/" + std::to_string(i);
                // Even threads write songs, odd ones words: 8 threads each, 80 rows per table.
                if (t % 2 == 0)
                    tunelo::store::cache::save(kSongs, p.dir, p.db, {key}, "lrc " + key);
                else
                    tunelo::store::cache::save(kWords, p.dir, p.db, {key, "de"}, "text " + key);
            }
        });
    }
    // All threads must finish before any row is checked.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kSavesEach; ++i) {
            // Rebuilds each thread's keys, e.g. t = 3, i = 7 gives "3/7", and reads each from the
            // table its thread wrote.
            std::string key = std::to_string(t) + "/" + std::to_string(i);
            CAPTURE(key);
            if (t % 2 == 0)
                CHECK(tunelo::store::cache::get(kSongs, p.db, {key}) == "lrc " + key);
            else
                CHECK(tunelo::store::cache::get(kWords, p.db, {key, "de"}) == "text " + key);
        }
    }
}
