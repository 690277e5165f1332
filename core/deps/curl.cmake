# libcurl: the in-process HTTP client of the web lookups (core/net/http_client.cpp).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TUNELO_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(tunelo_net PUBLIC PkgConfig::TUNELO_CURL)
