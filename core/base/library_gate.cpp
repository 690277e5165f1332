#include "core/base/library_gate.hpp"

#include "core/base/park.hpp"
#include "core/base/per_process.hpp"
#include "core/base/stop_signal.hpp"
#include "core/base/worker_stop.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace tunelo::base::library_gate {
namespace {

// Per process: a forked child starts with an open gate and none of its parent's passes, and
// closing its gate at its exit wakes none of its parent's waits. Never destroyed: read by
// threads while the process exits.
struct Gate {
    StopSignal closed; // requested: the gate is closed
    std::atomic<int> passes_held{0};
    void forget_in_child() { closed.forget_in_child(); }
};
PerProcess<Gate> g_gate;

// Counted first, checked second (both sequentially consistent): either close() sees this pass
// and waits for it, or this thread sees the gate closed.
bool enter(Gate& gate) {
    gate.passes_held.fetch_add(1);
    if (!gate.closed.requested()) return true;
    gate.passes_held.fetch_sub(1);
    return false;
}

} // namespace

Pass::Pass() {
    if (!enter(g_gate.get())) park_thread_forever();
}

Pass::~Pass() {
    g_gate.get().passes_held.fetch_sub(1);
}

PassIfOpen::PassIfOpen() : held_(enter(g_gate.get())) {}

PassIfOpen::~PassIfOpen() {
    if (held_) g_gate.get().passes_held.fetch_sub(1);
}

bool waits_must_end() {
    return g_gate.get().closed.requested() || worker_stop::requested();
}

int wake_fd() {
    // A worker's own pipe is rung both when it is asked to stop and when the gate closes.
    if (base::worker_stop::this_thread_is_worker()) return base::worker_stop::wake_fd();
    return g_gate.get().closed.fd();
}

void close(std::chrono::milliseconds budget) {
    Gate& gate = g_gate.get();
    gate.closed.request();
    base::worker_stop::request();
    auto deadline = std::chrono::steady_clock::now() + budget;
    while (gate.passes_held.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace tunelo::base::library_gate
