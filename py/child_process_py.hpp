// Python's view of run_child, for modules (uses nanobind; include only from src/ units).
//
//     tunelo::base::ChildResult r = tunelo::run_child_py({"curl", "-s", url}, 8.0); // GIL held
//     nb::str text = tunelo::str_from_utf8(r.out);                       // py/convert.hpp
//
// The child runs with the GIL released. Errors reach Python as subprocess users know them
// (py/errors.hpp): FileNotFoundError (an OSError; PermissionError etc. for other start failures)
// when the program cannot be started, TimeoutError when the limit passed (the child is already
// gone), OSError when it wrote more than max_output_bytes (it has been killed), ValueError for
// an argument holding a NUL byte. A query that must answer "no result" catches
// nb::python_error around both calls.
#pragma once

#include "core/base/child_process.hpp"
#include "py/convert.hpp"
#include "py/runtime.hpp"

#include <string>
#include <vector>

namespace tunelo {

// Call with the GIL held; it is released while the child runs.
inline base::ChildResult run_child_py(const std::vector<std::string>& argv, double timeout_seconds,
                                      base::ChildOutput output = base::ChildOutput::Capture,
                                      size_t max_output_bytes = base::kUnlimitedOutput) {
    return call_core(
        [&] { return base::run_child(argv, timeout_seconds, output, max_output_bytes); });
}

} // namespace tunelo
