// The per-system parts of core/base/platform.hpp: one section for macOS, one for Linux.
#include "core/base/platform.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <crt_externs.h>
#elif __has_include(<sys/pidfd.h>)
#include <signal.h>
// glibc 2.36 declares pidfd_open without C linkage for C++; a later glibc's own extern "C"
// nests harmlessly inside this one.
extern "C" {
#include <sys/pidfd.h>
}
#endif

namespace tunelo::base::platform {

#if defined(__APPLE__)

int make_cloexec_pipe(int fds[2]) {
    if (::pipe(fds) != 0) return -1;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            int saved = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            errno = saved;
            return -1;
        }
    }
    return 0;
}

short confine_child_descriptors(posix_spawn_file_actions_t* actions, bool output_inherited) {
    // Under POSIX_SPAWN_CLOEXEC_DEFAULT the child keeps only what the actions name, standard
    // streams included. Naming a closed descriptor would fail the spawn (EBADF), so a stream of
    // ours that is closed is left out, and stays closed in the child as it does on Linux.
    int last_stream = output_inherited ? STDERR_FILENO : STDIN_FILENO;
    for (int fd = STDIN_FILENO; fd <= last_stream; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ::posix_spawn_file_actions_addinherit_np(actions, fd);
    return POSIX_SPAWN_CLOEXEC_DEFAULT;
}

char** current_environment() {
    return *::_NSGetEnviron();
}

// kqueue could wait for the exit, but poll() is not documented to work on a kqueue descriptor.
int open_exit_notifier(pid_t) {
    return -1;
}

#else // Linux

int make_cloexec_pipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC);
}

short confine_child_descriptors(posix_spawn_file_actions_t* actions, bool) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Like subprocess's close_fds: descriptors someone opened without close-on-exec stay ours.
    ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
#else
    (void)actions;
#endif
    return 0;
}

char** current_environment() {
    return environ;
}

int open_exit_notifier(pid_t pid) {
#if __has_include(<sys/pidfd.h>)
    return ::pidfd_open(pid, 0); // -1 (ENOSYS) on kernels before 5.3
#else
    (void)pid;
    return -1;
#endif
}

#endif

} // namespace tunelo::base::platform
