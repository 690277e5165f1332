#include "core/base/wake_pipe.hpp"

#include "core/base/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tunelo::base {
namespace {

// Close-on-exec as the platform layer makes pipes (no window on Linux), and non-blocking: the
// wake-up write must never stall the thread that asks workers to stop.
bool open_pipe(int fds[2]) {
    if (base::platform::make_cloexec_pipe(fds) != 0) return false;
    for (int i = 0; i < 2; ++i)
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    return true;
}

} // namespace

WakePipe::WakePipe() {
    int fds[2];
    if (!open_pipe(fds)) return;
    read_fd_ = fds[0];
    write_fd_ = fds[1];
}

void WakePipe::ring() {
    if (write_fd_ < 0) return;
    char byte = 1;
    // Nobody reads the pipe: one byte keeps it readable. A full pipe (EAGAIN) is readable too.
    ssize_t ignored = ::write(write_fd_, &byte, 1);
    (void)ignored;
}

void WakePipe::forget_in_child() {
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
    read_fd_ = write_fd_ = -1;
}

} // namespace tunelo::base
