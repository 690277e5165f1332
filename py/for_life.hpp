// What a module binds once, when it first loads, and keeps for the life of the process: platform
// classes and functions, interned names, a type's name. Made with new and never destroyed, so
// exit() never runs a destructor (a Py_DECREF) after the interpreter is gone, and a thread may
// still read it while the process ends. The holder itself has no destructor either.
//
//     tunelo::ForLife<Platform> platform;                  // at namespace scope
//     if (!platform) platform.make(appkit.attr("NSColor"), ...);
//     platform->color_class(...);
#pragma once

#include <utility>

namespace tunelo {

template <typename T> class ForLife {
  public:
    constexpr ForLife() = default;

    // Makes the value (once: the module's init function runs under the GIL).
    template <typename... Args> T& make(Args&&... args) {
        value_ = new T{std::forward<Args>(args)...};
        return *value_;
    }
    explicit operator bool() const { return value_ != nullptr; }
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

  private:
    T* value_ = nullptr;
};

} // namespace tunelo
