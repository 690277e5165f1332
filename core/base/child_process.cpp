// posix_spawn with close-on-exec pipes, poll() against one deadline, SIGKILL and reaping on
// every way out. The one piece of shared state, the table of running children, is never
// destroyed: workers may run this while the process exits.
#include "core/base/child_process.hpp"
#include "core/base/platform.hpp"

#include "core/base/deadline.hpp"
#include "core/base/per_process.hpp"
#include "core/base/worker_stop.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tunelo::base {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A descriptor closed when it goes out of scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_ = -1;
};

// Keeps pipe ends away from 0, 1 and 2 (free when our own standard streams are closed), so the
// dup2 actions in the child cannot overwrite one pipe end with another.
int above_standard_streams(int fd) {
    if (fd > STDERR_FILENO) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

struct Pipe {
    Fd read;
    Fd write;
};

// Close-on-exec, so children started by other threads do not inherit our ends (how far that
// holds on each system: core/base/platform.hpp).
Pipe make_pipe(const std::string& program) {
    int fds[2];
    if (base::platform::make_cloexec_pipe(fds) != 0) throw ChildNotFound(errno, program);
    Fd read(above_standard_streams(fds[0]));
    Fd write(above_standard_streams(fds[1]));
    if (read.get() < 0 || write.get() < 0) throw ChildNotFound(errno, program);
    return {std::move(read), std::move(write)};
}

// Python's returncode convention.
int exit_status_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return status;
}

// The children started and not yet reaped, so the process's exit can end them. A pid stays in
// the table until its waiter reaps it, and reaping and killing take the same lock: a pid is
// signalled only while it still names our child (running, or a zombie not yet reaped), never
// after the system may have given it to another process. Per process: a forked child has none
// of its parent's children.
struct RunningChildren {
    std::mutex lock;
    std::set<pid_t> pids;
    bool ending = false; // end_running_children() ran: new children are killed at once
};
PerProcess<RunningChildren> g_children;

// A started child, owned until it has been reaped: whatever way the caller leaves (return,
// exception, thread cancellation), the destructor kills and reaps a child still running.
class RunningChild {
  public:
    explicit RunningChild(pid_t pid) : pid_(pid) {
        RunningChildren& table = g_children.get();
        std::unique_lock<std::mutex> hold(table.lock);
        try {
            table.pids.insert(pid);
        } catch (...) { // out of memory: no destructor will run, so the child ends here
            hold.unlock();
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            throw;
        }
        if (table.ending) ::kill(pid_, SIGKILL);
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild() {
        if (!reaped_) kill_and_reap();
    }

    pid_t pid() const { return pid_; }
    int exit_status() const { return exit_status_; }

    // Reaps the child if it has ended (or, with flags 0, once it ends). Returns whether it did.
    bool try_reap(int flags) {
        if (flags == 0) wait_until_ended();
        RunningChildren& table = g_children.get();
        std::lock_guard<std::mutex> hold(table.lock);
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return false;
        reaped_ = true;
        table.pids.erase(pid_);
        // ECHILD: the host ignores SIGCHLD, so the system reaped it; like Python, report 0.
        exit_status_ = r < 0 ? 0 : exit_status_of(status);
        return true;
    }

    void kill_and_reap() {
        // Also reached while a cancelled thread unwinds: waitpid must not act on it again.
        int old_state;
        ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
        ::kill(pid_, SIGKILL);
        try_reap(0);
        ::pthread_setcancelstate(old_state, nullptr);
    }

  private:
    // Waits for the child to end without reaping it, so its pid stays ours meanwhile.
    void wait_until_ended() {
        siginfo_t info;
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
    }

    pid_t pid_;
    bool reaped_ = false;
    int exit_status_ = 0;
};

// Waits for the child to end, at most until the deadline. Returns whether it was reaped.
bool wait_for_exit(RunningChild& child, const Deadline& deadline) {
    if (child.try_reap(WNOHANG)) return true;
    Fd pidfd(base::platform::open_exit_notifier(child.pid()));
    if (pidfd.get() >= 0) {
        pollfd p[2] = {{pidfd.get(), POLLIN, 0}, {base::worker_stop::wake_fd(), POLLIN, 0}};
        for (;;) {
            int r = ::poll(p, 2, deadline.poll_ms());
            if (r > 0 && p[1].revents) return false; // a worker asked to stop
            if (r > 0) return child.try_reap(0);
            if (r < 0 && errno != EINTR) throw_errno("poll");
            if (r == 0 && deadline.passed()) return false;
        }
    }
    // No exit notifier (macOS, or a kernel without pidfd): look again after short, growing
    // pauses.
    auto pause = std::chrono::microseconds(100);
    while (!child.try_reap(WNOHANG)) {
        if (deadline.passed() || base::worker_stop::requested()) return false;
        auto step = std::min<Deadline::Clock::duration>(pause, deadline.left());
        std::this_thread::sleep_for(step);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    return true;
}

enum class ReadEnd { Closed, TimedOut, TooLarge, Stopped };

// Reads both pipes until they close, at most until the deadline and `limit` bytes per pipe.
ReadEnd read_until_closed(Pipe& out, Pipe& err, ChildResult& result, const Deadline& deadline,
                          size_t limit) {
    pollfd fds[3] = {{out.read.get(), POLLIN, 0},
                     {err.read.get(), POLLIN, 0},
                     {base::worker_stop::wake_fd(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[16384];
    while (open > 0) {
        int r = ::poll(fds, 3, deadline.poll_ms());
        if (r < 0) {
            if (errno == EINTR) continue;
            throw_errno("poll");
        }
        if (r == 0) {
            if (deadline.passed()) return ReadEnd::TimedOut;
            continue;
        }
        if (fds[2].revents) return ReadEnd::Stopped;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                if (sinks[i]->size() + static_cast<size_t>(n) > limit) return ReadEnd::TooLarge;
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1; // closed (or broken): poll() skips negative descriptors
                --open;
            }
        }
    }
    return ReadEnd::Closed;
}

// RAII holders for the posix_spawn configuration objects.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attr;
    explicit SpawnAttributes(short extra_flags) {
        ::posix_spawnattr_init(&attr);
        // Python ignores SIGPIPE and SIGXFSZ; the child gets the defaults back, as with
        // subprocess. Its signal mask starts empty whatever our thread blocks.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        ::posix_spawnattr_setsigdefault(&attr, &defaults);
        sigset_t empty;
        sigemptyset(&empty);
        ::posix_spawnattr_setsigmask(&attr, &empty);
        ::posix_spawnattr_setflags(&attr,
                                   POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr); }
};

pid_t spawn(const std::vector<std::string>& argv, Pipe* out, Pipe* err) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    SpawnActions spawn_actions;
    posix_spawn_file_actions_t* actions = &spawn_actions.actions;
    if (out && err) {
        ::posix_spawn_file_actions_adddup2(actions, out->write.get(), STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(actions, err->write.get(), STDERR_FILENO);
    }
    SpawnAttributes attributes(base::platform::confine_child_descriptors(actions, !(out && err)));

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], actions, &attributes.attr, args.data(),
                            base::platform::current_environment());
    if (rc != 0) throw ChildNotFound(rc, argv[0]);
    return pid;
}

} // namespace

