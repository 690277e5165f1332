// Idle session-bus connections kept for the next call: opening one costs authentication and the
// Hello call, more than a whole player query on a kept one. A connection is used by one thread
// at a time (taken out, then given back); any number of threads may take and give at once.
// Plain C++, no Python.
#pragma once

#include "core/mpris/bus_connection.hpp"

#include <memory>
#include <string>

namespace tunelo::mpris {

// A kept connection to `address` if there is one that is still open, else a new one; null when
// the bus cannot be reached. `reused` tells which, so a caller can retry a call that failed on a
// kept connection (its bus may have gone away meanwhile) on a new one.
std::unique_ptr<Connection> take_connection(const std::string& address, bool& reused);

// Keeps `connection` for a later call. Only for a connection whose last operation did not fail.
void give_back_connection(std::unique_ptr<Connection> connection);

} // namespace tunelo::mpris
