// The two cache stores on one database file: misses that create nothing, saves that make the
// directory, file and table again, unusable files read as misses, concurrent writers.
#include "core/lyrics_cache.hpp"
#include "core/sqlite_db.hpp"
#include "core/translation_cache.hpp"

#include "temp_dir.hpp"

#include <doctest/doctest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// One store seen through the operations both share; the translation store always uses "de".
struct Store {
    const char* name;
    // Name of the table that rows_of counts; it matches the table each store writes, so a count of
    // 1 after two saves under one key shows the save replaced the row.
    const char* table;
    // Called only where the layout is unusable and it is expected to throw, unlike get and save,
    // which swallow such failures.
    std::function<void(const std::string&, const std::string&)> init;
    std::function<std::string(const std::string&, const std::string&)> get;
    std::function<void(const std::string&, const std::string&, const std::string&,
                       const std::string&)>
        save;
};

// Each test loops over both entries; the translation entry's lambdas fix the language so both
// stores fit the same two-argument get and four-argument save.
const Store kStores[] = {
    {"lyrics_cache", "lyrics_cache", tunelo::lyrics_cache::init_db,
     [](const std::string& db, const std::string& key) {
         return tunelo::lyrics_cache::get(db, key);
     },
     tunelo::lyrics_cache::save},
    {"translation_cache", "translation_cache", tunelo::translation_cache::init_db,
     [](const std::string& db, const std::string& key) {
         // The language must match the one fixed in save below, or every read of a saved key would
         // miss.
         return tunelo::translation_cache::get(db, key, "de");
     },
     [](const std::string& dir, const std::string& db, const std::string& key,
        const std::string& value) { tunelo::translation_cache::save(dir, db, key, "de", value); }},
};

// A data directory two levels below the test's own, as ~/.tunelo may be missing with parents.
struct Paths {
    TempDir root;
    // Built from root, which is declared first and so is constructed before dir and db are
    // initialised.
    std::string dir = root / "home/.tunelo";
    // Lies inside dir, so removing root / "home" takes away the file, its directory and that
    // directory's parent at once.
    std::string db = dir + "/cache.db";
};

// Opens with ExistingFile so counting never creates a file; count(*) always yields one row, so
// first_text's result is dereferenced without a check.
std::string rows_of(const std::string& db, const char* table) {
    tunelo::sqlite::Connection c(db, tunelo::sqlite::OpenMode::ExistingFile);
    return *c.first_text((std::string("SELECT CAST(count(*) AS TEXT) FROM ") + table).c_str(), {});
}

} // namespace

TEST_CASE("both stores: misses, saves, replacement and a removed data directory") {
    for (const Store& store : kStores) {
        CAPTURE(store.name);
        // A fresh Paths for each store, so neither store sees the other's directory or file.
        Paths p;
        // A read before anything exists is a miss that creates nothing.
        CHECK(store.get(p.db, "k") == "");
        // The miss made no parent directory either, not just no file.
        CHECK_FALSE(std::filesystem::exists(p.root / "home"));

        store.save(p.dir, p.db, "k", "value");
        CHECK(store.get(p.db, "k") == "value");
        CHECK(store.get(p.db, "K") == ""); // keys compare byte for byte
        store.save(p.dir, p.db, "k", "newer");
        CHECK(store.get(p.db, "k") == "newer");
        // Two saves under "k" leave one row: the save replaces and does not append.
        CHECK(rows_of(p.db, store.table) == "1");
        store.save(p.dir, p.db, "empty", "");
        CHECK(store.get(p.db, "empty") == "");      // an empty text reads as a miss
        store.save(p.dir, p.db, "bad", "\xFF\xFE"); // not text Python could decode
        CHECK(store.get(p.db, "bad") == "");

        // The data directory removed while running: reads miss, the next save makes it again.
        std::filesystem::remove_all(p.root / "home");
        // A read after the removal neither finds the old row nor brings the directory back.
        CHECK(store.get(p.db, "k") == "");
        CHECK_FALSE(std::filesystem::exists(p.dir));
        // One save makes both directory levels, the file and the table again.
        store.save(p.dir, p.db, "k", "again");
        CHECK(store.get(p.db, "k") == "again");
    }
}

