// One connection to the session bus, driven by hand so that every wait has an end.
//
// sd-bus's own blocking calls wait for authentication without our time limit and cannot be
// interrupted; here each wait is bounded by a Deadline and, for the watch, by a stop descriptor.
// A Connection belongs to one thread at a time. Plain C++, no Python: call it without the GIL.
#pragma once

#include "core/base/deadline.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tunelo::mpris {

// CLOCK_MONOTONIC, the clock of Python's time.monotonic().
uint64_t monotonic_usec();

using base::Deadline;

// The session bus's address as sd-bus would pick it: DBUS_SESSION_BUS_ADDRESS, read now, else
// the per-user socket in XDG_RUNTIME_DIR. Empty when neither is set.
std::string session_bus_address();

enum class WaitResult {
    Done,     // the condition holds
    TimedOut, // the deadline passed first
    Stopped,  // the stop descriptor became readable
    Failed,   // the connection broke (or never came up)
};

class Connection {
  public:
    // Starts connecting; authentication and the Hello call complete while the first method
    // calls are already queued behind them. Null when the address is unusable (no socket, no
    // such file, a malformed address).
    static std::unique_ptr<Connection> open(const std::string& address);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sd_bus* get() const { return bus_; }
    const std::string& address() const { return address_; }

    // Dispatches what arrives (reply handlers, signal matches) until `done()` holds. `stop_fd`
    // (-1 for none) ends the wait as soon as it is readable.
    WaitResult run_until(const std::function<bool()>& done, Deadline deadline, int stop_fd = -1);

  private:
    Connection(sd_bus* bus, std::string address) : bus_(bus), address_(std::move(address)) {}
    sd_bus* bus_;
    std::string address_;
};

// Owns a pending call's slot: dropping it cancels the call, so a reply handler never sees data
// that is gone.
struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;

struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// A method call that will not start a service by itself: we only talk to running players.
Message new_method_call(sd_bus* bus, const char* destination, const char* path,
                        const char* interface, const char* member);

// Sends `call`, which already carries its arguments; `on_reply` runs for the answer or for the
// error that stands for it (time-out, the peer gone). Null slot when sending failed.
Slot send_call(sd_bus* bus, sd_bus_message* call, sd_bus_message_handler_t on_reply, void* userdata,
               Deadline deadline);

} // namespace tunelo::mpris
