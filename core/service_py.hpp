// What the two caching services (lyrics, translation) share on the Python side (uses nanobind;
// include only from src/ units): the module whose settings the class reads, the store paths read
// from it, the singleton reached through shared(), and cycle collection of the instance.
#pragma once

#include "core/store_py.hpp"

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

namespace tunelo {

// The module whose CACHE_DIR and DB_PATH a service class reads: the one that bound the class.
// Held weakly, so that the module is freed as usual when the interpreter ends.
class BoundModule {
  public:
    void bind(nanobind::module_& m) {
        ref_ = PyWeakref_NewRef(m.ptr(), nullptr);
        if (!ref_) throw nanobind::python_error();
    }
    // GIL held. The module, or None once it is gone.
    nanobind::handle get() const { return PyWeakref_GetObject(ref_); }

  private:
    PyObject* ref_ = nullptr;
};

// GIL held. Strict UTF-8 of a str, or nullopt (no error left set) when it holds lone
// surrogates, which neither SQLite's text nor a query can carry.
inline std::optional<std::string> utf8_if_encodable(nanobind::handle str) {
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (!data) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(data, static_cast<size_t>(size));
}

// The module attributes CACHE_DIR ("~/.tunelo", expanded) and DB_PATH (its "cache.db"), which
// both caching modules share and a host or test may reassign.
inline void set_default_store_paths(nanobind::module_& m) {
    nanobind::object os_path = nanobind::module_::import_("os").attr("path");
    nanobind::object cache_dir = os_path.attr("expanduser")("~/.tunelo");
    m.attr("CACHE_DIR") = cache_dir;
    m.attr("DB_PATH") = os_path.attr("join")(cache_dir, "cache.db");
}

struct StorePaths {
    std::string cache_dir;
    std::string db_path;
};

// GIL held. CACHE_DIR and DB_PATH of `module`, read when used so that a host can redirect them;
// nullopt (no error left set) when either is missing or not a path: the store then reads
// nothing and saves nothing.
inline std::optional<StorePaths> read_store_paths(nanobind::handle module) {
    namespace nb = nanobind;
    if (module.is_none()) return std::nullopt;
    nb::object cache_dir = nb::steal(PyObject_GetAttrString(module.ptr(), "CACHE_DIR"));
    nb::object db_path = nb::steal(PyObject_GetAttrString(module.ptr(), "DB_PATH"));
    if (!cache_dir.is_valid() || !db_path.is_valid()) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::optional<std::string> cache_dir_path = fs_path(cache_dir);
    std::optional<std::string> db_path_path = fs_path(db_path);
    if (!cache_dir_path || !db_path_path) return std::nullopt;
    return StorePaths{std::move(*cache_dir_path), std::move(*db_path_path)};
}

// `shared()`: the instance kept in the class attribute `_instance`, made on the first call.
template <typename Service> nanobind::object shared_service() {
    nanobind::handle cls = nanobind::type<Service>();
    nanobind::object instance = cls.attr("_instance");
    if (instance.is_none()) {
        instance = cls();
        cls.attr("_instance") = instance;
    }
    return instance;
}

// The singleton is reachable from its own class (`_instance`): the collector must see the
// instance's reference to its TLS context (`ssl_ctx`) to break that cycle when the
// interpreter ends. Pass as nb::type_slots(service_gc_slots<Service>()).
template <typename Service> PyType_Slot* service_gc_slots() {
    struct Gc {
        static int traverse(PyObject* self, visitproc visit, void* arg) {
            if (!nanobind::inst_ready(self)) return 0;
            Py_VISIT(nanobind::inst_ptr<Service>(self)->ssl_ctx.ptr());
            Py_VISIT(Py_TYPE(self));
            return 0;
        }
        static int clear(PyObject* self) {
            if (nanobind::inst_ready(self)) nanobind::inst_ptr<Service>(self)->ssl_ctx.reset();
            return 0;
        }
    };
    static PyType_Slot slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(&Gc::traverse)},
                                  {Py_tp_clear, reinterpret_cast<void*>(&Gc::clear)},
                                  {0, nullptr}};
    return slots;
}

} // namespace tunelo
