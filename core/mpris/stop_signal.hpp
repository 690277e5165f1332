// A one-way "stop" for a thread that sleeps in poll(): an eventfd that becomes readable for good,
// plus a flag to read without a system call. Plain C++, no Python.
#pragma once

#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace tunelo::mpris {

class StopSignal {
  public:
    StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~StopSignal() { close(fd_); }
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Any thread, any number of times.
    void request() {
        requested_.store(true);
        uint64_t one = 1;
        // Only fails when the counter is saturated, i.e. already readable.
        [[maybe_unused]] ssize_t written = write(fd_, &one, sizeof one);
    }
    bool requested() const { return requested_.load(); }
    int fd() const { return fd_; }

  private:
    int fd_;
    std::atomic<bool> requested_{false};
};

} // namespace tunelo::mpris
