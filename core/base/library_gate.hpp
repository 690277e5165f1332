// Keeping threads out of the libraries that tear themselves down when the process exits.
//
// exit() runs OpenSSL's clean-up handler and destroys simdjson's static implementation objects
// (among others) while threads of ours may still run: workers the interpreter abandoned, and a
// host's daemon threads inside a blocking call. A thread inside such a library then uses freed
// state: a "pure virtual method called" abort, a double free, a crash. So every use of those
// libraries (libcurl with OpenSSL, simdjson) holds a Pass, and close() runs once the interpreter
// has finished, before exit() tears anything down: it ends the waits of the passes being held
// (their transfers give up), waits for every pass to be given back, and from then on a thread
// that asks for a pass is parked for good, as the process is about to end. Plain C++, no GIL.
//
//     { base::library_gate::Pass pass;  ...simdjson, libcurl, OpenSSL...  }
#pragma once

#include <chrono>

namespace tunelo::base::library_gate {

// Held while the calling thread uses a library that has exit-time clean-up. Constructing one
// once the gate is closed never returns (the thread sleeps until the process ends).
class Pass {
  public:
    Pass();
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
};

// For destructors, which must not block for good: a pass when the gate is open; when it is
// closed, held() is false and the caller leaves its resource alone (the process is ending).
class PassIfOpen {
  public:
    PassIfOpen();
    ~PassIfOpen();
    PassIfOpen(const PassIfOpen&) = delete;
    PassIfOpen& operator=(const PassIfOpen&) = delete;
    bool held() const { return held_; }

  private:
    bool held_;
};

// Whether a wait inside a pass must end now: the gate is closing, or the calling thread is a
// worker that has been asked to stop (core/base/worker_stop.hpp).
bool waits_must_end();

// A descriptor that becomes readable when waits_must_end() becomes true for the calling thread;
// poll it beside what a wait inside a pass waits for.
int wake_fd();

// Closes the gate: ends the waits inside passes, waits at most `budget` until every pass is
// given back, then returns. Call after the interpreter has finished, before exit() runs.
void close(std::chrono::milliseconds budget);

} // namespace tunelo::base::library_gate
