// A cache table (core/store/cache_table.hpp) reached from Python, as both caching modules do it:
// the module's CACHE_DIR and DB_PATH read when used, texts taken as strict UTF-8, store errors
// raised as Python's os and sqlite3 modules raise them, and the module-level store functions
// (`_init_...`, `_get_cached_...`, `_save_cached_...`) bound from a list of their names.
// Python-facing (uses nanobind); GIL held unless said otherwise.
#pragma once

#include "core/store/cache_table.hpp"
#include "py/convert.hpp"

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace tunelo {

// Sets the module attributes CACHE_DIR ("~/.tunelo", expanded) and DB_PATH (its "cache.db"),
// which both caching modules share and a host or test may reassign.
void set_default_store_paths(nanobind::module_& m);

struct StorePaths {
    std::string cache_dir;
    std::string db_path;
};

// CACHE_DIR and DB_PATH of `module` as they are now, so that a host can redirect them; nullopt
// (no error left set) when the module is gone or either is missing or not a path: the store then
// reads nothing and saves nothing.
std::optional<StorePaths> read_store_paths(nanobind::handle module);

// read_store_paths() for the requests of a service, which read the same two settings over and
// over: the bytes of the str (or bytes) values last seen are kept, so that settings left as they
// were cost two attribute lookups. The values are compared by identity and kept alive for that
// (the reader lives as long as the process).
class StorePathsReader {
  public:
    std::optional<StorePaths> read(nanobind::handle module);

  private:
    PyObject* cache_dir_ = nullptr; // strong references, or null
    PyObject* db_path_ = nullptr;
    StorePaths paths_;
};

// Runs `init` of the table for the module's paths with the GIL released, raising its errors
// as Python would: FsError as OSError (FileExistsError, PermissionError, ...) with the path,
// store::sqlite::Error as the matching sqlite3 exception; a path setting that is not a path as
// TypeError.
void init_store(nanobind::handle module, const store::cache::Table& table);

// The names of a caching module's three store functions and of their arguments.
template <size_t Keys> struct StoreFunctions {
    const char* init_name;
    const char* init_doc;
    const char* get_name;
    const char* get_doc;
    const char* save_name;
    const char* save_doc;
    std::array<const char*, Keys> key_args; // the key's parts, as the table's select takes them
    const char* text_arg;
};

namespace detail {

// GIL held. The lookup (GIL released) for str arguments already checked; "" when a part or
// the paths cannot be used.
nanobind::str store_get(nanobind::handle module, const store::cache::Table& table,
                        std::initializer_list<nanobind::handle> key);
// GIL held. The save (GIL released); nothing happens when a text or the paths cannot be used.
void store_save(nanobind::handle module, const store::cache::Table& table,
                std::initializer_list<nanobind::handle> key, nanobind::handle text);

template <size_t> using Handle = nanobind::handle;

template <size_t Keys, size_t... I>
void bind_store_functions(nanobind::module_& m, const store::cache::Table& table,
                          const StoreFunctions<Keys>& f, std::index_sequence<I...>) {
    namespace nb = nanobind;
    // Each function reads the settings of the module it belongs to, whichever name the library
    // was imported under.
    PyObject* module = m.ptr();
    const store::cache::Table* t = &table;
    m.def(f.init_name, [module, t] { init_store(module, *t); }, f.init_doc);
    m.def(
        f.get_name,
        [module, t, f](Handle<I>... key) {
            (require_str(key, f.get_name, f.key_args[I]), ...);
            return store_get(module, *t, {key...});
        },
        nb::arg(f.key_args[I]).none()..., f.get_doc);
    m.def(
        f.save_name,
        [module, t, f](Handle<I>... key, nb::handle text) {
            (require_str(key, f.save_name, f.key_args[I]), ...);
            require_str(text, f.save_name, f.text_arg);
            store_save(module, *t, {key...}, text);
        },
        nb::arg(f.key_args[I]).none()..., nb::arg(f.text_arg).none(), f.save_doc);
}

} // namespace detail

// Binds the module's init, lookup and save functions of `table`. Every argument must be a str
// (TypeError naming it otherwise); a text holding lone surrogates is a miss and is not saved.
template <size_t Keys>
void bind_store_functions(nanobind::module_& m, const store::cache::Table& table,
                          const StoreFunctions<Keys>& functions) {
    detail::bind_store_functions(m, table, functions, std::make_index_sequence<Keys>());
}

} // namespace tunelo
