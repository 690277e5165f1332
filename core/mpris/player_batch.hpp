// Finding the MPRIS players on a bus and reading them all at once: every question is sent before
// any answer is awaited, so a slow or silent player costs its own wait, not one per player.
// Plain C++, no Python.
#pragma once

#include "core/mpris/bus_connection.hpp"
#include "core/mpris/player_reading.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tunelo::mpris {

// The bus names of the running players in the order they are asked: Spotify's own name first
// (it is the player people run this for), then the others in byte order of their names.
// Nothing when the bus did not answer.
struct NameList {
    WaitResult result = WaitResult::Failed;
    std::vector<std::string> names;
};
NameList list_player_names(Connection& connection, Deadline deadline, int stop_fd = -1);

enum class ReadUntil {
    AllAnswered,  // every player's properties and identity (listing, commands)
    FirstPlaying, // enough to know the first playing player in order, and its identity
};

// One reading per name, in the order given. A player that gave no usable answer by the deadline
// (gone, silent, garbage) has properties_read false.
struct BatchResult {
    WaitResult result = WaitResult::Failed;
    std::vector<PlayerReading> readings;
};
BatchResult read_players(Connection& connection, const std::vector<std::string>& names,
                         ReadUntil until, Deadline deadline, int stop_fd = -1);

// The first playing player of `readings`, or null.
const PlayerReading* first_playing(const std::vector<PlayerReading>& readings);

} // namespace tunelo::mpris
