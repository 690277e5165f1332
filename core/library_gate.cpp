#include "core/library_gate.hpp"

#include "core/wake_pipe.hpp"
#include "core/worker_stop.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace tunelo::library_gate {
namespace {

// Plain atomics (no destructor): read by threads while the process exits.
std::atomic<bool> closed{false};
std::atomic<int> passes_held{0};

// Made on first use, never destroyed.
WakePipe& closing_pipe() {
    static WakePipe* wake = new WakePipe;
    return *wake;
}

// Enough for a transfer to give up and clean up, and for a parse to finish; a pass held longer
// is stuck somewhere no signal reaches, and the exit goes on without it.
constexpr auto kCloseWaitLimit = std::chrono::seconds(2);

[[noreturn]] void park_forever() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}

// Counted first, checked second (both sequentially consistent): either close() sees this pass
// and waits for it, or this thread sees the gate closed.
bool enter() {
    passes_held.fetch_add(1);
    if (!closed.load()) return true;
    passes_held.fetch_sub(1);
    return false;
}

} // namespace

Pass::Pass() {
    closing_pipe(); // made before anything waits on it
    if (!enter()) park_forever();
}

Pass::~Pass() {
    passes_held.fetch_sub(1);
}

PassIfOpen::PassIfOpen() : held_(enter()) {}

PassIfOpen::~PassIfOpen() {
    if (held_) passes_held.fetch_sub(1);
}

bool waits_must_end() {
    return closed.load() || worker_stop::requested();
}

int wake_fd() {
    // A worker's own pipe is rung both when it is asked to stop and when the gate closes.
    if (worker_stop::this_thread_is_worker()) return worker_stop::wake_fd();
    return closing_pipe().read_fd();
}

void close() {
    closed.store(true);
    closing_pipe().ring();
    worker_stop::request();
    auto deadline = std::chrono::steady_clock::now() + kCloseWaitLimit;
    while (passes_held.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace tunelo::library_gate
