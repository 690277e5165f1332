// The core's C++ errors as the Python exceptions that Python's own modules raise for the same
// failure, in one table (py/errors.cpp):
//
// | C++ error (core/)                        | Python exception                                  |
// |------------------------------------------|---------------------------------------------------|
// | FsError (a directory could not be made)  | OSError subclass by errno, with the path          |
// | ChildNotFound (a program did not start)  | OSError subclass by errno, with the program name  |
// | ChildTimeout                             | TimeoutError                                      |
// | ChildOutputTooLarge                      | OSError                                           |
// | store::sqlite::Error                            | sqlite3's class for the result code, as
// CPython's | |                                          | sqlite3 module picks it; MemoryError for
// NOMEM    | | other std::system_error                  | OSError subclass by errno | |
// std::invalid_argument                    | ValueError                                        | |
// std::bad_alloc                           | MemoryError                                       | |
// any other std::exception                 | RuntimeError                                      |
//
// call_core() (py/runtime.hpp) runs core work without the GIL under this table; a worker's
// callback step reports an escaping C++ error through it too. GIL held.
#pragma once

#include <nanobind/nanobind.h>

namespace tunelo {

// Call inside a catch block: sets the Python exception for the C++ error being handled and
// throws nanobind::python_error.
[[noreturn]] void raise_as_python();

} // namespace tunelo
