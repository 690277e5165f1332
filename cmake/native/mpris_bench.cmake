# The MPRIS benchmark's fake player (bench/bench_mpris.py), built into <build>/native/; Linux
# only, like the module it serves.
if(TARGET tunelo_mpris)
    add_executable(mpris_fake_player bench/native/mpris_fake_player.cpp)
    target_compile_options(mpris_fake_player PRIVATE ${TUNELO_WARNINGS})
    target_link_libraries(mpris_fake_player PRIVATE PkgConfig::TUNELO_SYSTEMD)
    set_target_properties(mpris_fake_player PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/native")
endif()
