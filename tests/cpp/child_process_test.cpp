// Child processes: exit status, captured output, the time limit, programs that cannot start,
// and which of our descriptors a child gets.
#include "core/base/child_process.hpp"

#include "temp_dir.hpp"

#include <doctest/doctest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using tunelo::base::ChildOutput;
using tunelo::base::run_child;
namespace base = tunelo::base;

namespace {

constexpr double kNoLimit = INFINITY;

std::vector<std::string> shell(const std::string& script) {
    return {"sh", "-c", script};
}

// Whether a process with this id exists; a zombie (ended but not reaped) still does.
bool process_exists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

pid_t read_pid(const std::string& path) {
    pid_t pid = 0;
    std::ifstream(path) >> pid;
    return pid;
}

// Our open descriptors, from /proc/self/fd, without the one that read the listing.
std::set<int> open_fds() {
    std::set<int> listed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        listed.insert(std::stoi(entry.path().filename().string()));
    std::set<int> open;
    for (int fd : listed)
        if (::fcntl(fd, F_GETFD) >= 0) open.insert(fd);
    return open;
}

} // namespace

TEST_CASE("exit status as Python reports it") {
    struct Case {
        const char* script;
        int status;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", -SIGTERM}, // minus the signal that ended it
        {"kill -KILL $$", -SIGKILL},
    };
    for (const Case& c : cases) {
        CAPTURE(c.script);
        CHECK(base::run_child(shell(c.script), kNoLimit).exit_status == c.status);
    }
}

TEST_CASE("output is captured whole, byte for byte, from both streams") {
    struct Case {
        const char* script;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"printf out; printf err >&2", "out", "err"},
        {"true", "", ""},
        {"printf 'a\\000b\\377'", std::string("a\0b\xFF", 4), ""},
        // Both streams far past a pipe's buffer at once: neither may stall the other.
        {"head -c 3000000 /dev/zero | tr '\\0' o & head -c 2000000 /dev/zero | tr '\\0' e >&2; "
         "wait",
         std::string(3000000, 'o'), std::string(2000000, 'e')},
    };
    for (const Case& c : cases) {
        CAPTURE(c.script);
        tunelo::base::ChildResult r = base::run_child(shell(c.script), kNoLimit);
        CHECK(r.exit_status == 0);
        CHECK(r.out == c.out);
        CHECK(r.err == c.err);
    }
}

TEST_CASE("arguments reach the program as given, without a shell") {
    tunelo::base::ChildResult r =
        base::run_child({"printf", "%s|", "two words", "$HOME", "*", "", "caf\xC3\xA9"}, kNoLimit);
    CHECK(r.out == "two words|$HOME|*||caf\xC3\xA9|");
}

TEST_CASE("with Inherit the child writes to our own standard output") {
    TempDir dir;
    const std::string path = dir / "out";
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    REQUIRE(file >= 0);
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    tunelo::base::ChildResult r =
        base::run_child(shell("printf inherited; exit 4"), kNoLimit, base::ChildOutput::Inherit);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    CHECK(r.exit_status == 4);
    CHECK(r.out.empty());
    std::string written;
    std::getline(std::ifstream(path), written);
    CHECK(written == "inherited");
}

TEST_CASE("the time limit kills the child and reaps it") {
    TempDir dir;
    const std::string pid_file = dir / "pid";
    const std::string names_itself = "echo $$ > '" + pid_file + "'; ";
    struct Case {
        const char* what;
        std::string script;
        base::ChildOutput output;
    };
    // The child names itself, then outlives the limit.
    const Case cases[] = {
        {"silent", names_itself + "exec sleep 30", base::ChildOutput::Capture},
        {"output closed", names_itself + "exec sleep 30 >&- 2>&-", base::ChildOutput::Capture},
        {"output inherited", names_itself + "exec sleep 30", base::ChildOutput::Inherit},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        auto start = std::chrono::steady_clock::now();
        CHECK_THROWS_AS(base::run_child(shell(c.script), 0.3, c.output),
                        tunelo::base::ChildTimeout);
        // Given up at the limit, not when the child would have ended.
        CHECK(std::chrono::steady_clock::now() - start < std::chrono::seconds(10));
        pid_t pid = read_pid(pid_file);
        REQUIRE(pid > 0);
        CHECK_FALSE(process_exists(pid)); // killed, and no zombie left behind
    }
}

