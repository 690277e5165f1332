// The detailed lookup with a scripted service: the kinds of answer, the order of the lookups,
// what is remembered (only after definite answers) and read back within its time-to-live; and
// the reading of LRCLIB's answers and of one request's outcome.
#include "core/lyrics/lookups.hpp"
#include "core/lyrics/lrclib_answer.hpp"
#include "core/lyrics/lrclib_client.hpp"
#include "core/lyrics/misses.hpp"
#include "core/store/cache_table.hpp"
#include "core/store/sqlite_db.hpp"

#include "local_http_server.hpp"
#include "temp_dir.hpp"

#include <doctest/doctest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace detailed = tunelo::lyrics;
namespace lrclib = tunelo::lyrics::lrclib;
namespace web = tunelo::net;
using Status = lrclib::Reply::Status;

namespace {

// The service as a table: the path and query (without the base URL) to a reply; anything not
// in it is a 404. Records every URL asked for.
struct Service {
    std::map<std::string, lrclib::Reply> replies;
    // Every target is recorded in the order it was asked for, before the failing check, so failed
    // lookups are counted too.
    std::vector<std::string> asked;
    // When set, every fetch answers Failed with an empty answer, whatever the table holds.
    bool failing = false;

    // The returned closure captures this, so it records into this Service and reads its current
    // table and failing flag on every call.
    lrclib::Fetch fetch() {
        return [this](const std::string& url) {
            std::string target = url.substr(std::string("http://x/api").size());
            asked.push_back(target);
            if (failing) return lrclib::Reply{Status::Failed, {}};
            auto it = replies.find(target);
            return it == replies.end() ? lrclib::Reply{Status::NotFound, {}} : it->second;
        };
    }
};

// Parses the JSON, stops the test case at once if it is not valid JSON, and reads an Answer from
// its root.
lrclib::Answer read(std::string json) {
    tunelo::net::json::Document document = tunelo::net::json::Document::parse(std::move(json));
    REQUIRE(document.status() == tunelo::net::json::Status::Valid);
    return lrclib::read_answer(document.root());
}

// A reply with Status::Answer around the parsed body, as a successful request would carry it.
lrclib::Reply answer(std::string json) {
    return {Status::Answer, read(std::move(json))};
}

// The three lookups in the order find makes them: exact with the album, then without the album,
// then search, which sends neither album nor duration.
const std::string kExact = "/get?track_name=Song&artist_name=Artist&album_name=Album&duration=200";
const std::string kNoAlbum = "/get?track_name=Song&artist_name=Artist&duration=200";
const std::string kSearch = "/search?track_name=Song&artist_name=Artist";

detailed::Track track(std::string title = "Song") {
    return {"http://x/api", std::move(title), "Artist", "Album", "200", 200.4, "song|artist"};
}

// Three time-to-lives in seconds: 604800, 2592000 and 604800. One test passes {0, 0, 0} instead,
// so that every remembered answer reads as stale.
constexpr detailed::MissTtl kTtl{7 * 86400.0, 30 * 86400.0, 7 * 86400.0};

// The synced-lyrics table as the lyrics service defines it.
const tunelo::store::cache::Table kSynced{
    "CREATE TABLE IF NOT EXISTS lyrics_cache (track_key TEXT PRIMARY KEY, lrc_content TEXT, "
    "fetched_at TIMESTAMP)",
    "SELECT lrc_content FROM lyrics_cache WHERE track_key = ?",
    "INSERT OR REPLACE INTO lyrics_cache (track_key, lrc_content, fetched_at) VALUES (?, ?, ?)", 1,
    tunelo::store::cache::Stamp::LocalTime};

// The store's get and save callbacks send synced lyrics to kSynced in this temporary directory's
// cache.db. They reach the paths through this, so they use the Db that built them.
struct Db {
    TempDir root;
    detailed::Store store{root / "data", root / "data/cache.db",
                          [this](const std::string& key) {
                              return tunelo::store::cache::get(kSynced, store.db_path, {key});
                          },
                          [this](const std::string& key, const std::string& lrc) {
                              tunelo::store::cache::save(kSynced, store.cache_dir, store.db_path,
                                                         {key}, lrc);
                          }};
    // Answers a table's row count as text, or "no table" when the file cannot be opened
    // (ExistingFile creates nothing) or the table does not exist, since both throw sqlite::Error.
    std::string rows(const char* table) const {
        // The CAST is needed because first_text answers only for TEXT values; a bare count(*)
        // would read as nullopt.
        std::string sql = std::string("SELECT CAST(count(*) AS TEXT) FROM ") + table;
        try {
            tunelo::store::sqlite::Connection c(store.db_path,
                                                tunelo::store::sqlite::OpenMode::ExistingFile);
            return *c.first_text(sql.c_str(), {});
        } catch (const tunelo::store::sqlite::Error&) {
            return "no table";
        }
    }
};

} // namespace

