#include "core/base/fork_fence.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <pthread.h>

namespace tunelo::base::fork_fence {
namespace {

struct Fence {
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;       // threads holding an Inside
    bool forking = false; // a fork waits for them; no one comes in
};

// Never destroyed: threads may pass it while the process exits. Replaced in a forked child,
// where the parent's lock is held by the forking thread's handler.
Fence* g_fence = new Fence();
thread_local int t_depth = 0;

void enter() {
    Fence& fence = *g_fence;
    std::unique_lock<std::mutex> hold(fence.lock);
    fence.changed.wait(hold, [&] { return !fence.forking; });
    ++fence.inside;
}

void leave() {
    Fence& fence = *g_fence;
    std::lock_guard<std::mutex> hold(fence.lock);
    if (--fence.inside == 0) fence.changed.notify_all();
}

// Before the fork, on the forking thread: waits for the other threads inside, then holds the
// lock through the fork, so no thread comes in until the parent handler. (A fork made inside
// the libraries, such as a callback's, cannot wait for its own thread.)
void before_fork() {
    Fence& fence = *g_fence;
    std::unique_lock<std::mutex> hold(fence.lock);
    fence.forking = true;
    int own = t_depth > 0 ? 1 : 0;
    fence.changed.wait(hold, [&] { return fence.inside == own; });
    hold.release();
}

void after_fork_in_parent() {
    Fence& fence = *g_fence;
    fence.forking = false;
    fence.lock.unlock();
    fence.changed.notify_all();
}

// The child has only the forking thread.
void after_fork_in_child() {
    g_fence = new Fence();
    g_fence->inside = t_depth > 0 ? 1 : 0;
}

[[maybe_unused]] const bool g_registered = [] {
    if (::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0) return true;
    std::fprintf(stderr, "tunelo: could not register the fork fence\n");
    return false;
}();

} // namespace

Inside::Inside() {
    if (t_depth++ == 0) enter();
}

Inside::~Inside() {
    if (--t_depth == 0) leave();
}

Outside::Outside() : depth_(t_depth) {
    if (depth_ == 0) return;
    t_depth = 0;
    leave();
}

Outside::~Outside() {
    if (depth_ == 0) return;
    enter();
    t_depth = depth_;
}

} // namespace tunelo::base::fork_fence
