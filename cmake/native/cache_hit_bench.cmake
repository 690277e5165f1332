# The cache-hit benchmarks' in-process floor (bench/bench_lyrics_hit.py, bench/bench_translate.py):
# a minimal extension module, built into <build>/native/.
Python_add_library(cache_hit_floor MODULE WITH_SOABI bench/native/cache_hit_floor.cpp)
target_compile_options(cache_hit_floor PRIVATE ${TUNELO_WARNINGS})
# The core's LRC scanner and LyricLine layout; SQLite as the core links it.
target_link_libraries(cache_hit_floor PRIVATE tunelo_py)
set_target_properties(cache_hit_floor PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/native")
