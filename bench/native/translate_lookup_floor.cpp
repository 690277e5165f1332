// The floor under one cached translation: a new thread that opens the cache database, runs the
// lookup statement once, closes it and wakes the waiting caller. No Python, no checks, nothing
// else. Prints the median latency in microseconds, from starting the thread to the wake-up.
//
// Usage: translate_lookup_floor <database path> <source text> <target language> <calls>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

static const char* kLookup =
    "SELECT translated_text FROM translation_cache WHERE source_text = ? AND target_lang = ?";

static bool lookup(const char* path, const char* text, const char* lang) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    bool found = false;
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK && sqlite3_prepare_v2(db, kLookup, -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, text, -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, lang, -1, SQLITE_STATIC);
        found = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_bytes(stmt, 0) > 0;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return found;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DATABASE TEXT LANGUAGE CALLS\n", argv[0]);
        return 2;
    }
    int calls = std::atoi(argv[4]);
    std::vector<double> latencies;
    std::mutex mutex;
    std::condition_variable woken;
    for (int i = 0; i < calls; ++i) {
        bool done = false, found = false;
        auto start = std::chrono::steady_clock::now();
        std::thread([&] {
            found = lookup(argv[1], argv[2], argv[3]);
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            woken.notify_one();
        }).detach();
        std::unique_lock<std::mutex> lock(mutex);
        woken.wait(lock, [&] { return done; });
        std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
        if (!found) return 1;
        latencies.push_back(spent.count());
    }
    std::nth_element(latencies.begin(), latencies.begin() + calls / 2, latencies.end());
    std::printf("%.3f\n", latencies[calls / 2]);
    return 0;
}
