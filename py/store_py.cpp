#include "py/store_py.hpp"

#include "core/store/sqlite_db.hpp"
#include "py/runtime.hpp"

#include <vector>

namespace nb = nanobind;

namespace tunelo {

void set_default_store_paths(nb::module_& m) {
    nb::object os_path = nb::module_::import_("os").attr("path");
    nb::object cache_dir = os_path.attr("expanduser")("~/.tunelo");
    m.attr("CACHE_DIR") = cache_dir;
    m.attr("DB_PATH") = os_path.attr("join")(cache_dir, "cache.db");
}

namespace {

// What a path setting that is missing or not a path does: the store reads and saves nothing,
// or (for the store's own init) the error is raised as Python would raise it.
enum class BadPath { NoStore, Raise };

// The two settings of `module`, or invalid objects.
std::pair<nb::object, nb::object> path_settings(nb::handle module, BadPath bad) {
    static PyObject* const cache_dir_name = PyUnicode_InternFromString("CACHE_DIR");
    static PyObject* const db_path_name = PyUnicode_InternFromString("DB_PATH");
    if (!module.is_valid() || module.is_none()) return {};
    nb::object cache_dir = nb::steal(PyObject_GetAttr(module.ptr(), cache_dir_name));
    nb::object db_path = cache_dir.is_valid()
                             ? nb::steal(PyObject_GetAttr(module.ptr(), db_path_name))
                             : nb::object();
    if (!cache_dir.is_valid() || !db_path.is_valid()) {
        if (bad == BadPath::Raise) throw nb::python_error();
        PyErr_Clear();
        return {};
    }
    return {std::move(cache_dir), std::move(db_path)};
}

std::optional<StorePaths> fs_paths(nb::handle cache_dir, nb::handle db_path, BadPath bad) {
    if (bad == BadPath::Raise)
        return StorePaths{fs_path_or_raise(cache_dir), fs_path_or_raise(db_path)};
    std::optional<std::string> cache_dir_path = fs_path(cache_dir);
    std::optional<std::string> db_path_path = fs_path(db_path);
    if (!cache_dir_path || !db_path_path) return std::nullopt;
    return StorePaths{std::move(*cache_dir_path), std::move(*db_path_path)};
}

std::optional<StorePaths> store_paths_of(nb::handle module, BadPath bad) {
    auto [cache_dir, db_path] = path_settings(module, bad);
    if (!cache_dir.is_valid()) return std::nullopt;
    return fs_paths(cache_dir, db_path, bad);
}

// A value whose fs path cannot change while it lives: str and bytes themselves (an os.PathLike
// object may answer differently each time).
bool immutable_path(nb::handle value) {
    return PyUnicode_CheckExact(value.ptr()) || PyBytes_CheckExact(value.ptr());
}

} // namespace

std::optional<StorePaths> read_store_paths(nb::handle module) {
    return store_paths_of(module, BadPath::NoStore);
}

std::optional<StorePaths> StorePathsReader::read(nb::handle module) {
    auto [cache_dir, db_path] = path_settings(module, BadPath::NoStore);
    if (!cache_dir.is_valid()) return std::nullopt;
    if (cache_dir.ptr() == cache_dir_ && db_path.ptr() == db_path_) return paths_;
    std::optional<StorePaths> paths = fs_paths(cache_dir, db_path, BadPath::NoStore);
    if (paths && immutable_path(cache_dir) && immutable_path(db_path)) {
        Py_XSETREF(cache_dir_, cache_dir.release().ptr());
        Py_XSETREF(db_path_, db_path.release().ptr());
        paths_ = *paths;
    }
    return paths;
}

void init_store(nb::handle module, const store::cache::Table& table) {
    StorePaths paths = *store_paths_of(module, BadPath::Raise);
    call_core([&] { store::cache::init(table, paths.cache_dir, paths.db_path); });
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

nb::str store_get(nb::handle module, const store::cache::Table& table,
                  std::initializer_list<nb::handle> key) {
    std::optional<StorePaths> paths = read_store_paths(module);
    std::optional<std::vector<std::string>> parts = utf8_parts(key);
    if (!paths || !parts) return nb::str(""); // no stored text has such a key
    std::string text =
        without_gil([&] { return store::cache::get(table, paths->db_path, views_of(*parts)); });
    return str_from_utf8(text);
}

void store_save(nb::handle module, const store::cache::Table& table,
                std::initializer_list<nb::handle> key, nb::handle text) {
    std::optional<StorePaths> paths = read_store_paths(module);
    std::optional<std::vector<std::string>> parts = utf8_parts(key);
    std::optional<std::string> utf8_text = utf8_if_encodable(text);
    // As a failed save: nothing stored, nothing raised.
    if (!paths || !parts || !utf8_text) return;
    without_gil([&] {
        store::cache::save(table, paths->cache_dir, paths->db_path, views_of(*parts), *utf8_text);
    });
}

} // namespace detail
} // namespace tunelo
