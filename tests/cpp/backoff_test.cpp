// Backing off from a refusing endpoint: Retry-After in its two forms (and the three HTTP-date
// spellings), the delay before each further try, and a wait that ends when told to stop.
#include "core/net/backoff.hpp"

#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace backoff = tunelo::net::backoff;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Sun, 06 Nov 1994 08:49:07 GMT: 30 seconds before the dates below.
const std::chrono::system_clock::time_point kNow{seconds(784111777 - 30)};

} // namespace

TEST_CASE("Retry-After: delta-seconds and HTTP-dates as the wait from now") {
    struct Case {
        const char* value;
        std::optional<long long> wait_seconds;
    };
    const Case cases[] = {
        {"0", 0},
        {"120", 120},
        {" \t5 ", 5},                       // surrounding blanks are not part of the value
        {"99999999999999999999", 31622400}, // saturated at a year, not overflowed
        {"Sun, 06 Nov 1994 08:49:37 GMT", 30},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 30}, // RFC 850: the two-digit year is this century's
        {"Sun Nov  6 08:49:37 1994", 30},       // asctime
        {"Sat, 05 Nov 1994 08:49:37 GMT", 0},   // already past: no wait
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"5 s", std::nullopt},
        {"soon", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},     // no zone
        {"Sun, 06 Nov 1994 08:49:37 CET", std::nullopt}, // only GMT is an HTTP-date
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
    };
    for (const Case& c : cases) {
        CAPTURE(c.value);
        std::optional<seconds> wait = backoff::parse_retry_after(c.value, kNow);
        REQUIRE(wait.has_value() == c.wait_seconds.has_value());
        if (wait) CHECK(wait->count() == *c.wait_seconds);
    }
}

TEST_CASE("the wait before each further try") {
    const backoff::Policy policy; // 4 tries, 0.75 s doubled, at most 8 s
    struct Case {
        int refusals;
        std::optional<const char*> retry_after;
        std::optional<long long> wait_ms; // nullopt: give up
    };
    const Case cases[] = {
        {1, std::nullopt, 750},
        {2, std::nullopt, 1500},
        {3, std::nullopt, 3000},
        {4, std::nullopt, std::nullopt}, // every try used
        {1, "2", 2000},                  // the endpoint's word counts, shorter ...
        {3, "0", 0},                     // ... or longer than our own delay
        {1, "8", 8000},
        {1, "9", std::nullopt}, // more than we wait: given up at once
        {1, "Sun, 06 Nov 1994 08:49:12 GMT", 5000},
        {1, "Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt}, // 30 s ahead
        {2, "later", 1500},                                 // unreadable: our own delay
        {4, "1", std::nullopt},
    };
    for (const Case& c : cases) {
        CAPTURE(c.refusals);
        CAPTURE(c.retry_after.value_or("(none)"));
        std::optional<milliseconds> wait =
            backoff::delay_before_retry(policy, c.refusals, c.retry_after, kNow);
        REQUIRE(wait.has_value() == c.wait_ms.has_value());
        if (wait) CHECK(wait->count() == *c.wait_ms);
    }

    // The doubling stops at the longest wait.
    const backoff::Policy many{10, milliseconds(750), milliseconds(4000)};
    CHECK(backoff::delay_before_retry(many, 9, std::nullopt, kNow) == milliseconds(4000));
    CHECK(backoff::asks_to_slow_down(429));
    CHECK(backoff::asks_to_slow_down(503));
    CHECK_FALSE(backoff::asks_to_slow_down(500));
    CHECK_FALSE(backoff::asks_to_slow_down(200));
}

TEST_CASE("a wait ends early when told to stop") {
    CHECK(backoff::wait_unless(milliseconds(30), [] { return false; }));
    CHECK_FALSE(backoff::wait_unless(milliseconds(60000), [] { return true; }));

    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(50));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    CHECK_FALSE(backoff::wait_unless(milliseconds(60000), [&] { return stop.load(); }));
    CHECK(std::chrono::steady_clock::now() - start < seconds(30)); // a hang guard
    stopper.join();
}
