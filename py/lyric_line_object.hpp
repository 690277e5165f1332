// LyricLine as a plain CPython type: two object slots, like a class with __slots__.
//
// It is written with the C API rather than as a nanobind class because parsing creates one per
// lyric line and the current-line lookup reads `time` of each on every poll: a fixed struct
// layout makes both a handful of instructions per line.
#pragma once

#include <Python.h>

namespace tunelo {

struct LyricLineObject {
    PyObject_HEAD PyObject* time; // either may be NULL after `del line.time`
    PyObject* text;
};

// Creates the LyricLine type (once per process) for the module named `module_name`.
// Returns a borrowed reference valid for the life of the process, or NULL with an exception.
PyTypeObject* lyric_line_type(const char* module_name);

// A new LyricLine holding the given references (both stolen). NULL with an exception on failure.
PyObject* new_lyric_line(PyTypeObject* type, PyObject* time, PyObject* text);

} // namespace tunelo
