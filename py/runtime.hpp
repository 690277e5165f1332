// The Python-facing runtime: threads, the GIL and the interpreter's exit, in one place.
//
// Two kinds of threads run our code. A host thread is inside a call from Python (it holds the
// GIL when it enters). A worker is a detached thread started by spawn_worker() for a background
// request; it runs without the GIL and takes it only to call back or to let go of objects.
// The interpreter goes through three stages: running; exiting (the atexit handlers run, ours
// among them); finalizing (after the handlers, until the process ends).
//
// clang-format off
// | primitive              | host thread, running / atexit | host thread, finalizing     | worker, running         | worker, exiting or finalizing       |
// |------------------------|-------------------------------|-----------------------------|-------------------------|-------------------------------------|
// | without_gil(f)         | GIL released, f, GIL back     | f; the GIL is never taken   | (holds no GIL)          | (holds no GIL)                      |
// |                        |                               | back: the thread parks      |                         |                                     |
// | with_gil(f)            | (holds the GIL)               | -                           | GIL taken, f runs       | refused: false, f not run           |
// | with_gil(f, Release)   | -                             | -                           | as above                | runs while the exit hook drains;    |
// |                        |                               |                             |                         | then refused (objects abandoned)    |
// | call_python(f)         | -                             | -                           | with_gil + an escaping  | refused                             |
// |                        |                               |                             | error on stderr         |                                     |
// | WorkerRef::reset()     | reference dropped at once     | dropped at once             | with_gil(Release)       | dropped while draining, else        |
// |                        |                               |                             |                         | abandoned                           |
// | spawn_worker(body)     | starts a worker (and the exit | -                           | -                       | no worker starts; body dropped at   |
// |                        | hook, once per module)        |                             |                         | once                                |
// | WorkerGil::without(f)  | -                             | -                           | f runs                  | WorkerStop thrown: the worker ends  |
// | WorkerGil::with(f)     | -                             | -                           | call_python(f)          | WorkerStop thrown                   |
// | blocking waits: the    | as usual, to their limits;    | end when the library gate   | as usual                | end at once (worker_stop); later    |
// | network, a child, a    | children still running at the | closes; later uses park     |                         | library uses park once the gate is  |
// | database lock          | end are killed                |                             |                         | closed                              |
// clang-format on
//
// The exit hook (one per module, registered by its first spawn_worker() or blocking call, that
// is its first without_gil()): runs the module's exit steps, asks the module's workers to stop,
// waits at most kExitWaitBudget for them to end and let go of their objects while the interpreter
// is alive, then refuses every GIL request; after finalization the library gate
// (core/base/library_gate.hpp) closes within the same budget before exit() tears libcurl, OpenSSL
// and simdjson down.
//
// State: what this header keeps (the exit stage and the counters below) is per module: every
// module has its own copy of this library (built with hidden symbols), its own workers and its
// own exit hook. What must be one per process lives in py/process_state.hpp. The counts are per
// process too: a forked child starts with none of its parent's workers or calls in flight.
#pragma once

#include "core/base/child_process.hpp"
#include "core/base/library_gate.hpp"
#include "core/base/park.hpp"
#include "core/base/per_process.hpp"
#include "core/base/worker_stop.hpp"

#include "core/base/platform.hpp"
#include "py/errors.hpp"

#include <nanobind/nanobind.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tunelo {

// The one wait budget of the exit: how long the hook waits for the workers to end, and how long
// the library gate waits for the last users of libcurl, OpenSSL and simdjson. Enough for a
// transfer to give up and clean up and for a parse to finish; a thread that takes longer is
// stuck somewhere no signal reaches, and the exit goes on without it.
constexpr std::chrono::milliseconds kExitWaitBudget{2000};

// How far the interpreter's exit has come, as this module's workers see it. Plain atomics have
// no destructor, so workers may read them while the process exits.
enum class ExitStage : int {
    Running,  // workers call back as usual
    Draining, // the exit hook runs: workers end, and may take the GIL only to let go of objects
    Over,     // the hook is done: workers never take the GIL again
};

