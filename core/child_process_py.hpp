// Python's view of run_child, for modules (uses nanobind; include only from src/ units).
//
//     tunelo::ChildResult r = tunelo::run_child_py({"curl", "-s", url}, 8.0); // GIL held
//     nb::str text = tunelo::decode_utf8_strict(r.out);
//
// The child runs with the GIL released. Errors reach Python as subprocess users know them:
// FileNotFoundError (an OSError; PermissionError etc. for other start failures) when the
// program cannot be started, TimeoutError when the limit passed (the child is already gone),
// OSError when it wrote more than max_output_bytes (it has been killed), ValueError for an
// argument holding a NUL byte. A query that must answer "no result" catches
// nb::python_error around both calls.
#pragma once

#include "core/child_process.hpp"
#include "core/py_worker.hpp"

#include <nanobind/nanobind.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tunelo {

// Call with the GIL held; it is released while the child runs.
inline ChildResult run_child_py(const std::vector<std::string>& argv, double timeout_seconds,
                                ChildOutput output = ChildOutput::Capture,
                                size_t max_output_bytes = kUnlimitedOutput) {
    try {
        return without_gil(
            [&] { return run_child(argv, timeout_seconds, output, max_output_bytes); });
    } catch (const ChildNotFound& e) {
        errno = e.code().value();
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, argv.front().c_str());
    } catch (const ChildTimeout& e) {
        PyErr_SetString(PyExc_TimeoutError, e.what());
    } catch (const ChildOutputTooLarge& e) {
        PyErr_SetString(PyExc_OSError, e.what());
    } catch (const std::system_error& e) {
        errno = e.code().value();
        PyErr_SetFromErrno(PyExc_OSError);
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    }
    throw nanobind::python_error();
}

// The bytes as str, strictly UTF-8: malformed input raises UnicodeDecodeError.
inline nanobind::str decode_utf8_strict(const std::string& bytes) {
    PyObject* text =
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (!text) throw nanobind::python_error();
    return nanobind::steal<nanobind::str>(text);
}

} // namespace tunelo
