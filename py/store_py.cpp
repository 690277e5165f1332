#include "py/store_py.hpp"

#include "core/fs_dirs.hpp"
#include "core/sqlite_db.hpp"
#include "py/runtime.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <vector>

namespace nb = nanobind;

namespace tunelo {
namespace {

// The sqlite3 exception class for a result code, as CPython's sqlite3 module chooses it.
const char* sqlite3_exception_name(int code) {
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

std::optional<std::string> bytes_of_fs_path(nb::handle value, bool raise) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(value.ptr(), &bytes)) {
        if (raise) throw nb::python_error();
        PyErr_Clear();
        return std::nullopt;
    }
    std::string path(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return path;
}

nb::str str_of_utf8(const std::string& text) {
    PyObject* str =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (!str) throw nb::python_error();
    return nb::steal<nb::str>(str);
}

} // namespace

std::optional<std::string> fs_path(nb::handle value) {
    return bytes_of_fs_path(value, false);
}

std::string fs_path_or_raise(nb::handle value) {
    return *bytes_of_fs_path(value, true);
}

std::optional<std::string> utf8_if_encodable(nb::handle str) {
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (!data) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(data, static_cast<size_t>(size));
}

void require_str(nb::handle value, const char* function, const char* name) {
    if (PyUnicode_Check(value.ptr())) return;
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %.200s", function, name,
                 Py_TYPE(value.ptr())->tp_name);
    throw nb::python_error();
}

void set_default_store_paths(nb::module_& m) {
    nb::object os_path = nb::module_::import_("os").attr("path");
    nb::object cache_dir = os_path.attr("expanduser")("~/.tunelo");
    m.attr("CACHE_DIR") = cache_dir;
    m.attr("DB_PATH") = os_path.attr("join")(cache_dir, "cache.db");
}

namespace {

// The two settings of `module`, or invalid objects (no error left set).
std::pair<nb::object, nb::object> path_settings(nb::handle module) {
    static PyObject* const cache_dir_name = PyUnicode_InternFromString("CACHE_DIR");
    static PyObject* const db_path_name = PyUnicode_InternFromString("DB_PATH");
    if (!module.is_valid() || module.is_none()) return {};
    nb::object cache_dir = nb::steal(PyObject_GetAttr(module.ptr(), cache_dir_name));
    nb::object db_path = nb::steal(PyObject_GetAttr(module.ptr(), db_path_name));
    if (!cache_dir.is_valid() || !db_path.is_valid()) {
        PyErr_Clear();
        return {};
    }
    return {std::move(cache_dir), std::move(db_path)};
}

std::optional<StorePaths> fs_paths(nb::handle cache_dir, nb::handle db_path) {
    std::optional<std::string> cache_dir_path = fs_path(cache_dir);
    std::optional<std::string> db_path_path = fs_path(db_path);
    if (!cache_dir_path || !db_path_path) return std::nullopt;
    return StorePaths{std::move(*cache_dir_path), std::move(*db_path_path)};
}

// A value whose fs path cannot change while it lives: str and bytes themselves (an os.PathLike
// object may answer differently each time).
bool immutable_path(nb::handle value) {
    return PyUnicode_CheckExact(value.ptr()) || PyBytes_CheckExact(value.ptr());
}

} // namespace

std::optional<StorePaths> read_store_paths(nb::handle module) {
    auto [cache_dir, db_path] = path_settings(module);
    if (!cache_dir.is_valid()) return std::nullopt;
    return fs_paths(cache_dir, db_path);
}

std::optional<StorePaths> StorePathsReader::read(nb::handle module) {
    auto [cache_dir, db_path] = path_settings(module);
    if (!cache_dir.is_valid()) return std::nullopt;
    if (cache_dir.ptr() == cache_dir_ && db_path.ptr() == db_path_) return paths_;
    std::optional<StorePaths> paths = fs_paths(cache_dir, db_path);
    if (paths && immutable_path(cache_dir) && immutable_path(db_path)) {
        Py_XSETREF(cache_dir_, cache_dir.release().ptr());
        Py_XSETREF(db_path_, db_path.release().ptr());
        paths_ = *paths;
    }
    return paths;
}

void init_store(nb::handle module, const cache::Table& table) {
    std::string cache_dir = fs_path_or_raise(module.attr("CACHE_DIR"));
    std::string db_path = fs_path_or_raise(module.attr("DB_PATH"));
    try {
        without_gil([&] { cache::init(table, cache_dir, db_path); });
        return;
    } catch (const FsError& e) {
        errno = e.code().value();
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, e.path().c_str());
    } catch (const sqlite::Error& e) {
        if (e.code() == SQLITE_NOMEM) {
            PyErr_NoMemory();
        } else {
            nb::object sqlite3 = nb::module_::import_("sqlite3");
            nb::object error = sqlite3.attr(sqlite3_exception_name(e.code()));
            PyErr_SetString(error.ptr(), e.what());
        }
    }
    throw nb::python_error();
}

namespace detail {
namespace {

// The UTF-8 of each part, or nullopt when one holds lone surrogates.
std::optional<std::vector<std::string>> utf8_parts(std::initializer_list<nb::handle> key) {
    std::vector<std::string> parts;
    for (nb::handle part : key) {
        std::optional<std::string> utf8 = utf8_if_encodable(part);
        if (!utf8) return std::nullopt;
        parts.push_back(std::move(*utf8));
    }
    return parts;
}

std::vector<std::string_view> views_of(const std::vector<std::string>& parts) {
    return std::vector<std::string_view>(parts.begin(), parts.end());
}

} // namespace

nb::str store_get(nb::handle module, const cache::Table& table,
                  std::initializer_list<nb::handle> key) {
    std::optional<StorePaths> paths = read_store_paths(module);
    std::optional<std::vector<std::string>> parts = utf8_parts(key);
    if (!paths || !parts) return nb::str(""); // no stored text has such a key
    std::string text =
        without_gil([&] { return cache::get(table, paths->db_path, views_of(*parts)); });
    return str_of_utf8(text);
}

void store_save(nb::handle module, const cache::Table& table, std::initializer_list<nb::handle> key,
                nb::handle text) {
    std::optional<StorePaths> paths = read_store_paths(module);
    std::optional<std::vector<std::string>> parts = utf8_parts(key);
    std::optional<std::string> utf8_text = utf8_if_encodable(text);
    // As a failed save: nothing stored, nothing raised.
    if (!paths || !parts || !utf8_text) return;
    without_gil([&] {
        cache::save(table, paths->cache_dir, paths->db_path, views_of(*parts), *utf8_text);
    });
}

} // namespace detail
} // namespace tunelo
