#include "core/cache_write_gate.hpp"

#include <atomic>

namespace tunelo {
namespace {

std::atomic<PerProcess<std::mutex>*> installed{nullptr};
PerProcess<std::mutex> own_gate; // never destroyed: saves may run while exit() runs

} // namespace

std::mutex& cache_write_gate() {
    if (PerProcess<std::mutex>* gate = installed.load(std::memory_order_acquire))
        return gate->get();
    return own_gate.get();
}

void install_cache_write_gate(PerProcess<std::mutex>& gate) {
    installed.store(&gate, std::memory_order_release);
}

} // namespace tunelo
