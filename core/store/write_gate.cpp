#include "core/store/write_gate.hpp"

#include <atomic>

namespace tunelo::store {
namespace {

std::atomic<base::PerProcess<std::mutex>*> installed{nullptr};
base::PerProcess<std::mutex> own_gate; // never destroyed: saves may run while exit() runs

} // namespace

std::mutex& cache_write_gate() {
    if (base::PerProcess<std::mutex>* gate = installed.load(std::memory_order_acquire))
        return gate->get();
    return own_gate.get();
}

void install_cache_write_gate(base::PerProcess<std::mutex>& gate) {
    installed.store(&gate, std::memory_order_release);
}

} // namespace tunelo::store
