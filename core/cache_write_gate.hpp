// One cache write at a time from this module: the gate a store's save passes before it opens
// its connections.
//
// SQLite's file locking alone orders writers unfairly: each waiter sleeps and retries, and
// with a few hundred workers saving at once some waited past the 5-second limit and their rows
// were lost. Behind the gate only one writer of the module meets the file lock at a time, next
// to the other module's and other processes' writers, and each still waits up to 5 seconds for
// that lock. Reads do not pass the gate. Plain C++, no GIL needed (never wait here holding it).
#pragma once

#include <mutex>

namespace tunelo {

// Never destroyed, so a worker may still pass it while the process exits.
inline std::mutex& cache_write_gate() {
    static std::mutex* gate = new std::mutex;
    return *gate;
}

} // namespace tunelo
