# MPRIS players live on the D-Bus session bus, which desktops have on Linux only.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_subdirectory("${CMAKE_SOURCE_DIR}/core/mpris" "${CMAKE_BINARY_DIR}/core/mpris")
    tunelo_module(mpris_player tunelo_mpris)
endif()
