#include "core/mpris/bus_connection.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace tunelo::mpris {

uint64_t monotonic_usec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

std::string session_bus_address() {
    // Read at each call: a host (or a test) may point the process at another bus at any time.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string("unix:path=") + runtime + "/bus";
    return {};
}

std::unique_ptr<Connection> Connection::open(const std::string& address) {
    if (address.empty()) return nullptr;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    // No descriptor passing: nothing we call sends descriptors, and it saves negotiation.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_negotiate_fds(bus, 0) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_close_unref(bus);
        return nullptr;
    }
    return std::unique_ptr<Connection>(new Connection(bus, address));
}

Connection::~Connection() {
    // Not flushed: every call we still care about has had its answer or its time.
    sd_bus_close_unref(bus_);
}

WaitResult Connection::run_until(const std::function<bool()>& done, Deadline deadline,
                                 int stop_fd) {
    for (;;) {
        for (;;) {
            int processed = sd_bus_process(bus_, nullptr);
            if (processed < 0) return WaitResult::Failed;
            if (done()) return WaitResult::Done;
            if (processed == 0) break;
        }
        if (deadline.passed()) return WaitResult::TimedOut;
        uint64_t now = monotonic_usec();
        int fd = sd_bus_get_fd(bus_);
        int events = sd_bus_get_events(bus_);
        if (fd < 0 || events < 0) return WaitResult::Failed;
        // sd-bus has timers of its own (a call's time-out, authentication): wake for them too.
        uint64_t left = deadline.left_usec();
        uint64_t wake_at = left > UINT64_MAX - now ? UINT64_MAX : now + left;
        uint64_t bus_timer = UINT64_MAX;
        if (sd_bus_get_timeout(bus_, &bus_timer) >= 0) wake_at = std::min(wake_at, bus_timer);
        uint64_t wait_usec = wake_at > now ? wake_at - now : 0;
        timespec timeout{static_cast<time_t>(wait_usec / 1000000u),
                         static_cast<long>(wait_usec % 1000000u) * 1000};
        pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {stop_fd, POLLIN, 0}};
        int ready = ppoll(fds, stop_fd >= 0 ? 2 : 1, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) return WaitResult::Failed;
        if (stop_fd >= 0 && ready > 0 && (fds[1].revents & POLLIN)) return WaitResult::Stopped;
    }
}

Message new_method_call(sd_bus* bus, const char* destination, const char* path,
                        const char* interface, const char* member) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, destination, path, interface, member) < 0)
        return nullptr;
    sd_bus_message_set_auto_start(call, 0);
    return Message(call);
}

Slot send_call(sd_bus* bus, sd_bus_message* call, sd_bus_message_handler_t on_reply, void* userdata,
               Deadline deadline) {
    sd_bus_slot* slot = nullptr;
    // At least 1 µs: sd-bus reads 0 as "its own default time-out".
    uint64_t limit = std::max<uint64_t>(deadline.left_usec(), 1);
    if (sd_bus_call_async(bus, &slot, call, on_reply, userdata, limit) < 0) return nullptr;
    return Slot(slot);
}

} // namespace tunelo::mpris