TEST_CASE("a grandchild holding the output open is still bounded by the limit") {
    TempDir dir;
    const std::string pid_file = dir / "pid";
    // The child ends at once; its own child keeps the pipes open.
    CHECK_THROWS_AS(base::run_child(shell("sleep 30 & echo $! > '" + pid_file + "'"), 0.3),
                    tunelo::base::ChildTimeout);
    pid_t grandchild = read_pid(pid_file);
    REQUIRE(grandchild > 0);
    ::kill(grandchild, SIGKILL); // not ours to reap: init adopts it
}

TEST_CASE("programs that cannot be started") {
    TempDir dir;
    const std::string not_executable = dir / "script";
    std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
    struct Case {
        std::string program;
        int error;
    };
    const Case cases[] = {
        {"no-such-program-anywhere", ENOENT},
        {dir / "missing", ENOENT},
        {not_executable, EACCES},
    };
    for (const Case& c : cases) {
        CAPTURE(c.program);
        try {
            base::run_child({c.program}, 5.0);
            FAIL("started");
        } catch (const tunelo::base::ChildNotFound& e) {
            CHECK(e.code().value() == c.error);
        }
    }
    CHECK_THROWS_AS(base::run_child({}, 5.0), std::invalid_argument);
    CHECK_THROWS_AS(base::run_child({""}, 5.0), std::invalid_argument);
    CHECK_THROWS_AS(base::run_child({"echo", std::string("a\0b", 3)}, 5.0), std::invalid_argument);
}

TEST_CASE("an output limit stops a child that writes too much") {
    struct Case {
        const char* script;
        size_t limit;
        bool too_large;
    };
    const Case cases[] = {
        {"printf abcd", 4, false},
        {"printf abcd", 3, true},
        {"printf abcd >&2", 3, true}, // each stream has the limit
        {"exec cat /dev/zero", 1 << 20, true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.script);
        CAPTURE(c.limit);
        if (c.too_large) {
            CHECK_THROWS_AS(
                base::run_child(shell(c.script), 30.0, base::ChildOutput::Capture, c.limit),
                tunelo::base::ChildOutputTooLarge);
        } else {
            CHECK(base::run_child(shell(c.script), 30.0, base::ChildOutput::Capture, c.limit).out ==
                  "abcd");
        }
    }
}

TEST_CASE("a child gets only the standard streams") {
    // Descriptors made inheritable on purpose still stay out of the child.
    int leaky_pipe[2];
    REQUIRE(::pipe(leaky_pipe) == 0);
    int leaky_file = ::open("/dev/null", O_RDONLY);
    REQUIRE(leaky_file >= 0);
    // ls lists the descriptors it has itself: 0, 1, 2 and the one reading the listing.
    tunelo::base::ChildResult r = base::run_child({"ls", "/proc/self/fd"}, 10.0);
    ::close(leaky_pipe[0]);
    ::close(leaky_pipe[1]);
    ::close(leaky_file);
    CHECK(r.out == "0\n1\n2\n3\n");
}

TEST_CASE("the pipes to a child are close-on-exec from the start") {
    // Children that other code starts meanwhile must not inherit them: every descriptor that
    // appears while a child runs is close-on-exec.
    const std::set<int> before = open_fds();
    std::atomic<bool> done{false};
    std::thread runner([&] {
        try {
            base::run_child(shell("sleep 0.3"), 10.0);
        } catch (...) { // seen below as too few descriptors
        }
        done = true;
    });
    std::set<int> checked;
    while (!done) {
        for (int fd : open_fds()) {
            if (before.count(fd) || checked.count(fd)) continue;
            int flags = ::fcntl(fd, F_GETFD);
            if (flags < 0) continue; // closed meanwhile
            checked.insert(fd);
            CAPTURE(fd);
            CHECK((flags & FD_CLOEXEC) != 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    runner.join();
    CHECK(checked.size() >= 2); // the read ends of both pipes, at least, were looked at
}
