// The remembered misses and the plain-lyrics table: rows per key, freshness, the plain text and
// its miss written together, reads that create nothing, unusable files read as nothing.
#include "core/lyrics/misses.hpp"
#include "core/store/cache_table.hpp"

#include "core/store/sqlite_db.hpp"

#include "temp_dir.hpp"

#include <doctest/doctest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace misses = tunelo::lyrics::misses;

namespace {

struct Paths {
    TempDir root;
    std::string dir = root / "data";
    std::string db = dir + "/cache.db";
};

void sql(const std::string& db, const char* statement) {
    tunelo::store::sqlite::Connection c(db, tunelo::store::sqlite::OpenMode::ExistingFile);
    c.execute(statement);
}

} // namespace

TEST_CASE("a miss is remembered per key with its kind and time") {
    Paths p;
    CHECK_FALSE(misses::get(p.db, "k"));
    CHECK_FALSE(std::filesystem::exists(p.dir)); // a read creates nothing

    double before = tunelo::store::cache::unix_now();
    misses::remember(p.dir, p.db, "k", misses::kNone);
    double after = tunelo::store::cache::unix_now();
    auto miss = misses::get(p.db, "k");
    REQUIRE(miss);
    CHECK(miss->kind == "none");
    CHECK(miss->checked_at >= before - 0.001);
    CHECK(miss->checked_at <= after + 0.001);
    CHECK_FALSE(misses::get(p.db, "K"));

    misses::remember(p.dir, p.db, "k", misses::kInstrumental); // replaces
    CHECK(misses::get(p.db, "k")->kind == "instrumental");
    tunelo::store::sqlite::Connection c(p.db, tunelo::store::sqlite::OpenMode::ExistingFile);
    CHECK(*c.first_text("SELECT CAST(count(*) AS TEXT) FROM lyrics_misses", {}) == "1");
}

TEST_CASE("freshness") {
    misses::Miss miss{"none", 1000.0};
    CHECK(misses::fresh(miss, 60, 1000.0));
    CHECK(misses::fresh(miss, 60, 1059.9));
    CHECK_FALSE(misses::fresh(miss, 60, 1060.0));
    CHECK_FALSE(misses::fresh(miss, 0, 1000.0)); // a time-to-live of 0 remembers nothing
    CHECK_FALSE(misses::fresh(miss, 60, 999.0)); // checked "in the future": the clock moved
    CHECK_FALSE(misses::fresh(miss, -5, 1000.0));
}

TEST_CASE("plain lyrics are stored with their miss, and a text alone is no miss") {
    Paths p;
    CHECK(misses::get_plain(p.db, "k") == "");
    misses::remember_plain(p.dir, p.db, "k", "line one\nline two");
    CHECK(misses::get_plain(p.db, "k") == "line one\nline two");
    CHECK(misses::get(p.db, "k")->kind == "plain");

    // A failing insert (the plain table is made read-only by a trigger) stores neither row.
    sql(p.db, "CREATE TRIGGER no_plain BEFORE INSERT ON lyrics_plain "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    misses::remember_plain(p.dir, p.db, "j", "text");
    CHECK_FALSE(misses::get(p.db, "j"));
    CHECK(misses::get_plain(p.db, "j") == "");
}

TEST_CASE("unusable stores read as nothing remembered, and a removed directory is made again") {
    Paths p;
    std::filesystem::create_directories(p.dir);
    {
        std::ofstream(p.db) << std::string(200, 'x');
    } // not a database
    CHECK_FALSE(misses::get(p.db, "k"));
    CHECK(misses::get_plain(p.db, "k") == "");
    misses::remember(p.dir, p.db, "k", misses::kNone); // fails quietly
    CHECK_FALSE(misses::get(p.db, "k"));

    std::filesystem::remove_all(p.dir);
    misses::remember(p.dir, p.db, "k", misses::kNone);
    CHECK(misses::get(p.db, "k")->kind == "none");

    // A time this store did not write is no miss.
    sql(p.db, "UPDATE lyrics_misses SET checked_at = NULL");
    CHECK_FALSE(misses::get(p.db, "k"));
}
