#include "core/base/worker_stop.hpp"

#include "core/base/per_process.hpp"
#include "core/base/stop_signal.hpp"

#include <atomic>

namespace tunelo::base::worker_stop {
namespace {

thread_local bool is_worker = false;

// Per process: a forked child's exit asks its own workers to stop, never its parent's.
PerProcess<StopSignal> g_stop;

} // namespace

void mark_this_thread() {
    is_worker = true;
    g_stop.get(); // made now, before any wait needs it
}

bool this_thread_is_worker() {
    return is_worker;
}

void request() {
    g_stop.get().request();
}

bool requested() {
    return is_worker && g_stop.get().requested();
}

int wake_fd() {
    return is_worker ? g_stop.get().fd() : -1;
}

} // namespace tunelo::base::worker_stop
