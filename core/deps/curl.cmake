# libcurl: the in-process HTTP client of the web lookups (core/http_client.cpp).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TUNELO_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(tunelo_core PUBLIC PkgConfig::TUNELO_CURL)
