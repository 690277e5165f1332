// The TLS context as a Python object (uses nanobind; include only from src/ units): what a
// service's `_create_ssl_context()` returns and its `_ssl_ctx` holds. A module binds the class
// with tunelo::bind_type_once(m, "TlsContext", tunelo::bind_tls_context), so that every module
// including this header shares one Python class.
#pragma once

#include "core/net/tls_context.hpp"
#include "py/runtime.hpp"

#include <nanobind/nanobind.h>

#include <memory>

namespace tunelo {

struct TlsContextObject {
    std::shared_ptr<const net::TlsContext> context;
};

// GIL held; released while the trust store is read from disk.
inline TlsContextObject create_tls_context_object() {
    return without_gil([] { return TlsContextObject{net::TlsContext::create_default()}; });
}

// GIL held. The context a service object keeps in `_ssl_ctx`, or null when that value is not a
// TLS context (then the built-in client refuses https and uses plain http only).
inline std::shared_ptr<const net::TlsContext> tls_context_of(nanobind::handle value) {
    if (!value.is_valid() || !nanobind::isinstance<TlsContextObject>(value)) return nullptr;
    return nanobind::inst_ptr<TlsContextObject>(value)->context;
}

inline void bind_tls_context(nanobind::module_& m) {
    namespace nb = nanobind;
    nb::class_<TlsContextObject>(m, "TlsContext",
                                 "The TLS client context of a service instance (made by "
                                 "_create_ssl_context).")
        .def_prop_ro(
            "verified", [](const TlsContextObject& self) { return self.context->verifies(); },
            "Whether server certificates and host names are verified.")
        .def_prop_ro(
            "ca_certificates",
            [](const TlsContextObject& self) { return self.context->ca_certificates(); },
            "CA certificates loaded from the default trust store's file.")
        .def("__repr__", [](const TlsContextObject& self) {
            if (!self.context->verifies()) return nb::str("<net::TlsContext unverified>");
            return nb::str("<net::TlsContext verified, {} CA certificates loaded>")
                .format(self.context->ca_certificates());
        });
}

} // namespace tunelo
