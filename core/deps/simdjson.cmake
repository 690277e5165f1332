# simdjson: JSON answers of the web lookups, parsed without the GIL (core/net/json_doc.cpp), and
# its UTF-8 validation (core/text/utf8_valid.cpp).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TUNELO_SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
target_link_libraries(tunelo_text PUBLIC PkgConfig::TUNELO_SIMDJSON)
target_link_libraries(tunelo_net PUBLIC PkgConfig::TUNELO_SIMDJSON)
