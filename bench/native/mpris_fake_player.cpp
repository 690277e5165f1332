// The MPRIS benchmark's player: org.mpris.MediaPlayer2.spotify on the bus that
// DBUS_SESSION_BUS_ADDRESS names, always playing one track, answering property reads and the
// transport methods as quickly as sd-bus lets it. It prints "ready" once it owns its name and
// runs until its standard input closes.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace {

int string_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                    void* userdata, sd_bus_error*) {
    (void)property;
    return sd_bus_message_append(reply, "s", static_cast<const char*>(userdata));
}

// Answers a Position of 12.5 seconds in MPRIS's microseconds; it never advances, so every read
// gives the same value.
int position_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
    return sd_bus_message_append(reply, "x", static_cast<int64_t>(12500000));
}

// Serves all four Can* properties, so clients always see a player that accepts every transport
// command.
int true_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
}

// The leading 5 is the number of dictionary entries and must match the key/variant pairs that
// follow; the artist is an array of one string, and the length is 200 seconds in microseconds.
int metadata_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
    return sd_bus_message_append(reply, "a{sv}", 5, "xesam:title", "s", "Song", "xesam:artist",
                                 "as", 1, "Artist", "xesam:album", "s", "Album", "mpris:length",
                                 "t", static_cast<uint64_t>(200000000), "mpris:trackid", "o",
                                 "/com/spotify/track/1");
}

// Replies with no values, so callers of the transport methods get a prompt answer; the SetPosition
// and Seek arguments are never read.
int no_op(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "");
}

const char kIdentity[] = "Spotify";
const char kPlaying[] = "Playing";

// Identity is marked const, so sd-bus treats it as never changing.
const sd_bus_vtable kRootVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Identity", "s", string_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kPlayerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", string_property, 0, 0),
    SD_BUS_PROPERTY("Metadata", "a{sv}", metadata_property, 0, 0),
    SD_BUS_PROPERTY("Position", "x", position_property, 0, 0),
    SD_BUS_PROPERTY("CanControl", "b", true_property, 0, 0),
    SD_BUS_PROPERTY("CanPlay", "b", true_property, 0, 0),
    SD_BUS_PROPERTY("CanPause", "b", true_property, 0, 0),
    SD_BUS_PROPERTY("CanSeek", "b", true_property, 0, 0),
    SD_BUS_METHOD("PlayPause", "", "", no_op, 0),
    SD_BUS_METHOD("Next", "", "", no_op, 0),
    SD_BUS_METHOD("Previous", "", "", no_op, 0),
    SD_BUS_METHOD("SetPosition", "ox", "", no_op, 0),
    SD_BUS_METHOD("Seek", "x", "", no_op, 0),
    SD_BUS_VTABLE_END,
};

// Returns 1 so that main can return the result directly as its exit status.
int fail(const char* what, int r) {
    std::fprintf(stderr, "mpris_fake_player: %s failed (%d)\n", what, r);
    return 1;
}

} // namespace

int main() {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) return fail("connecting", r);
    // Each property's userdata is the text it answers (the vtable's offset field is 0).
    r = sd_bus_add_object_vtable(bus, nullptr, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2",
                                 kRootVtable, const_cast<char*>(kIdentity));
    if (r < 0) return fail("exporting the root interface", r);
    r = sd_bus_add_object_vtable(bus, nullptr, "/org/mpris/MediaPlayer2",
                                 "org.mpris.MediaPlayer2.Player", kPlayerVtable,
                                 const_cast<char*>(kPlaying));
    if (r < 0) return fail("exporting the player interface", r);
    r = sd_bus_request_name(bus, "org.mpris.MediaPlayer2.spotify", 0);
    if (r < 0) return fail("taking the name", r);
    // Printed only after the name is owned, so a reader that waits for this line never queries a
    // name that does not exist yet.
    std::printf("ready\n");
    // Standard output may be a pipe, where the line would otherwise sit in the buffer while the
    // reader waits.
    std::fflush(stdout);
    for (;;) {
        // Drains every queued message before polling; polling with messages already read into
        // sd-bus's buffers could block while requests are pending.
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) return fail("processing", r);
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {STDIN_FILENO, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, just starts the loop again.
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) {
            char byte;
            // End of input or a read error ends the loop; any other byte on stdin is ignored.
            if (read(STDIN_FILENO, &byte, 1) <= 0) break;
        }
    }
    // Flushes queued replies before closing the connection.
    sd_bus_flush_close_unref(bus);
    return 0;
}
