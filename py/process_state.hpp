// State that must be one per process although every module carries its own copy of the
// libraries: each module is a shared library of its own, loaded with local symbols, so a
// variable of py/ or core/ exists once per module. What the modules must share lives here,
// reached through a capsule in the interpreter's state dictionary that the first module to load
// creates and the others find. Never destroyed: workers may use it while the process exits.
#pragma once

#include "core/base/per_process.hpp"

#include <mutex>

namespace tunelo {

struct ProcessState {
    // One cache writer at a time across both caching modules (core/store/write_gate.hpp); a
    // forked child gets a gate of its own (a parent's writer may hold this one at the fork).
    base::PerProcess<std::mutex> cache_write_gate;
};

// GIL held on the first call of a module; afterwards any thread.
ProcessState& process_state();

} // namespace tunelo