void end_running_children() {
    RunningChildren& table = g_children.get();
    std::lock_guard<std::mutex> hold(table.lock);
    table.ending = true;
    for (pid_t pid : table.pids)
        ::kill(pid, SIGKILL);
}

ChildResult run_child(const std::vector<std::string>& argv, double timeout_seconds,
                      ChildOutput output, size_t max_output_bytes) {
    if (argv.empty() || argv[0].empty()) throw std::invalid_argument("run_child: no program given");
    for (const std::string& arg : argv)
        if (arg.find('\0') != std::string::npos)
            throw std::invalid_argument("run_child: embedded null byte in an argument");

    if (base::worker_stop::requested())
        throw ChildStopped(argv[0] + " not started: the process is exiting");
    Deadline deadline = Deadline::after_seconds(timeout_seconds);
    ChildResult result;
    bool capture = output == ChildOutput::Capture;
    Pipe out, err;
    if (capture) {
        out = make_pipe(argv[0]);
        err = make_pipe(argv[0]);
    }
    RunningChild child(spawn(argv, capture ? &out : nullptr, capture ? &err : nullptr));
    // Only the child may hold the write ends, or the pipes never report their end.
    out.write.reset();
    err.write.reset();

    ReadEnd read_end =
        capture ? read_until_closed(out, err, result, deadline, max_output_bytes) : ReadEnd::Closed;
    if (read_end == ReadEnd::TooLarge) {
        child.kill_and_reap();
        throw ChildOutputTooLarge(argv[0] + " wrote more output than allowed");
    }
    bool in_time = read_end == ReadEnd::Closed;
    if (in_time) in_time = wait_for_exit(child, deadline);
    if (read_end == ReadEnd::Stopped || (!in_time && base::worker_stop::requested())) {
        child.kill_and_reap();
        throw ChildStopped(argv[0] + " stopped: the process is exiting");
    }
    if (!in_time) {
        child.kill_and_reap();
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", timeout_seconds);
        throw ChildTimeout(argv[0] + " timed out after " + limit + " seconds");
    }
    result.exit_status = child.exit_status();
    return result;
}

} // namespace tunelo::base
