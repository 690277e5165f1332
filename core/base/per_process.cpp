#include "core/base/per_process.hpp"

#include <cstdio>
#include <pthread.h>

namespace tunelo::base::per_process_detail {
namespace {

// A fixed table: the child handler must not take a lock that a parent thread may have held at
// the fork. Each PerProcess registers once, at load time or first use; the engine has a handful.
constexpr int kMaxResets = 64;
struct Reset {
    void (*reset)(void*);
    void* object;
};
Reset g_resets[kMaxResets];
std::atomic<int> g_reserved{0};  // slots handed out
std::atomic<int> g_published{0}; // slots filled in, in order

void run_resets_in_child() {
    int count = g_published.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        g_resets[i].reset(g_resets[i].object);
}

} // namespace

void on_fork_child(void (*reset)(void*), void* object) {
    static const bool registered = ::pthread_atfork(nullptr, nullptr, run_resets_in_child) == 0;
    if (!registered) std::fprintf(stderr, "tunelo: could not register the fork handler\n");
    int slot = g_reserved.fetch_add(1);
    if (slot >= kMaxResets) {
        std::fprintf(stderr, "tunelo: too many per-process objects\n");
        return;
    }
    g_resets[slot] = {reset, object};
    // Published in slot order, so the child never runs a slot that is still being filled in.
    int expected = slot;
    while (!g_published.compare_exchange_weak(expected, slot + 1, std::memory_order_acq_rel))
        expected = slot;
}

} // namespace tunelo::base::per_process_detail