// What this header counts, per process: a forked child has none of its parent's workers or
// calls in flight, and its exit waits for its own alone (core/base/per_process.hpp).
struct RuntimeCounts {
    std::atomic<ExitStage> stage{ExitStage::Running};
    // Threads from "may I take the GIL?" to the end of their GIL section: the exit hook waits
    // for them before finalization goes on, so none of them is caught inside
    // PyGILState_Ensure or halfway through its section.
    std::atomic<int> gil_sections{0};
    // Worker threads that have not ended yet.
    std::atomic<int> live_workers{0};
    // Threads inside a call with the GIL released (without_gil). One that never comes back was
    // abandoned by the interpreter at exit: a host's daemon thread.
    std::atomic<int> calls_without_gil{0};
    // Set when a worker had to leave a reference behind: its exit came too late to take the GIL.
    std::atomic<bool> references_abandoned{false};

    // In a forked child, on the parent's counts: the parent's workers and calls in flight do not
    // exist here, yet their Python objects were copied with the parent's memory, referenced for
    // good. The child then keeps them as it would keep an abandoned daemon thread's.
    void forget_in_child();
};

// Set in a forked child whose parent had workers or calls in flight (see above).
inline std::atomic<bool>& inherited_thread_objects() {
    static std::atomic<bool> inherited{false};
    return inherited;
}

inline void RuntimeCounts::forget_in_child() {
    if (live_workers.load() > 0 || calls_without_gil.load() > 0)
        inherited_thread_objects().store(true);
}

inline RuntimeCounts& runtime_counts() {
    static base::PerProcess<RuntimeCounts> counts; // trivially destructible: never torn down
    return counts.get();
}

inline std::atomic<ExitStage>& exit_stage() {
    return runtime_counts().stage;
}

// Set as soon as the interpreter starts exiting (the atexit handlers run).
inline bool interpreter_exiting() {
    return exit_stage().load() != ExitStage::Running;
}

inline std::atomic<int>& gil_sections() {
    return runtime_counts().gil_sections;
}

inline std::atomic<int>& live_workers() {
    return runtime_counts().live_workers;
}

inline std::atomic<int>& calls_without_gil() {
    return runtime_counts().calls_without_gil;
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
    return !interpreter_exiting() && !interpreter_finalizing();
}

// What a module must end first at exit, before its workers are asked to stop (the MPRIS
// watches, the hotkey monitors: each lets go of its callback while Python still runs). GIL held;
// each step is registered once, at module load.
inline std::vector<void (*)()>& exit_steps() {
    static auto* steps = new std::vector<void (*)()>(); // never destroyed: read at exit
    return *steps;
}

// Registers `step` and, with it, the module's exit hook that runs it. GIL held (module load).
inline void ensure_exit_hook();
inline void add_exit_step(void (*step)()) {
    exit_steps().push_back(step);
    ensure_exit_hook();
}

// Whether Python threads other than the main one are still alive. From an atexit handler these
// are daemon threads (threading's shutdown has joined the others), which the interpreter
// abandons with whatever their frames hold: engine objects among them, though no call of ours
// is under way on them at this moment. GIL held.
inline bool daemon_threads_left() {
    namespace nb = nanobind;
    try {
        // Looked up, not imported: an import at exit could wait for good on a module that a
        // thread of the parent was importing when this process was forked. Without threading
        // in sys.modules there are no such threads.
        nb::object threading = nb::steal(PyImport_GetModule(nb::str("threading").ptr()));
        if (!threading.is_valid()) {
            PyErr_Clear(); // a lookup that failed tells as little as one that found nothing
            return false;
        }
        nb::object main = threading.attr("main_thread")();
        for (nb::handle thread : threading.attr("enumerate")())
            if (!thread.is(main) && nb::cast<bool>(thread.attr("is_alive")())) return true;
    } catch (const nb::python_error&) { // no threading module any more: nothing to tell
    }
    return false;
}

