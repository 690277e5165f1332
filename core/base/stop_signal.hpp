// A one-way "stop": a flag to read without a system call, and a descriptor that waiting threads
// poll beside what they wait for, readable once and for good from the first request, so that
// every such wait ends at once. Used for the workers' stop at exit, the library gate's closing
// and a watch's stop. Plain C++, no GIL needed.
//
//     PerProcess<StopSignal> stop;            // one per process, never destroyed
//     pollfd fds[] = {{socket, POLLIN, 0}, {stop.get().fd(), POLLIN, 0}};
//     ...
//     stop.get().request();                   // every poll on fd() returns from now on
#pragma once

#include <atomic>

namespace tunelo::base {

class StopSignal {
  public:
    // A pipe, both ends close-on-exec and non-blocking. When no descriptor can be had, fd() is
    // -1 (poll() skips it) and usable() false: waits are then bounded only by their own limits.
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Any thread, any number of times.
    void request();
    bool requested() const { return requested_.load(); }
    int fd() const { return read_fd_; }
    bool usable() const { return read_fd_ >= 0; }

    // In the child of a fork: closes this process's copies of the descriptors, which belong to
    // the parent's waits (PerProcess, core/base/per_process.hpp). The parent's pipe is untouched.
    void forget_in_child();

  private:
    std::atomic<bool> requested_{false};
    int read_fd_ = -1;
    int write_fd_ = -1;
};

} // namespace tunelo::base
