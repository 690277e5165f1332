// The fork fence: a fork waits for the threads inside, keeps new ones out until it is done, and
// lets a thread that waits Outside be; a child starts with the fence open.
#include "core/base/fork_fence.hpp"

#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace fence = tunelo::base::fork_fence;
using namespace std::chrono_literals;

namespace {

// Forks; the child exits at once with `child_status()`. Returns the child's exit status.
template <typename ChildStatus> int fork_and_wait(ChildStatus child_status) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(child_status());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_CASE("a fork waits until the thread inside has left, and no thread comes in meanwhile") {
    std::atomic<bool> inside{false}, left{false};
    std::thread user([&] {
        fence::Inside section;
        inside = true;
        std::this_thread::sleep_for(300ms);
        left = true;
    });
    while (!inside)
        std::this_thread::yield();
    int status = fork_and_wait([&] {
        fence::Inside in_child; // the child's fence is open: this does not wait
        return left.load() ? 0 : 1;
    });
    CHECK(left.load()); // the fork happened after the section ended
    CHECK(status == 0); // and the child saw it ended
    user.join();
}

TEST_CASE("a thread waiting outside within its section does not hold a fork up") {
    std::atomic<bool> waiting{false}, resume{false}, back_inside{false};
    std::thread user([&] {
        fence::Inside section;
        fence::Inside nested; // only the outermost counts
        {
            fence::Outside wait;
            waiting = true;
            while (!resume)
                std::this_thread::sleep_for(1ms);
        }
        back_inside = true;
    });
    while (!waiting)
        std::this_thread::yield();
    // Were the fork held up by the thread, neither would ever go on (ctest's time-out tells).
    CHECK(fork_and_wait([] { return 0; }) == 0);
    CHECK_FALSE(back_inside.load());
    resume = true;
    user.join();
    CHECK(back_inside.load());
    // Left completely: the next fork does not wait for anyone.
    CHECK(fork_and_wait([] { return 0; }) == 0);
}
