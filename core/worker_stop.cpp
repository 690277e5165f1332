#include "core/worker_stop.hpp"

#include "core/wake_pipe.hpp"

#include <atomic>

namespace tunelo::worker_stop {
namespace {

thread_local bool is_worker = false;
std::atomic<bool> stop_requested{false};

// Made on first use, never destroyed: workers poll it while the process exits.
WakePipe& pipe() {
    static WakePipe* wake = new WakePipe;
    return *wake;
}

} // namespace

void mark_this_thread() {
    is_worker = true;
    pipe(); // made now, before any wait needs it
}

bool this_thread_is_worker() {
    return is_worker;
}

void request() {
    stop_requested.store(true);
    pipe().ring();
}

bool requested() {
    return is_worker && stop_requested.load();
}

int wake_fd() {
    return is_worker ? pipe().read_fd() : -1;
}

} // namespace tunelo::worker_stop
