# SQLite: the cache database (core/store/sqlite_db.cpp).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TUNELO_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(tunelo_store PUBLIC PkgConfig::TUNELO_SQLITE3)
