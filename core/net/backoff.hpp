// Backing off from an endpoint that asks its clients to slow down (HTTP 429 or 503): the wait
// before each further try, with the endpoint's Retry-After honoured, and a wait that ends early
// when the caller has to stop (the process is exiting). Plain C++, no GIL needed.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace tunelo::net::backoff {

struct Policy {
    int max_tries = 4;                          // requests in all, the first one included
    std::chrono::milliseconds first_delay{750}; // doubled after each further refusal
    // The longest wait taken. A Retry-After asking for more ends the tries at once: waiting
    // less would ignore the endpoint, and a worker waiting longer would linger past its use.
    std::chrono::milliseconds max_delay{8000};
};

// The statuses by which an endpoint asks to be asked again later.
inline bool asks_to_slow_down(long status) {
    return status == 429 || status == 503;
}

// A Retry-After value as the time to wait from `now`: delta-seconds, or an HTTP-date in any of
// its three forms (IMF-fixdate, RFC 850, asctime); a date already past is no wait. nullopt for
// anything else.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// The wait before the next try after `refusals` refused tries (1 after the first), or nullopt
// to give up: every try used, or the endpoint's Retry-After (when it parses) asks for longer
// than max_delay. Without a usable Retry-After: first_delay, doubled per further refusal, at
// most max_delay.
std::optional<std::chrono::milliseconds>
delay_before_retry(const Policy& policy, int refusals, std::optional<std::string_view> retry_after,
                   std::chrono::system_clock::time_point now);

// Sleeps for `delay` in short steps and returns true, or returns false as soon as `stop()`
// says so (checked before the first step too).
bool wait_unless(std::chrono::milliseconds delay, const std::function<bool()>& stop);

} // namespace tunelo::net::backoff
