// The playing position a player's reading stands for.
//
// Some players leave `Position` behind while they play: it stays at one value (a property that
// is only refreshed now and then) or at zero (it was never implemented), or it is missing. The
// clock remembers, for each player connection and track, the last position it settled on and
// when; a reading that repeats the last reported value, or falls to zero or goes missing after a
// later position, while the player keeps playing, is replaced by that position plus the time
// since at the player's rate. Any other value is the player's word and is taken as it is. A Seeked
// signal resets the position. Shared by every thread (one lock); plain C++, no Python.
#pragma once

#include "core/mpris/player_reading.hpp"

#include <cstdint>
#include <string>

namespace tunelo::mpris {

// The position, in seconds, for `reading` (taken at reading.read_at_usec), which it records.
// At most the track's length, when the player gives one.
double settle_position(const std::string& bus_address, const PlayerReading& reading);

// The player behind `unique_name` announced a jump to `position_usec` at `at_usec`.
void note_seeked(const std::string& bus_address, const std::string& unique_name,
                 double position_usec, uint64_t at_usec);

} // namespace tunelo::mpris
