# The translation benchmark's floor program (bench/bench_translate.py), built into <build>/native/.
add_executable(translate_lookup_floor bench/native/translate_lookup_floor.cpp)
target_compile_options(translate_lookup_floor PRIVATE ${TUNELO_WARNINGS})
# SQLite and threads, as the core library links them.
target_link_libraries(translate_lookup_floor PRIVATE tunelo_core)
set_target_properties(translate_lookup_floor PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/native")
