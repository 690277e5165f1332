#include "core/cache_write_gate.hpp"

#include <atomic>

namespace tunelo {
namespace {

std::atomic<std::mutex*> installed{nullptr};

} // namespace

std::mutex& cache_write_gate() {
    if (std::mutex* gate = installed.load(std::memory_order_acquire)) return *gate;
    static std::mutex* own = new std::mutex; // never destroyed: saves may run while exit() runs
    return *own;
}

void install_cache_write_gate(std::mutex& gate) {
    installed.store(&gate, std::memory_order_release);
}

} // namespace tunelo