TEST_CASE("kinds of answer and the lookup that gave them") {
    struct Case {
        const char* what;
        std::map<std::string, lrclib::Reply> replies;
        detailed::Kind kind;
        const char* text;
        const char* source;
        size_t requests;
    };
    // Request counts: 1 when exact gives synced lyrics or instrumental, since both end the
    // lookups; 2 when no_album finds synced lyrics; otherwise all 3. Plain lyrics from exact are
    // kept over the search's plain lyrics, and when every lookup returns only false values the
    // result is None, not Failed.
    const Case cases[] = {
        {"synced by the exact lookup",
         {{kExact, answer(R"({"syncedLyrics": "[00:01.00]a", "plainLyrics": "a"})")}},
         detailed::Kind::Synced,
         "[00:01.00]a",
         "exact",
         1},
        {"instrumental ends the lookups",
         {{kExact, answer(R"({"id": 1, "instrumental": true, "syncedLyrics": null})")}},
         detailed::Kind::Instrumental,
         "",
         "exact",
         1},
        {"plain only: every lookup looks for synced lyrics first",
         {{kExact, answer(R"({"plainLyrics": "words", "syncedLyrics": null})")},
          {kSearch, answer(R"([{"plainLyrics": "other words"}])")}},
         detailed::Kind::Plain,
         "words",
         "exact",
         3},
        {"synced found later beats plain found earlier",
         {{kExact, answer(R"({"plainLyrics": "words"})")},
          {kNoAlbum, answer(R"({"syncedLyrics": "[00:02.00]b"})")}},
         detailed::Kind::Synced,
         "[00:02.00]b",
         "no_album",
         2},
        {"the search's plain result when nothing else had any",
         {{kSearch, answer(R"([{"trackName": "Song", "plainLyrics": "found"}])")}},
         detailed::Kind::Plain,
         "found",
         "search",
         3},
        {"the search's instrumental result",
         {{kSearch, answer(R"([{"trackName": "Song", "instrumental": true}])")}},
         detailed::Kind::Instrumental,
         "",
         "search",
         3},
        {"the search's synced result nearest in length",
         {{kSearch,
           answer(R"([{"trackName": "Song", "duration": 223, "syncedLyrics": "[00:01.00]edit"},
                              {"trackName": "Song", "duration": 201, "syncedLyrics": "[00:01.00]album"}])")}},
         detailed::Kind::Synced,
         "[00:01.00]album",
         "search",
         3},
        {"nothing anywhere", {}, detailed::Kind::None, "", "", 3},
        {"an empty object and false values are no lyrics",
         {{kExact, answer(R"({})")},
          {kNoAlbum, answer(R"({"syncedLyrics": 0, "plainLyrics": [], "instrumental": "yes"})")},
          {kSearch, answer(R"([{"syncedLyrics": false}])")}},
         detailed::Kind::None,
         "",
         "",
         3},
        {"lyrics of the wrong shape fail their lookup",
         {{kExact, answer(R"({"syncedLyrics": 5})")},
          {kNoAlbum, answer(R"({"plainLyrics": ["x"]})")},
          {kSearch, answer(R"([{"syncedLyrics": "[00:01.00]a"}, "not an object"])")}},
         detailed::Kind::Failed,
         "",
         "",
         3},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        Service service{c.replies};
        // With a null store nothing is read from or written to any cache, so every outcome comes
        // from the service.
        detailed::Outcome outcome = detailed::find(track(), nullptr, kTtl, service.fetch());
        // Compared through kind_name, so a mismatch prints readable names rather than enum values.
        CHECK(detailed::kind_name(outcome.kind) == std::string(detailed::kind_name(c.kind)));
        CHECK(outcome.text == c.text);
        CHECK(std::string(outcome.source) == c.source);
        CHECK(service.asked.size() == c.requests);
    }
}

TEST_CASE("the lookup order, with the cleaned title") {
    Service service;
    // The first request carries the title as given, with spaces sent as '+'; then exact, no_album
    // and search run with the cleaned title "Song", which makes four requests.
    detailed::find(track("Song - Remastered 2011"), nullptr, kTtl, service.fetch());
    CHECK(service.asked == std::vector<std::string>{
                               "/get?track_name=Song+-+Remastered+2011&artist_name=Artist&album_"
                               "name=Album&duration=200",
                               kExact, kNoAlbum, kSearch});
}

TEST_CASE("no lookup LRCLIB must refuse: a length it does not take goes straight to search") {
    // Lengths of 0, -1, 0.5 and 3600.5 all skip both /get lookups, leaving the search as the only
    // request.
    for (double duration : {0.0, -1.0, 0.5, 3600.5}) {
        CAPTURE(duration);
        Service service;
        detailed::Track t = track();
        t.duration = duration;
        detailed::find(t, nullptr, kTtl, service.fetch());
        CHECK(service.asked == std::vector<std::string>{kSearch});
    }
    // Without an album the exact lookup already is the one without it.
    Service service;
    detailed::Track t = track();
    // With an empty album the exact lookup sends "album_name=" and no separate no_album lookup
    // follows, so there are two requests.
    t.album = "";
    detailed::find(t, nullptr, kTtl, service.fetch());
    CHECK(service.asked ==
          std::vector<std::string>{
              "/get?track_name=Song&artist_name=Artist&album_name=&duration=200", kSearch});
}

TEST_CASE("a synced version of another length only when nothing of the track's length has lyrics") {
    const std::string other_length =
        R"([{"trackName": "Song", "duration": 260.0, "syncedLyrics": "[00:01.00]live"}])";
    // The search offers only a synced version 260 s long, 60 s from the track, so the plain lyrics
    // from the exact lookup win.
    Service plain_first{
        {{kExact, answer(R"({"plainLyrics": "words"})")}, {kSearch, answer(other_length)}}};
    detailed::Outcome outcome = detailed::find(track(), nullptr, kTtl, plain_first.fetch());
    // The extra parentheses are needed because doctest's CHECK cannot decompose a bare &&
    // expression.
    CHECK((outcome.kind == detailed::Kind::Plain && outcome.text == "words"));

    // Here the search itself holds plain lyrics of the track's own length (201 s), and those beat
    // the synced 260 s version.
    Service plain_in_search{
        {{kSearch,
          answer(R"([{"trackName": "Song", "duration": 260.0, "syncedLyrics": "[00:01.00]live"},
                     {"trackName": "Song", "duration": 201.0, "plainLyrics": "album words"}])")}}};
    outcome = detailed::find(track(), nullptr, kTtl, plain_in_search.fetch());
    CHECK((outcome.kind == detailed::Kind::Plain && outcome.text == "album words"));

    // With nothing else anywhere, the synced version of the other length is the answer.
    Service nothing_else{{{kSearch, answer(other_length)}}};
    outcome = detailed::find(track(), nullptr, kTtl, nothing_else.fetch());
    CHECK((outcome.kind == detailed::Kind::Synced && outcome.text == "[00:01.00]live"));
}

TEST_CASE("failed: a lookup without an answer, and nothing found elsewhere") {
    Service service;
    service.failing = true;
    Db db;
    detailed::Outcome outcome = detailed::find(track(), &db.store, kTtl, service.fetch());
    CHECK(outcome.kind == detailed::Kind::Failed);
    CHECK(service.asked.size() == 3); // every lookup was still tried
    // Failed outcomes create no misses table at all, not even an empty one.
    CHECK(db.rows("lyrics_misses") == "no table");

    // One failed lookup among definite ones: found lyrics still count, but a miss is not kept.
    Service partly{{{kExact, answer(R"({"plainLyrics": "words"})")}}};
    // Only the search fails; every other URL goes to partly's table, so the exact lookup still
    // finds plain lyrics.
    lrclib::Fetch fetch = [&](const std::string& url) {
        if (url.find("/search?") != std::string::npos) return lrclib::Reply{Status::Failed, {}};
        return partly.fetch()(url);
    };
    outcome = detailed::find(track(), &db.store, kTtl, fetch);
    CHECK(outcome.kind == detailed::Kind::Plain);
    // The plain lyrics are returned, but because one lookup had no definite answer no miss row is
    // written.
    CHECK(db.rows("lyrics_misses") == "no table");
}

TEST_CASE("definite misses are remembered and answer the next fetch without a request") {
    struct Case {
        const char* what;
        std::map<std::string, lrclib::Reply> replies;
        detailed::Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"none", {}, detailed::Kind::None, ""},
        {"instrumental",
         {{kExact, answer(R"({"instrumental": true})")}},
         detailed::Kind::Instrumental,
         ""},
        {"plain",
         {{kExact, answer(R"({"plainLyrics": "words"})")}},
         detailed::Kind::Plain,
         "words"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        Db db;
        Service service{c.replies};
        CHECK(detailed::find(track(), &db.store, kTtl, service.fetch()).kind == c.kind);
        // The requests made by the first find; the second find must make none, because it is
        // answered from the remembered miss.
        size_t first = service.asked.size();
        detailed::Outcome again = detailed::find(track(), &db.store, kTtl, service.fetch());
        CHECK(service.asked.size() == first);
        CHECK(again.kind == c.kind);
        CHECK(again.text == c.text);
        CHECK(std::string(again.source) == "cache");
        // None, instrumental and plain outcomes leave lyrics_cache uncreated.
        CHECK(db.rows("lyrics_cache") == "no table"); // synced text only goes there

        // Past its time-to-live the service is asked again.
        detailed::find(track(), &db.store, {0, 0, 0}, service.fetch());
        CHECK(service.asked.size() == 2 * first);
    }
}

TEST_CASE("synced lyrics go to lyrics_cache and come back from it first") {
    Db db;
    Service service{{{kExact, answer(R"({"syncedLyrics": "[00:01.00]a"})")}}};
    detailed::find(track(), &db.store, kTtl, service.fetch());
    // The synced text was saved through the store's save callback, under the track's key.
    CHECK(tunelo::store::cache::get(kSynced, db.store.db_path, {"song|artist"}) == "[00:01.00]a");
    // A synced result writes no miss, so the misses table does not exist.
    CHECK(db.rows("lyrics_misses") == "no table");
    detailed::Outcome again = detailed::find(track(), &db.store, kTtl, service.fetch());
    CHECK(service.asked.size() == 1);
    CHECK((again.kind == detailed::Kind::Synced && std::string(again.source) == "cache"));

    // A remembered miss whose plain text is gone is no answer: the service is asked.
    Db other;
    // A plain miss is remembered without its text, which leaves nothing to read back; find treats
    // this as no answer and makes all three requests.
    tunelo::lyrics::misses::remember(other.store.cache_dir, other.store.db_path, "song|artist",
                                     tunelo::lyrics::misses::kPlain);
    Service empty;
    CHECK(detailed::find(track(), &other.store, kTtl, empty.fetch()).kind == detailed::Kind::None);
    CHECK(empty.asked.size() == 3);
}

TEST_CASE("reading answers") {
    // A repeated key keeps its last value ("last"), and a null plainLyrics reads as an empty
    // string.
    lrclib::Answer a = read(
        R"({"trackName": "T", "duration": 201.5, "instrumental": false,
            "syncedLyrics": "x", "syncedLyrics": "last", "plainLyrics": null})");
    CHECK(a.shape == lrclib::Shape::Record);
    CHECK(a.records.at(0).track_name == "T");
    CHECK(a.records.at(0).duration == 201.5);
    CHECK(a.records.at(0).synced == "last");
    CHECK(a.records.at(0).plain == "");

    // An integer duration reads as the same double.
    CHECK(read(R"({"duration": 200})").records.at(0).duration == 200.0);
    // An error body is an object like any other: only the status tells an error.
    a = read(R"({"message": "Failed to find specified track", "name": "TrackNotFound",
                 "statusCode": 404})");
    CHECK((a.shape == lrclib::Shape::Record && a.records.at(0).synced.empty()));
    // Each array element becomes a record: 2 is marked not_object, {"syncedLyrics": 5} is marked
    // synced_wrong, and {"id": 3} is fine. One wrong record makes the whole answer wrong_shape.
    a = read(R"([{"id": 1}, 2, {"syncedLyrics": 5}, {"id": 3}])");
    CHECK(a.records.size() == 4);
    CHECK((a.records[1].not_object && a.records[2].synced_wrong && !a.records[3].wrong_shape()));
    CHECK(a.wrong_shape());
    // A non-empty object for syncedLyrics is the wrong shape. An empty object, as in the "false
    // values" case above, reads as no lyrics. Only the last of repeated keys is judged, and a
    // wrongly typed trackName or duration does not count.
    CHECK(read(R"({"syncedLyrics": {"a": 1}})").wrong_shape());
    CHECK_FALSE(read(R"({"syncedLyrics": 5, "syncedLyrics": "x"})").wrong_shape());
    CHECK_FALSE(read(R"({"syncedLyrics": {}, "plainLyrics": null})").wrong_shape());
    CHECK_FALSE(read(R"({"trackName": 5, "duration": "x"})").wrong_shape());
    // A top level that is neither an object nor an array reads as Shape::Other.
    CHECK(read("null").shape == lrclib::Shape::Other);
}

namespace {

// A fake `curl` (a shell script in its own directory, put first on PATH for the test) that
// counts its runs and prints what the test wrote to its "out" file.
struct FakeCurl {
    TempDir dir;
    // PATH is saved here, before the constructor body changes it, so the destructor can put it
    // back.
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    // Writes the script, makes it executable, creates an empty "out" file so that cat has
    // something to print, and puts the directory first on PATH so that a "curl" looked up through
    // PATH finds this script.
    FakeCurl() {
        std::ofstream(dir / "curl") << "#!/bin/sh\necho run >> \"$(dirname \"$0\")/runs\"\n"
                                       "cat \"$(dirname \"$0\")/out\"\n";
        chmod((dir / "curl").c_str(), 0755);
        print("");
        setenv("PATH", (dir.path() + ":" + saved_path).c_str(), 1);
    }
    ~FakeCurl() { setenv("PATH", saved_path.c_str(), 1); }

    void print(const std::string& out) { std::ofstream(dir / "out") << out; }
    // Counts the lines in "runs", one per script run; it answers 0 while the file does not yet
    // exist.
    int runs() const {
        std::ifstream in(dir / "runs");
        int n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }
};

} // namespace

TEST_CASE("one request: each stage's answer counts by its status, whatever its body") {
    FakeCurl curl;
    // Statuses 200 and 404 from the server are definite, so the fake curl is not run. A 503, or a
    // 200 whose body is not JSON, leads to one curl run, whose printed body and trailing status
    // decide the result.
    LocalHttpServer server([](const HttpRequest& request, int fd) {
        if (request.path == "/record") send_all(fd, http_reply(200, R"({"id": 1})"));
        if (request.path == "/missing") send_all(fd, http_reply(404, R"({"statusCode": 404})"));
        if (request.path == "/broken") send_all(fd, http_reply(503, "<html>busy</html>"));
        if (request.path == "/garbled") send_all(fd, http_reply(200, "<html>"));
    });
    auto request_for = [&](const char* path) {
        return web::Request{server.url(path), std::string("t/1"), std::string("t/1"), 5, nullptr};
    };
    struct Case {
        const char* path;
        const char* curl_prints; // the body, then the status curl was asked to write after it
        Status status;
        int curl_runs;
    };
    // A trailing 404 gives NotFound and a 500 gives Failed, even when the body reads as a record.
    // A body with no status line is Failed. For "/garbled", curl's 200 with a JSON array is an
    // Answer.
    const Case cases[] = {
        {"/record", "", Status::Answer, 0},
        {"/missing", "", Status::NotFound, 0}, // a definite answer: curl is not asked again
        {"/broken", "{\"name\": \"TrackNotFound\", \"statusCode\": 404}\n404", Status::NotFound, 1},
        {"/broken", "{\"name\": \"UnknownError\", \"statusCode\": 500}\n500", Status::Failed, 1},
        // An error body of any shape, even one that reads as a record, is no answer.
        {"/broken", "{\"syncedLyrics\": \"[00:01.00]x\"}\n500", Status::Failed, 1},
        {"/broken", "<html>busy</html>\n503", Status::Failed, 1},
        {"/broken", "{\"id\": 2}", Status::Failed, 1}, // no status written: no answer
        {"/garbled", "[{\"id\": 2}]\n200", Status::Answer, 1},
    };
    // A running total, since the "runs" file accumulates across cases.
    int runs = 0;
    for (const Case& c : cases) {
        CAPTURE(c.path);
        CAPTURE(c.curl_prints);
        curl.print(c.curl_prints);
        lrclib::Reply reply = lrclib::request(request_for(c.path));
        CHECK(reply.status == c.status);
        runs += c.curl_runs;
        CHECK(curl.runs() == runs);
    }
    // The server's direct 200 reply is parsed into a record answer holding exactly one record.
    lrclib::Reply record = lrclib::request(request_for("/record"));
    CHECK((record.answer.shape == lrclib::Shape::Record && record.answer.records.size() == 1));
}
