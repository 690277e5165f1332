// Background workers that call back into Python, and the rules that keep them safe at exit.
//
// A worker is a detached native thread. It runs without the GIL, takes the GIL only through
// with_gil() (which refuses once the interpreter is shutting down, so an abandoned worker never
// touches a dying interpreter), and reports a Python error escaping its callback on stderr with
// the traceback, ending only itself. Only included by modules (it uses nanobind).
#pragma once

#include <nanobind/nanobind.h>

#include "core/platform.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace tunelo {

// Set by an atexit hook, i.e. as soon as the interpreter starts finalizing. Plain atomics have
// no destructor, so workers may read them while the process exits.
inline std::atomic<bool>& interpreter_exiting() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Workers between "the interpreter is alive" and "I hold the GIL": the exit hook lets them pass
// before finalization goes on, so none of them is caught inside PyGILState_Ensure.
inline std::atomic<int>& gil_waiters() {
    static std::atomic<int> count{0};
    return count;
}

// The interpreter is tearing down for good (after the atexit handlers): a thread that asks for
// the GIL from now on is ended by CPython.
inline bool interpreter_finalizing() {
    if (!Py_IsInitialized()) return true;
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// Workers deliver nothing more once exit has begun (the atexit handlers included).
inline bool interpreter_alive() {
    return !interpreter_exiting().load() && !interpreter_finalizing();
}

// Call from the module's init function (GIL held).
inline void watch_interpreter_exit() {
    namespace nb = nanobind;
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] {
        interpreter_exiting().store(true);
        nb::gil_scoped_release release;
        for (int waited_ms = 0; gil_waiters().load() > 0 && waited_ms < 2000; ++waited_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
}

// Prints the pending Python error like an uncaught exception in a thread; SystemExit ends the
// worker quietly, as in Python's threads. GIL held.
inline void report_worker_error() {
    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        PyErr_Clear();
        return;
    }
    PySys_WriteStderr("Exception in worker thread:\n");
    PyErr_PrintEx(0);
}

// Runs f() with the GIL held, unless the interpreter is exiting. Returns whether f ran.
template <typename F> bool with_gil(F&& f) {
    gil_waiters().fetch_add(1);
    if (!interpreter_alive()) {
        gil_waiters().fetch_sub(1);
        return false;
    }
    struct Held {
        PyGILState_STATE state = PyGILState_Ensure();
        bool owned = true;
        ~Held() {
            if (owned) PyGILState_Release(state);
        }
    } held;
    bool exiting = interpreter_exiting().load();
    gil_waiters().fetch_sub(1);
    if (exiting) return false;
    try {
        f();
    } catch (platform::ForcedUnwind&) {
        // Python ended this thread while f waited for the GIL: it no longer holds it.
        held.owned = false;
        throw;
    }
    return true;
}

// Parks the calling thread for good. For a thread that would have to re-enter an interpreter
// that is shutting down: the process is about to end, and ending the thread instead (what
// CPython does to such threads) would unwind through C++ frames that cannot be unwound.
[[noreturn]] inline void park_thread_forever() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}

// Takes the GIL back after without_gil(); see there.
inline void take_back_gil(PyThreadState* state) {
    if (interpreter_finalizing()) park_thread_forever();
    PyEval_RestoreThread(state);
}

// Runs f() with the GIL released: blocking work (a child process, the network, SQLite) called
// from Python. Unlike a scoped release, the GIL is taken back outside any destructor, and not
// at all once the interpreter is finalizing (a host's daemon thread left inside a blocking call
// at exit), so no exit path can end the thread inside C++ frames. While the atexit handlers run
// the host's threads go on as usual (a handler may join them). Exceptions of f propagate
// after the GIL is back.
template <typename F> auto without_gil(F&& f) -> decltype(f()) {
    using Result = decltype(f());
    if constexpr (std::is_void_v<Result>) {
        without_gil([&] {
            f();
            return true;
        });
    } else {
        PyThreadState* state = PyEval_SaveThread();
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            result.emplace(f());
        } catch (platform::ForcedUnwind&) {
            throw;
        } catch (...) {
            error = std::current_exception();
        }
        take_back_gil(state);
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

// A strong reference to a Python object that a worker carries without the GIL. Dropped with the
// GIL held; when the interpreter is already gone it is deliberately leaked.
class WorkerRef {
  public:
    WorkerRef() = default;
    explicit WorkerRef(nanobind::handle h) : obj_(h.inc_ref().ptr()) {} // GIL held
    WorkerRef(WorkerRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    WorkerRef& operator=(WorkerRef&& other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }
    WorkerRef(const WorkerRef&) = delete;
    WorkerRef& operator=(const WorkerRef&) = delete;
    ~WorkerRef() { reset(); }

    nanobind::handle get() const { return obj_; }
    void reset() {
        if (!obj_) return;
        PyObject* obj = std::exchange(obj_, nullptr);
        with_gil([obj] { Py_DECREF(obj); });
    }

  private:
    PyObject* obj_ = nullptr;
};

// Runs f() on a worker with the GIL held: f builds the callback's arguments and calls it. A
// Python error escaping f is reported on stderr. Returns false when f raised or the interpreter
// is exiting, so the worker can end.
template <typename F> bool call_python(F&& f) {
    bool ok = false;
    with_gil([&] {
        try {
            f();
            ok = true;
        } catch (nanobind::python_error& e) {
            e.restore();
            report_worker_error();
        } catch (nanobind::cast_error&) {
            PyErr_SetString(PyExc_TypeError, "could not convert a callback argument");
            report_worker_error();
        } catch (std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
            report_worker_error();
        }
    });
    return ok;
}

// Starts body() on a new detached thread, without the GIL. The calling thread must hold the
// GIL only to build what body captures; failure to start a thread raises to the caller.
inline void spawn_worker(std::function<void()> body) {
    std::thread([body = std::move(body)]() mutable {
        try {
            body();
        } catch (platform::ForcedUnwind&) {
            throw; // the thread is being ended (interpreter exit): let the unwind finish
        } catch (std::exception& e) {
            std::fprintf(stderr, "Exception in worker thread: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Exception in worker thread: unknown error\n");
        }
        // body's captures (WorkerRefs among them) are released here, with the GIL if alive
        body = nullptr;
    }).detach();
}

} // namespace tunelo
