// Parking a thread for good: for a thread that must not go on (it would enter a library being
// torn down, or re-enter an interpreter that is shutting down) while the process is about to
// end. Ending it instead would unwind through C++ frames that cannot be unwound. Plain C++.
#pragma once

#include <chrono>
#include <thread>

namespace tunelo::base {

[[noreturn]] inline void park_thread_forever() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}

} // namespace tunelo::base
