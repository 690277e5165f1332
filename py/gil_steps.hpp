// One service operation written once for both places it runs: called from Python (the GIL is
// held and released around blocking work) or on a background worker (no GIL; it is taken for
// Python work only). Only included by modules (it uses nanobind).
//
//     void lookup(tunelo::GilSteps& gil) {
//         gil.without([&] { body = http::get(...); });   // blocking, no GIL
//         gil.with([&] { value = callback(text); });     // Python objects, GIL held
//     }
//     tunelo::CallerGil caller;  lookup(caller);          // from a bound method
//     tunelo::WorkerGil worker;  lookup(worker);          // in spawn_worker's body; catch
//                                                         // tunelo::WorkerStop around it
#pragma once

#include "py/runtime.hpp"

#include <nanobind/nanobind.h>

#include <functional>

namespace tunelo {

// Ends a worker quietly: its error, if any, has been reported already, or the interpreter is
// exiting.
struct WorkerStop {};

class GilSteps {
  public:
    virtual ~GilSteps() = default;
    virtual void without(const std::function<void()>& f) = 0; // blocking work
    virtual void with(const std::function<void()>& f) = 0;    // work on Python objects
};

// A call from Python: errors propagate to the caller as usual.
class CallerGil final : public GilSteps {
  public:
    void without(const std::function<void()>& f) override { without_gil(f); }
    void with(const std::function<void()>& f) override { f(); }
};

// A worker: a Python error in a `with` step is reported on stderr (with its traceback) and ends
// the worker by throwing WorkerStop, as does the interpreter's exit before any step.
class WorkerGil final : public GilSteps {
  public:
    void without(const std::function<void()>& f) override {
        if (!interpreter_alive()) throw WorkerStop{};
        f();
    }
    void with(const std::function<void()>& f) override {
        if (!call_python(f)) throw WorkerStop{};
    }
};

} // namespace tunelo
