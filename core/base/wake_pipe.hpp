// A descriptor that waiting threads poll beside what they wait for, made readable once and for
// good to end all those waits at once. Plain C++, no GIL needed.
//
//     PerProcess<WakePipe> pipe;              // one per process, never destroyed
//     pollfd fds[] = {{socket, POLLIN, 0}, {pipe.get().read_fd(), POLLIN, 0}};
//     ...
//     pipe.get().ring();                      // every poll on read_fd() returns from now on
#pragma once

namespace tunelo::base {

class WakePipe {
  public:
    // Both ends close-on-exec and non-blocking. When no descriptor can be had, read_fd() is -1
    // (poll() skips it): waits are then not cut short, only bounded by their own limits.
    WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    int read_fd() const { return read_fd_; }
    // Leaves the read end readable for good. Safe to call any number of times, from any thread.
    void ring();
    // In the child of a fork: closes this process's copies of the descriptors, which belong to
    // the parent's waits (PerProcess, core/base/per_process.hpp). The parent's pipe is untouched.
    void forget_in_child();

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

} // namespace tunelo::base
