#include "core/base/stop_signal.hpp"

#include "core/base/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tunelo::base {
namespace {

// Close-on-exec as the platform layer makes pipes (no window on Linux), and non-blocking: the
// request's write must never stall the thread that asks to stop.
bool open_pipe(int fds[2]) {
    if (platform::make_cloexec_pipe(fds) != 0) return false;
    for (int i = 0; i < 2; ++i)
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    return true;
}

} // namespace

StopSignal::StopSignal() {
    int fds[2];
    if (!open_pipe(fds)) return;
    read_fd_ = fds[0];
    write_fd_ = fds[1];
}

StopSignal::~StopSignal() {
    forget_in_child(); // the same: let go of both descriptors
}

void StopSignal::request() {
    requested_.store(true);
    if (write_fd_ < 0) return;
    char byte = 1;
    // Nobody reads the pipe: one byte keeps it readable. A full pipe (EAGAIN) is readable too.
    ssize_t ignored = ::write(write_fd_, &byte, 1);
    (void)ignored;
}

void StopSignal::forget_in_child() {
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
    read_fd_ = write_fd_ = -1;
}

} // namespace tunelo::base
