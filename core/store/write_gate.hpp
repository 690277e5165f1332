// One cache write at a time in the process: the gate a store's save passes before it opens its
// connections.
//
// SQLite's file locking alone orders writers unfairly: each waiter sleeps and retries, and
// with a few hundred workers saving at once some waited past the 5-second limit and their rows
// were lost. Behind the gate only one writer of the process meets the file lock at a time, next
// to other processes' writers, and each still waits up to 5 seconds for that lock. Reads do not
// pass the gate. Plain C++, no GIL needed (never wait here holding it).
//
// The gate is process-wide state, and both caching modules are shared libraries with a copy of
// this library each: the Python layer installs the one gate of the process when a module loads
// (py/process_state.hpp). Until one is installed (the core's own tests), this copy's own serves.
#pragma once

#include "core/base/per_process.hpp"

#include <mutex>

namespace tunelo::store {

std::mutex& cache_write_gate();

// Makes `gate` (which must outlive every save) the gate of this copy of the library; each
// process, a forked child too, has its own mutex in it.
void install_cache_write_gate(base::PerProcess<std::mutex>& gate);

} // namespace tunelo::store
