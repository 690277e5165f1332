// The Python side of a caching service, written once for both (lyrics, translation): the
// singleton class with `__init__` (TLS context, then the service's cache table), `_ssl_ctx`,
// `shared()` and `_instance`, cycle collection of the instance, the module-level part
// (CACHE_DIR, DB_PATH, `_create_ssl_context`, the TlsContext class) and the settings a request
// reads from the instance. Each service adds its own operations and constants.
// Python-facing (uses nanobind); GIL held.
//
//     struct LyricsService { nb::object ssl_ctx; };   // `_ssl_ctx`, in the module's own namespace
//     bind_caching_module(m);
//     auto cls = tunelo::bind_caching_service<LyricsService>(m, bound_module, kLyricsTable,
//                                                          "LyricsService", doc, init_doc);
//     cls.def("fetch_lyrics", ...);
#pragma once

#include "py/convert.hpp"

#include "core/store/cache_table.hpp"
#include "py/nb_once.hpp"
#include "py/runtime.hpp"
#include "py/store_py.hpp"
#include "py/tls_context_py.hpp"

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>

namespace tunelo {

// The module whose CACHE_DIR and DB_PATH a service class reads: the one that bound the class
// (a library imported under two names binds its class once). Held weakly, so that the module is
// freed as usual when the interpreter ends.
class BoundModule {
  public:
    void bind(nanobind::module_& m) {
        ref_ = PyWeakref_NewRef(m.ptr(), nullptr);
        if (!ref_) throw nanobind::python_error();
    }
    // The module, or None once it is gone.
    nanobind::handle get() const { return PyWeakref_GetObject(ref_); }
    // Its CACHE_DIR and DB_PATH as they are now (read_store_paths()).
    std::optional<StorePaths> store_paths() { return paths_.read(get()); }

  private:
    PyObject* ref_ = nullptr;
    StorePathsReader paths_;
};

// The TLS context in the service's `_ssl_ctx`; null when it holds something else (then the
// built-in client refuses https).
template <typename Service>
std::shared_ptr<const net::TlsContext> service_tls(nanobind::handle self) {
    return tls_context_of(nanobind::inst_ptr<Service>(self)->ssl_ctx);
}

// A str setting read from the instance, as `self.NAME` reads it (the class's value unless the
// instance has its own), as UTF-8. TypeError naming `qualified_name` when it is not a str;
// nullopt when it holds lone surrogates (no request can carry it).
std::optional<std::string> str_setting(nanobind::handle self, const char* name,
                                       const char* qualified_name);

namespace detail {

// `shared()`: the instance kept in the class attribute `_instance`, made on the first call. A
// failed construction stores nothing, so the next call tries again.
template <typename Service> nanobind::object shared_service() {
    nanobind::handle cls = nanobind::type<Service>();
    nanobind::object instance = cls.attr("_instance");
    if (instance.is_none()) {
        instance = cls();
        cls.attr("_instance") = instance;
    }
    return instance;
}

} // namespace detail

// The module-level part of a caching module: the exit watch of its workers, CACHE_DIR and
// DB_PATH, `_create_ssl_context()` and the TlsContext class (shared by every module).
void bind_caching_module(nanobind::module_& m);

// The service class, bound in `m` and tied to it (`bound`). Service is a struct whose one member
// is `nanobind::object ssl_ctx`. `__init__` makes `_ssl_ctx` with `_create_ssl_context()` and
// then the cache table (`table.create`), raising that one's errors; `_ssl_ctx` may be replaced;
// `shared()` and `_instance` as described above. Call it from the bind function given to
// bind_type_once, and add the service's own members to the class it returns.
template <typename Service>
nanobind::class_<Service> bind_caching_service(nanobind::module_& m, BoundModule& bound,
                                               const store::cache::Table& table, const char* name,
                                               const char* doc, const char* init_doc) {
    namespace nb = nanobind;
    bound.bind(m);
    // The singleton is reachable from its own class (`_instance`): the collector must see the
    // instance's reference to its TLS context to break that cycle when the interpreter ends.
    nb::class_<Service> cls(m, name, doc, nb::type_slots(gc_slots<Service, &Service::ssl_ctx>()));
    cls.def(
           "__init__",
           [&bound, &table](Service* self) {
               nb::object ssl_ctx = nb::cast(create_tls_context_object());
               init_store(bound.get(), table);
               new (self) Service();
               self->ssl_ctx = std::move(ssl_ctx);
           },
           init_doc)
        .def_rw("_ssl_ctx", &Service::ssl_ctx, nb::for_setter(nb::arg("value").none()))
        .def_static("shared", &detail::shared_service<Service>,
                    "The single instance, made on the first call.");
    cls.attr("_instance") = nb::none();
    return cls;
}

} // namespace tunelo
