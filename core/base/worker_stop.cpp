#include "core/base/worker_stop.hpp"

#include "core/base/per_process.hpp"
#include "core/base/wake_pipe.hpp"

#include <atomic>

namespace tunelo::base::worker_stop {
namespace {

thread_local bool is_worker = false;

// Per process: a forked child's exit asks its own workers to stop, never its parent's.
struct StopState {
    WakePipe pipe;
    std::atomic<bool> requested{false};
    void forget_in_child() { pipe.forget_in_child(); }
};
PerProcess<StopState> g_stop;

} // namespace

void mark_this_thread() {
    is_worker = true;
    g_stop.get(); // made now, before any wait needs it
}

bool this_thread_is_worker() {
    return is_worker;
}

void request() {
    StopState& stop = g_stop.get();
    stop.requested.store(true);
    stop.pipe.ring();
}

bool requested() {
    return is_worker && g_stop.get().requested.load();
}

int wake_fd() {
    return is_worker ? g_stop.get().pipe.read_fd() : -1;
}

} // namespace tunelo::base::worker_stop
