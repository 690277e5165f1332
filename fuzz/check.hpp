// What the fuzz targets share: a broken promise of a reader ends the run like a crash, so that
// libFuzzer keeps the input that broke it and shows what was promised.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tunelo::fuzz {

inline void check(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// The fuzz input as text.
inline std::string_view text_of(const unsigned char* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace tunelo::fuzz