TEST_CASE("both stores: a file they cannot use is a miss and a save to it is dropped") {
    // Each case lays out the data directory, then both stores meet the same layout.
    struct Case {
        const char* what;
        std::function<void(const Paths&)> prepare;
        // True where init throws for the layout; false where save can still succeed by creating
        // its own table in the file.
        bool init_fails;
    };
    const Case cases[] = {
        {"a database without the store's table",
         [](const Paths& p) {
             std::filesystem::create_directories(p.dir);
             // The temporary Connection is destroyed at the end of the statement, closing the file
             // before the store opens it.
             tunelo::sqlite::Connection(p.db, tunelo::sqlite::OpenMode::CreateIfMissing)
                 .execute("CREATE TABLE other (k TEXT)");
         },
         false},
        {"a file that is not a database",
         [](const Paths& p) {
             std::filesystem::create_directories(p.dir);
             // The temporary stream is flushed and closed at the end of the statement, so the text
             // is on disk before the store reads it.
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
            // The read runs before init, showing that a get on an unusable layout misses without
            // throwing.
            CHECK(store.get(p.db, "k") == "");
            if (c.init_fails) {
                CHECK_THROWS(store.init(p.dir, p.db));
                store.save(p.dir, p.db, "k", "v"); // dropped without a word
                CHECK(store.get(p.db, "k") == "");
            } else {
                store.save(p.dir, p.db, "k", "v"); // adds its own table beside the other
                CHECK(store.get(p.db, "k") == "v");
            }
        }
    }
}

TEST_CASE("the two stores share one file and keep to their own tables") {
    Paths p;
    tunelo::lyrics_cache::save(p.dir, p.db, "song|artist", "[00:01.00]la");
    // Same key text, other table: the lyrics row is not visible to the translation store.
    CHECK(tunelo::translation_cache::get(p.db, "song|artist", "de") == "");
    tunelo::translation_cache::save(p.dir, p.db, "la", "de", "das");
    CHECK(tunelo::lyrics_cache::get(p.db, "la") == "");
    CHECK(tunelo::lyrics_cache::get(p.db, "song|artist") == "[00:01.00]la");
}

TEST_CASE("a translation is looked up by text and language; one row per text") {
    Paths p;
    tunelo::translation_cache::save(p.dir, p.db, "hello", "de", "hallo");
    CHECK(tunelo::translation_cache::get(p.db, "hello", "de") == "hallo");
    CHECK(tunelo::translation_cache::get(p.db, "hello", "fr") == "");
    // The row for "hello" is keyed by the text alone, so saving "fr" overwrites the "de" row
    // instead of adding a second one.
    tunelo::translation_cache::save(p.dir, p.db, "hello", "fr", "bonjour");
    CHECK(tunelo::translation_cache::get(p.db, "hello", "fr") == "bonjour");
    CHECK(tunelo::translation_cache::get(p.db, "hello", "de") == "");
    CHECK(rows_of(p.db, "translation_cache") == "1");
}

TEST_CASE("fetched_at is local time in ISO form, the fraction only when not zero") {
    // 'd' stands for any decimal digit.
    auto has_shape = [](const std::string& text, std::string_view shape) {
        // Checking lengths first keeps shape[i] in range inside the loop.
        if (text.size() != shape.size()) return false;
        for (size_t i = 0; i < text.size(); ++i) {
            // isdigit must get a value representable as unsigned char, hence the cast for bytes
            // above 0x7F.
            bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                      : text[i] == shape[i];
            if (!ok) return false;
        }
        return true;
    };
    Paths p;
    tunelo::lyrics_cache::save(p.dir, p.db, "k", "v");
    tunelo::sqlite::Connection db(p.db, tunelo::sqlite::OpenMode::ExistingFile);
    // Both the stored column and the function itself are checked against the same shapes.
    const std::string stamps[] = {*db.first_text("SELECT fetched_at FROM lyrics_cache", {}),
                                  tunelo::lyrics_cache::local_timestamp()};
    for (const std::string& stamp : stamps) {
        CAPTURE(stamp);
        // Without a fraction the stamp is 19 characters; with one, index 19 is the dot and
        // substr(20) is the six digits after it, which must not all be zero.
        CHECK((has_shape(stamp, "dddd-dd-ddTdd:dd:dd") ||
               (has_shape(stamp, "dddd-dd-ddTdd:dd:dd.dddddd") && stamp.substr(20) != "000000")));
    }
}

TEST_CASE("concurrent savers of both stores all land their rows") {
    Paths p;
    // Only the lyrics table is made in advance; the translation table is created by whichever odd
    // thread saves first, so creation also runs concurrently.
    tunelo::lyrics_cache::init_db(p.dir, p.db);
    constexpr int kThreads = 16;
    constexpr int kSavesEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes; p is taken by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSavesEach; ++i) {
                // Keys are unique across threads, e.g. t = 3, i = 7 gives "3/7".
                std::string key = std::to_string(t) + "/" + std::to_string(i);
                // Even threads write lyrics and odd ones translations: 8 threads each, 80 rows per
                // table.
                if (t % 2 == 0)
                    tunelo::lyrics_cache::save(p.dir, p.db, key, "lrc " + key);
                else
                    tunelo::translation_cache::save(p.dir, p.db, key, "de", "text " + key);
            }
        });
    }
    // All threads must finish before any row is checked.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kSavesEach; ++i) {
            std::string key = std::to_string(t) + "/" + std::to_string(i);
            CAPTURE(key);
            if (t % 2 == 0)
                CHECK(tunelo::lyrics_cache::get(p.db, key) == "lrc " + key);
            else
                CHECK(tunelo::translation_cache::get(p.db, key, "de") == "text " + key);
        }
    }
}
