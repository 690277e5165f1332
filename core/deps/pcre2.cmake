# PCRE2 (8-bit code units, UTF-8): the title-cleaning patterns (core/lyrics/title_clean.cpp).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TUNELO_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(tunelo_lyrics PUBLIC PkgConfig::TUNELO_PCRE2)
