/*
 * Reads str settings from a service instance and binds the module-level part shared by the caching
 * modules: the cache write gate, the default store paths, the TLS context factory and the
 * TlsContext class.
 */
#include "py/service_py.hpp"

#include "core/store/write_gate.hpp"
#include "py/process_state.hpp"

namespace nb = nanobind;

namespace tunelo {

std::optional<std::string> str_setting(nb::handle self, const char* name,
                                       const char* qualified_name) {
    nb::object value = self.attr(name);
    // The type is checked before encoding, so a value that is not a str is an error, while a str
    // that cannot be encoded only gives nullopt.
    if (!PyUnicode_Check(value.ptr())) raise_not_str(qualified_name, value);
    return utf8_if_encodable(value);
}

void bind_caching_module(nb::module_& m) {
    // Both caching modules write one database: their saves pass the process's one gate.
    store::install_cache_write_gate(process_state().cache_write_gate);
    set_default_store_paths(m);
    m.def(
        "_create_ssl_context", [] { return create_tls_context_object(); },
        "The TLS client context: the default trust store with verification, or no "
        "verification when that store holds no CA certificate.");
    bind_type_once<TlsContextObject>(m, "TlsContext", bind_tls_context);
}

} // namespace tunelo
