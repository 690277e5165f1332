# The player benchmark's programs (bench/bench_player.py), built into <build>/native/.
add_executable(player_fake_osascript bench/native/player_fake_osascript.cpp)
# Static where the system allows it (macOS links every program dynamically): no dynamic loader
# at start, so the child's own start-up hardly counts.
if(NOT APPLE)
    target_link_options(player_fake_osascript PRIVATE -static)
endif()
add_executable(player_spawn_floor bench/native/player_spawn_floor.cpp)
target_compile_options(player_spawn_floor PRIVATE ${TUNELO_WARNINGS})
set_target_properties(player_fake_osascript player_spawn_floor PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/native")
