// The moment a wait, or a whole operation, gives up: one limit for every step of a child
// process's run, of a bus call. On the monotonic clock (CLOCK_MONOTONIC on Linux, the clock of
// Python's time.monotonic()), so that wall-clock changes neither shorten nor stretch a limit.
// Plain C++.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

namespace tunelo::base {

class Deadline {
  public:
    using Clock = std::chrono::steady_clock;

    // `seconds` from now; infinity (anything beyond 1e9 s) means no limit, and a negative or NaN
    // limit has passed already.
    static Deadline after_seconds(double seconds) {
        Deadline deadline;
        if (seconds > 1e9) {
            deadline.unlimited_ = true;
            return deadline;
        }
        double bounded = seconds > 0 ? seconds : 0.0; // also catches NaN
        deadline.at_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(bounded));
        return deadline;
    }

    bool unlimited() const { return unlimited_; }
    bool passed() const { return !unlimited_ && Clock::now() >= at_; }
    // What is left (zero once passed; the maximum without a limit).
    Clock::duration left() const {
        if (unlimited_) return Clock::duration::max();
        return std::max(at_ - Clock::now(), Clock::duration::zero());
    }
    uint64_t left_usec() const {
        if (unlimited_) return UINT64_MAX;
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(left()).count());
    }
    // Milliseconds for poll(): rounded up, so that a time-out really means the deadline passed;
    // -1 without a limit.
    int poll_ms() const {
        if (unlimited_) return -1;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left()).count();
        return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
    }

  private:
    bool unlimited_ = false;
    Clock::time_point at_{};
};

} // namespace tunelo::base