// The exit hook (an atexit handler, GIL held): runs the module's exit steps, asks the workers to
// stop, and gives them a bounded while to end and let go of their Python objects. A worker still
// running after that (a callback that blocks, a step no signal reaches) is abandoned with whatever
// it holds, as any daemon thread is.
inline void drain_workers_at_exit() {
    ExitStage running = ExitStage::Running; // once, though a module loaded twice registers twice
    if (!exit_stage().compare_exchange_strong(running, ExitStage::Draining)) return;
    if (daemon_threads_left()) runtime_counts().references_abandoned.store(true);
    for (void (*step)() : exit_steps())
        step();
    base::worker_stop::request();
    PyThreadState* state = PyEval_SaveThread();
    auto deadline = std::chrono::steady_clock::now() + kExitWaitBudget;
    auto wait_for = [&](std::atomic<int>& count) {
        while (count.load() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    wait_for(live_workers());
    exit_stage().store(ExitStage::Over);
    wait_for(gil_sections());
    PyEval_RestoreThread(state);
}

// Runs once the interpreter has finished (a Py_AtExit function), before exit() tears the
// libraries down and before nanobind's leak check, which runs after it.
inline void finish_exit() {
    // Children that calls of this module started and that still run (a host's daemon thread was
    // waiting for one) would outlive the process: they end with it.
    base::end_running_children();
    base::library_gate::close(kExitWaitBudget);
    // Threads the interpreter abandoned inside our calls (a host's daemon threads) and workers
    // that outlived the exit hook keep what their frames and captures hold, by design: CPython
    // never unwinds a daemon thread. So do the copies of a parent's threads in a forked child.
    // nanobind would report those objects as leaks of the binding code; it is told not to in this
    // case only, so that a real leak is reported otherwise.
    // A worker that was abandoned may have ended since, so what it left behind is remembered
    // rather than read off the count of workers still running.
    RuntimeCounts& counts = runtime_counts();
    if (counts.calls_without_gil.load() > 0 || counts.live_workers.load() > 0 ||
        counts.references_abandoned.load() || inherited_thread_objects().load())
        nanobind::set_leak_warnings(false);
}

// Registers the module's exit hook (the atexit handler above and the Py_AtExit step) the first
// time the module starts a worker or a blocking call. GIL held. Cheap after the first time.
inline void ensure_exit_hook() {
    static std::atomic<bool> registered{false};
    if (registered.load(std::memory_order_acquire)) return;
    namespace nb = nanobind;
    nb::module_::import_("atexit").attr("register")(nb::cpp_function(drain_workers_at_exit));
    if (Py_AtExit(finish_exit) != 0)
        std::fprintf(stderr, "tunelo: could not register the exit handler of the libraries\n");
    registered.store(true, std::memory_order_release); // the GIL orders concurrent first calls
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

// What a worker takes the GIL for: to call back (only while the interpreter runs as usual), or
// to let go of its Python objects (also while the exit hook waits for the workers to end).
enum class GilUse { Deliver, Release };

// Runs f() with the GIL held, unless the interpreter is exiting (see GilUse). Returns whether f
// ran.
template <typename F>
TUNELO_CATCHES_FORCED_UNWIND bool with_gil(F&& f, GilUse use = GilUse::Deliver) {
    struct Counted {
        Counted() { gil_sections().fetch_add(1); }
        ~Counted() { gil_sections().fetch_sub(1); } // after the GIL is given back
    } counted;
    ExitStage stage = exit_stage().load();
    bool allowed =
        stage == ExitStage::Running || (use == GilUse::Release && stage == ExitStage::Draining);
    if (!allowed || interpreter_finalizing()) return false;
    struct Held {
        PyGILState_STATE state = PyGILState_Ensure();
        bool owned = true;
        ~Held() {
            if (owned) PyGILState_Release(state);
        }
    } held;
    // The hook may have begun while this thread waited for the GIL: no callback then. Letting
    // go of objects is still safe, as the hook waits for this section before going on.
    if (use == GilUse::Deliver && interpreter_exiting()) return false;
    try {
        f();
    } catch (base::platform::ForcedUnwind&) {
        // Python ended this thread while f waited for the GIL: it no longer holds it.
        held.owned = false;
        throw;
    }
    return true;
}

// Takes the GIL back after without_gil(); see there.
TUNELO_CATCHES_FORCED_UNWIND inline void take_back_gil(PyThreadState* state) {
    if (interpreter_finalizing()) base::park_thread_forever();
    try {
        PyEval_RestoreThread(state);
    } catch (base::platform::ForcedUnwind&) {
        // Finalization began while this thread waited for the GIL, and CPython ends such a
        // thread. It holds no GIL now; parking it (the catch is never left) keeps the unwind
        // from reaching frames that cannot take it (nanobind's call dispatch).
        base::park_thread_forever();
    }
}

// Runs f() with the GIL released: blocking work (a child process, the network, SQLite) called
// from Python. Unlike a scoped release, the GIL is taken back outside any destructor, and not
// at all once the interpreter is finalizing (a host's daemon thread left inside a blocking call
// at exit), so no exit path can end the thread inside C++ frames. While the atexit handlers run
// the host's threads go on as usual (a handler may join them). Exceptions of f propagate
// after the GIL is back.
template <typename F> TUNELO_CATCHES_FORCED_UNWIND auto without_gil(F&& f) -> decltype(f()) {
    using Result = decltype(f());
    if constexpr (std::is_void_v<Result>) {
        without_gil([&] {
            f();
            return true;
        });
    } else {
        ensure_exit_hook();
        calls_without_gil().fetch_add(1);
        PyThreadState* state = PyEval_SaveThread();
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            result.emplace(f());
        } catch (base::platform::ForcedUnwind&) {
            throw;
        } catch (...) {
            error = std::current_exception();
        }
        take_back_gil(state); // never returns to a thread the interpreter abandoned
        calls_without_gil().fetch_sub(1);
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

// without_gil() for the core's own work: its C++ errors reach Python as py/errors.hpp's table
// says (an OSError with the path, a sqlite3 error, ...). GIL held.
template <typename F> auto call_core(F&& f) -> decltype(f()) {
    try {
        return without_gil(std::forward<F>(f));
    } catch (const nanobind::python_error&) {
        throw;
    } catch (const std::exception&) {
        raise_as_python();
    }
}

// A strong reference to a Python object that a worker carries without the GIL. Dropped with the
// GIL held (workers let go of theirs while the exit hook waits for them); only a worker that
// outlives the hook leaks it, as the interpreter is gone by then.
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
        // On a host's thread (a call of ours, a request dropped at exit) the GIL is held, also
        // after the exit hook; a worker takes it, while that is still allowed.
        if (!base::worker_stop::this_thread_is_worker() && PyGILState_Check()) {
            Py_DECREF(obj);
            return;
        }
        if (!with_gil([obj] { Py_DECREF(obj); }, GilUse::Release))
            runtime_counts().references_abandoned.store(true); // left for good, on purpose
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
        } catch (std::exception&) {
            try {
                raise_as_python();
            } catch (nanobind::python_error& e) {
                e.restore();
                report_worker_error();
            }
        }
    });
    return ok;
}

