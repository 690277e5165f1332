/*
 * Turns the C++ exception being handled into a pending Python exception and then throws
 * nanobind::python_error, so a binding can call raise_as_python() from any catch block and let
 * nanobind carry the error to the caller. Handlers are tried in the order written, from the core's
 * own error types to std::exception, so each error gets the most specific mapping that fits it.
 * SQLite result codes are mapped to sqlite3 exception class names by a switch, and OS errors build
 * their OSError from errno.
 */
#include "py/errors.hpp"

#include "core/base/child_process.hpp"
#include "core/base/directories.hpp"
#include "core/store/sqlite_db.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

namespace nb = nanobind;

namespace tunelo {
namespace {

// The sqlite3 exception class for a result code, as CPython's sqlite3 module chooses it.
const char* sqlite3_exception_name(int code) {
    // Any code not listed falls to the default. Example: SQLITE_BUSY gives "OperationalError",
    // which is looked up as sqlite3.OperationalError.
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

void set_os_error(int error_number, const char* filename) {
    // PyErr_SetFromErrno reads errno to pick the OSError subclass and its message (ENOENT gives
    // FileNotFoundError), so errno must be set first.
    errno = error_number;
    if (filename)
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, filename);
    else
        PyErr_SetFromErrno(PyExc_OSError);
}

} // namespace

void raise_as_python() {
    try {
        // A bare throw rethrows the exception being handled; outside a catch block it calls
        // std::terminate.
        throw;
    } catch (const base::FsError& e) {
        set_os_error(e.code().value(), e.path().c_str());
    } catch (const base::ChildNotFound& e) {
        set_os_error(e.code().value(), e.program().c_str());
    } catch (const base::ChildTimeout& e) {
        PyErr_SetString(PyExc_TimeoutError, e.what());
    } catch (const base::ChildOutputTooLarge& e) {
        PyErr_SetString(PyExc_OSError, e.what());
    } catch (const store::sqlite::Error& e) {
        // An out-of-memory result becomes MemoryError rather than a sqlite3 class.
        if (e.code() == SQLITE_NOMEM) {
            PyErr_NoMemory();
        } else {
            // If this import or the attribute lookup raises, that python_error leaves this
            // function in place of the sqlite3 error.
            nb::object sqlite3 = nb::module_::import_("sqlite3");
            nb::object error = sqlite3.attr(sqlite3_exception_name(e.code()));
            PyErr_SetString(error.ptr(), e.what());
        }
    } catch (const std::system_error& e) {
        set_os_error(e.code().value(), nullptr);
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    // Reached only after a handler above has set an error; python_error takes that pending error
    // with it.
    throw nb::python_error();
}

} // namespace tunelo
