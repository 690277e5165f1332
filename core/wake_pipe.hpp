// A descriptor that waiting threads poll beside what they wait for, made readable once and for
// good to end all those waits at once. Plain C++, no GIL needed.
//
//     static WakePipe* pipe = new WakePipe;   // never destroyed: used while the process exits
//     pollfd fds[] = {{socket, POLLIN, 0}, {pipe->read_fd(), POLLIN, 0}};
//     ...
//     pipe->ring();                           // every poll on read_fd() returns from now on
#pragma once

namespace tunelo {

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

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

} // namespace tunelo
