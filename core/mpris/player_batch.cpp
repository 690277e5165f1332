#include "core/mpris/player_batch.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace tunelo::mpris {
namespace {

constexpr const char* kSpotifyBusName = "org.mpris.MediaPlayer2.spotify";

// Questions awaiting an answer at any one time. A bus refuses more than its limit of pending
// replies per connection (dbus-daemon's built-in limit is 128; a desktop's session bus allows
// more): beyond it, players would be passed over as if they had not answered.
constexpr int kMaxPendingCalls = 64;

// What a reply handler writes into; lives on the caller's stack until every slot is gone.
struct Pending {
    PlayerReading* reading = nullptr;
    bool answered = false;
    int* outstanding = nullptr; // the batch's count of questions not answered yet

    void mark_answered() {
        answered = true;
        if (outstanding) --*outstanding;
    }
};

struct NamesPending {
    bool answered = false;
    bool ok = false;
    std::vector<std::string>* names = nullptr;
};

// Reply handlers run inside sd-bus (C): nothing may unwind through it.
int on_names(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<NamesPending*>(userdata);
    pending->answered = true;
    if (sd_bus_message_is_method_error(reply, nullptr)) return 0;
    if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "s") < 0) return 0;
    try {
        const char* name = nullptr;
        int r;
        const size_t prefix = std::strlen(kBusNamePrefix);
        while ((r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &name)) > 0) {
            if (std::strncmp(name, kBusNamePrefix, prefix) == 0 && name[prefix] != '\0')
                pending->names->emplace_back(name);
        }
        pending->ok = r >= 0;
    } catch (const std::bad_alloc&) {
        pending->ok = false;
    }
    return 0;
}

int on_properties(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(userdata);
    pending->mark_answered();
    PlayerReading& reading = *pending->reading;
    reading.read_at_usec = monotonic_usec();
    try {
        if (read_player_properties(reply, reading)) {
            const char* sender = sd_bus_message_get_sender(reply);
            reading.unique_name = sender ? sender : "";
        }
    } catch (const std::bad_alloc&) {
        reading.properties_read = false;
    }
    return 0;
}

int on_identity(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(userdata);
    pending->mark_answered();
    try {
        pending->reading->identity_read = read_identity(reply, pending->reading->identity);
    } catch (const std::bad_alloc&) {
        pending->reading->identity_read = false;
    }
    return 0;
}

Slot ask_properties(Connection& connection, const std::string& name, Pending& pending,
                    Deadline deadline) {
    Message call = new_method_call(connection.get(), name.c_str(), kObjectPath,
                                   kPropertiesInterface, "GetAll");
    if (!call || sd_bus_message_append(call.get(), "s", kPlayerInterface) < 0) return nullptr;
    return send_call(connection.get(), call.get(), on_properties, &pending, deadline);
}

Slot ask_identity(Connection& connection, const std::string& name, Pending& pending,
                  Deadline deadline) {
    Message call =
        new_method_call(connection.get(), name.c_str(), kObjectPath, kPropertiesInterface, "Get");
    if (!call || sd_bus_message_append(call.get(), "ss", kRootInterface, "Identity") < 0)
        return nullptr;
    return send_call(connection.get(), call.get(), on_identity, &pending, deadline);
}

} // namespace

NameList list_player_names(Connection& connection, Deadline deadline, int stop_fd) {
    NameList list;
    NamesPending pending;
    pending.names = &list.names;
    Message call = new_method_call(connection.get(), "org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames");
    Slot slot =
        call ? send_call(connection.get(), call.get(), on_names, &pending, deadline) : nullptr;
    if (!slot) return list;
    list.result = connection.run_until([&] { return pending.answered; }, deadline, stop_fd);
    if (list.result == WaitResult::Done && !pending.ok) list.result = WaitResult::Failed;
    if (list.result != WaitResult::Done) {
        list.names.clear();
        return list;
    }
    std::sort(list.names.begin(), list.names.end(), [](const std::string& a, const std::string& b) {
        bool a_first = a == kSpotifyBusName;
        bool b_first = b == kSpotifyBusName;
        if (a_first != b_first) return a_first;
        return a < b;
    });
    return list;
}

BatchResult read_players(Connection& connection, const std::vector<std::string>& names,
                         ReadUntil until, Deadline deadline, int stop_fd) {
    BatchResult batch;
    batch.readings.resize(names.size());
    // Sized once: the handlers hold pointers into these.
    std::vector<Pending> properties(names.size());
    std::vector<Pending> identities(names.size());
    std::vector<Slot> slots;
    slots.reserve(names.size() * 2);
    int outstanding = 0;
    size_t asked = 0; // players asked so far, in order: the best-placed are asked first
    auto ask = [&](Pending& pending, Slot slot) {
        pending.answered = !slot; // nothing will come for a call that was never sent
        if (slot) {
            pending.outstanding = &outstanding;
            ++outstanding;
        }
        slots.push_back(std::move(slot));
    };
    auto ask_more = [&] {
        for (; asked < names.size() && outstanding + 2 <= kMaxPendingCalls; ++asked) {
            batch.readings[asked].bus_name = names[asked];
            properties[asked].reading = identities[asked].reading = &batch.readings[asked];
            ask(properties[asked],
                ask_properties(connection, names[asked], properties[asked], deadline));
            ask(identities[asked],
                ask_identity(connection, names[asked], identities[asked], deadline));
        }
    };
    // Done once the answer is certain: every player placed before the first playing one has
    // told its state (any of them could be playing), and that one its identity too; players
    // placed after it cannot change the choice.
    auto done = [&] {
        for (size_t i = 0; i < names.size(); ++i) {
            if (i >= asked || !properties[i].answered ||
                (!identities[i].answered && until == ReadUntil::AllAnswered))
                return false;
            if (until == ReadUntil::FirstPlaying && batch.readings[i].playing())
                return identities[i].answered;
        }
        return true;
    };
    ask_more();
    for (;;) {
        bool can_ask = false;
        batch.result = connection.run_until(
            [&] {
                can_ask = asked < names.size() && outstanding + 2 <= kMaxPendingCalls;
                return can_ask || done();
            },
            deadline, stop_fd);
        if (batch.result != WaitResult::Done || done()) break;
        ask_more();
    }
    for (size_t i = asked; i < names.size(); ++i) // never asked before the deadline
        batch.readings[i].bus_name = names[i];
    // Questions still open are abandoned here, before the records they would write to go away.
    slots.clear();
    return batch;
}

const PlayerReading* first_playing(const std::vector<PlayerReading>& readings) {
    for (const PlayerReading& reading : readings)
        if (reading.playing()) return &reading;
    return nullptr;
}

} // namespace tunelo::mpris
