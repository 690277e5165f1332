#include "py/process_state.hpp"

#include <nanobind/nanobind.h>

#include <atomic>

namespace tunelo {
namespace {

// The layout of ProcessState is part of the name: a module built from other sources would use
// a capsule of its own instead of misreading this one.
constexpr const char* kCapsuleName = "tunelo.ProcessState.v2";

std::atomic<ProcessState*> cached{nullptr};

ProcessState* find_or_create() {
    PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (!dict) throw nanobind::python_error();
    PyObject* capsule = PyDict_GetItemString(dict, kCapsuleName); // borrowed
    if (capsule) {
        void* state = PyCapsule_GetPointer(capsule, kCapsuleName);
        if (!state) throw nanobind::python_error();
        return static_cast<ProcessState*>(state);
    }
    auto* state = new ProcessState; // never freed, see the header
    nanobind::object made = nanobind::steal(PyCapsule_New(state, kCapsuleName, nullptr));
    if (!made.is_valid() || PyDict_SetItemString(dict, kCapsuleName, made.ptr()) != 0)
        throw nanobind::python_error();
    return state;
}

} // namespace

ProcessState& process_state() {
    if (ProcessState* state = cached.load(std::memory_order_acquire)) return *state;
    ProcessState* state = find_or_create(); // the GIL orders the first calls
    cached.store(state, std::memory_order_release);
    return *state;
}

} // namespace tunelo
