// Python's side of the cache stores (uses nanobind; include only from src/ units): path
// settings as os.fsencode() bytes, and store errors raised as Python raises them.
#pragma once

#include "core/fs_dirs.hpp"
#include "core/py_worker.hpp"
#include "core/sqlite_db.hpp"

#include <nanobind/nanobind.h>
#include <sqlite3.h>

#include <cerrno>
#include <optional>
#include <string>

namespace tunelo {

// GIL held. The bytes os.fsencode(value) gives for a str, bytes or os.PathLike value; nullopt
// (no Python error left set) for anything else.
inline std::optional<std::string> fs_path(nanobind::handle value) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(value.ptr(), &bytes)) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::string path(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return path;
}

// GIL held. As fs_path(), raising the TypeError of os functions instead of giving nullopt.
inline std::string fs_path_or_raise(nanobind::handle value) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(value.ptr(), &bytes)) throw nanobind::python_error();
    std::string path(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return path;
}

// The sqlite3 exception class for a result code, as CPython's sqlite3 module chooses it.
inline const char* sqlite3_exception_name(int code) {
    switch (code) {
    case SQLITE_INTERNAL:
    case SQLITE_NOTFOUND:
        return "InternalError";
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
        return "OperationalError";
    case SQLITE_TOOBIG:
        return "DataError";
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
        return "IntegrityError";
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
        return "InterfaceError";
    default: // SQLITE_CORRUPT, SQLITE_NOTADB, ...
        return "DatabaseError";
    }
}

// GIL held. Runs f (which must not need the GIL) with the GIL released, and raises its store
// errors as Python would: FsError as OSError (FileExistsError, PermissionError, ...) with the
// path, sqlite::Error as the matching sqlite3 exception.
template <typename F> void run_store_operation(F&& f) {
    try {
        without_gil(f);
        return;
    } catch (const FsError& e) {
        errno = e.code().value();
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, e.path().c_str());
    } catch (const sqlite::Error& e) {
        if (e.code() == SQLITE_NOMEM) {
            PyErr_NoMemory();
        } else {
            nanobind::object sqlite3 = nanobind::module_::import_("sqlite3");
            nanobind::object error = sqlite3.attr(sqlite3_exception_name(e.code()));
            PyErr_SetString(error.ptr(), e.what());
        }
    }
    throw nanobind::python_error();
}

} // namespace tunelo
