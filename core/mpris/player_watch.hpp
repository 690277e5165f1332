// Following the players without polling: the current track is read again when a player says
// something changed (PropertiesChanged of its Player interface), jumped (Seeked), or when
// players come and go (NameOwnerChanged), and handed on when it differs from the last one handed
// on. Plain C++, no Python.
#pragma once

#include "core/mpris/mpris_client.hpp"

#include <functional>
#include <optional>

namespace tunelo::mpris {

// Runs on the calling thread until `stop_fd` becomes readable or `deliver` returns false.
// `deliver` gets the current track (or nothing: no player plays, no bus) once at the start and
// then after each change: another player, track, play state or rate, or a jump in the position (a
// Seeked signal of the reported player, or more than a second off the running clock). Without
// a session bus, or after losing it, the watch tries again every second.
void watch_players(int stop_fd,
                   const std::function<bool(const std::optional<CurrentTrack>&)>& deliver);

// Whether `now` is worth handing on after `last` (see watch_players).
bool track_changed(const std::optional<CurrentTrack>& last, const std::optional<CurrentTrack>& now,
                   bool jumped);

} // namespace tunelo::mpris
