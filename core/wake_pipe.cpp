#include "core/wake_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tunelo {
namespace {

// Close-on-exec from birth where the system allows it, so children started meanwhile by other
// threads never inherit an end.
bool open_pipe(int fds[2]) {
#if defined(__linux__)
    return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
#else
    if (::pipe(fds) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
    return true;
#endif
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

} // namespace tunelo
