# The lyrics cache-hit benchmark's floor (bench/bench_lyrics_hit.py): a minimal extension module,
# built into <build>/native/.
Python_add_library(lyrics_hit_floor MODULE WITH_SOABI bench/native/lyrics_hit_floor.cpp)
target_compile_options(lyrics_hit_floor PRIVATE ${TUNELO_WARNINGS})
# The core's LRC scanner and LyricLine layout; SQLite as the core links it.
target_link_libraries(lyrics_hit_floor PRIVATE tunelo_core)
set_target_properties(lyrics_hit_floor PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/native")
