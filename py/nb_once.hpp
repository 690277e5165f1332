// Registering a module's classes exactly once per process.
//
// A module's shared library can be imported under two names (`src.x` with the repository root
// on sys.path, `x` with src/ on it). Both imports run the module's init function, but nanobind
// keeps one registry per process: registering the same C++ type again would warn and leave the
// second module without the class. The second import therefore reuses the registered class.
#pragma once

#include <nanobind/nanobind.h>

namespace tunelo {

// Binds T through `bind(m)` the first time; afterwards only exposes the registered class as
// `m.<name>`. `bind` must define everything that belongs to the class (methods, statics,
// class attributes), so that both module objects see one complete class.
template <typename T, typename Bind>
void bind_type_once(nanobind::module_& m, const char* name, Bind&& bind) {
    nanobind::handle registered = nanobind::type<T>();
    if (registered.is_valid()) {
        m.attr(name) = registered;
        return;
    }
    bind(m);
}

} // namespace tunelo