// A worker's body, on its own thread: what escapes it is reported, and a forced unwind (the
// interpreter's exit) goes on.
TUNELO_CATCHES_FORCED_UNWIND inline void run_worker_body(const std::function<void()>& body) {
    try {
        body();
    } catch (base::platform::ForcedUnwind&) {
        throw; // the thread is being ended (interpreter exit): let the unwind finish
    } catch (std::exception& e) {
        std::fprintf(stderr, "Exception in worker thread: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Exception in worker thread: unknown error\n");
    }
}

// Starts body() on a new detached thread, without the GIL. Call with the GIL held (body's
// captures are built with it); failure to start a thread raises to the caller. Once the exit
// has begun no worker starts: it could never call back, and body is dropped at once.
inline void spawn_worker(std::function<void()> body) {
    if (interpreter_exiting()) return; // body's captures are let go of here, GIL held
    ensure_exit_hook();
    struct Counted {
        Counted() { live_workers().fetch_add(1); }
        ~Counted() { live_workers().fetch_sub(1); }
    };
    auto counted = std::make_unique<Counted>(); // from here until the thread's last step
    std::thread([body = std::move(body), counted = std::move(counted)]() mutable {
        base::worker_stop::mark_this_thread();
        run_worker_body(body);
        // body's captures (WorkerRefs among them) are released here, with the GIL if alive
        body = nullptr;
        counted.reset();
    }).detach();
}

// ---- One operation written once for both places it runs ----
//
// Called from Python (the GIL is held and released around blocking work) or on a worker (no
// GIL; it is taken for Python work only):
//
//     void lookup(tunelo::GilSteps& gil) {
//         gil.without([&] { body = net::http::get(...); });   // blocking, no GIL
//         gil.with([&] { value = callback(text); });     // Python objects, GIL held
//     }
//     tunelo::CallerGil caller;  lookup(caller);          // from a bound method
//     tunelo::WorkerGil worker;  lookup(worker);          // in spawn_worker's body; catch
//                                                         // tunelo::WorkerStop around it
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
