/*
 * Turns MPRIS replies into a PlayerReading: the GetAll reply of the Player interface (status,
 * metadata, position, rate) and the Get reply for Identity. Each reader starts at one variant and
 * must leave the message cursor just past it, so the dictionary loops can enter the next entry. A
 * value of an unexpected type is skipped and leaves its field as it was, rather than failing the
 * reply. Only a message that cannot be read on makes read_player_properties fail. Text is stripped
 * with py_strip, and track ids are checked with is_object_path.
 */
#include "core/mpris/player_reading.hpp"

#include "core/text/py_strip.hpp"

#include <cmath>
#include <cstring>
#include <string_view>

namespace tunelo::mpris {
namespace {

// The signature of the value inside the variant the message stands at; null when the message
// does not stand at a variant.
const char* variant_contents(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    // peek_type gives 0 at the end of a container and below 0 on error; both count as not standing
    // at a variant.
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT)
        return nullptr;
    return contents;
}

bool skip_variant(sd_bus_message* m) {
    return sd_bus_message_skip(m, "v") >= 0;
}

std::string trimmed(const char* text) {
    return std::string(text::py_strip(text));
}

// A string variant ("s", or "o" where `object_path_too`); anything else counts as missing.
// False only when the message cannot be read on.
bool read_string_variant(sd_bus_message* m, std::string& out, bool object_path_too = false) {
    const char* contents = variant_contents(m);
    if (!contents) return false;
    char type = contents[0];
    bool wanted =
        std::strlen(contents) == 1 &&
        (type == SD_BUS_TYPE_STRING || (object_path_too && type == SD_BUS_TYPE_OBJECT_PATH));
    // A skipped variant leaves `out` untouched, so the field keeps its earlier value.
    if (!wanted) return skip_variant(m);
    const char* text = nullptr;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents) < 0 ||
        sd_bus_message_read_basic(m, type, &text) < 0 || sd_bus_message_exit_container(m) < 0)
        return false;
    // A null string from sd-bus is stored as empty.
    out = text ? text : "";
    return true;
}

// Players disagree on the width and sign of lengths and positions: take any number type.
bool read_number_variant(sd_bus_message* m, std::optional<double>& out) {
    const char* contents = variant_contents(m);
    if (!contents) return false;
    // Only the eight numeric D-Bus basic types are taken; a boolean or a container is skipped like
    // any other unexpected type.
    if (std::strlen(contents) != 1 || !std::strchr("ynqiuxtd", contents[0])) return skip_variant(m);
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents) < 0) return false;
    // sd_bus_message_read_basic writes a value of the given type at the given address, so one
    // zeroed union serves every type and the switch reads the matching member.
    union {
        uint8_t y;
        int16_t n;
        uint16_t q;
        int32_t i;
        uint32_t u;
        int64_t x;
        uint64_t t;
        double d;
    } value{};
    if (sd_bus_message_read_basic(m, contents[0], &value) < 0) return false;
    switch (contents[0]) {
    case 'y':
        out = value.y;
        break;
    case 'n':
        out = value.n;
        break;
    case 'q':
        out = value.q;
        break;
    case 'i':
        out = value.i;
        break;
    case 'u':
        out = value.u;
        break;
    case 'x':
        // 64-bit values above 2^53 lose low bits as doubles; microsecond lengths and positions
        // stay far below that.
        out = static_cast<double>(value.x);
        break;
    case 't':
        out = static_cast<double>(value.t);
        break;
    default:
        out = value.d;
        break;
    }
    return sd_bus_message_exit_container(m) >= 0;
}

// "xesam:artist" is a list of strings by the standard, a plain string from some players. The
// names are joined with ", ".
bool read_artist_variant(sd_bus_message* m, std::string& out) {
    const char* contents = variant_contents(m);
    if (!contents) return false;
    if (std::strcmp(contents, "s") == 0) {
        if (!read_string_variant(m, out)) return false;
        out = trimmed(out.c_str());
        return true;
    }
    if (std::strcmp(contents, "as") != 0) return skip_variant(m);
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents) < 0 ||
        sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") < 0)
        return false;
    std::string joined;
    const char* name = nullptr;
    int r;
    // Names that are empty after stripping are dropped, so ["  ", "A", " B "] gives "A, B".
    while ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name)) > 0) {
        std::string_view one = text::py_strip(name);
        if (one.empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += one;
    }
    // Two exits: first the array, then the variant around it.
    if (r < 0 || sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0)
        return false;
    out = std::move(joined);
    return true;
}

// The Metadata dictionary (a{sv}); false when it is something else.
bool read_metadata_variant(sd_bus_message* m, PlayerReading& reading) {
    const char* contents = variant_contents(m);
    if (!contents || std::strcmp(contents, "a{sv}") != 0) return false;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents) < 0 ||
        sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0)
        return false;
    int r;
    // Entering returns 0 once the array has no more entries, which ends the loop without error.
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key) < 0) return false;
        std::string_view name = key;
        bool ok;
        if (name == "xesam:title") {
            ok = read_string_variant(m, reading.title);
            // Stripped even when the value was skipped, which only trims what was there before.
            reading.title = trimmed(reading.title.c_str());
        } else if (name == "xesam:album") {
            ok = read_string_variant(m, reading.album);
            reading.album = trimmed(reading.album.c_str());
        } else if (name == "xesam:artist") {
            ok = read_artist_variant(m, reading.artist);
        } else if (name == "mpris:trackid") {
            ok = read_string_variant(m, reading.track_id, true);
        } else if (name == "mpris:length") {
            std::optional<double> length;
            ok = read_number_variant(m, length);
            // A length of zero, a negative one or one that is not finite leaves length_usec as it
            // was.
            if (length && std::isfinite(*length) && *length > 0) reading.length_usec = *length;
        } else {
            ok = skip_variant(m);
        }
        // Each dict entry must be exited after its value, or the next enter fails.
        if (!ok || sd_bus_message_exit_container(m) < 0) return false;
    }
    if (r < 0) return false;
    return sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

bool read_properties(sd_bus_message* m, PlayerReading& reading) {
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return false;
    int r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key) < 0) return false;
        std::string_view name = key;
        bool ok;
        if (name == "PlaybackStatus") {
            ok = read_string_variant(m, reading.status);
        } else if (name == "Metadata") {
            ok = read_metadata_variant(m, reading);
        } else if (name == "Position") {
            // Any number is kept here; read_player_properties drops negative and non-finite ones
            // afterwards.
            ok = read_number_variant(m, reading.position_usec);
        } else if (name == "Rate") {
            std::optional<double> rate;
            ok = read_number_variant(m, rate);
            // Only a positive, finite rate replaces the one already in `reading`.
            if (rate && std::isfinite(*rate) && *rate > 0) reading.rate = *rate;
        } else {
            ok = skip_variant(m);
        }
        if (!ok || sd_bus_message_exit_container(m) < 0) return false;
    }
    return r >= 0 && sd_bus_message_exit_container(m) >= 0;
}

} // namespace

std::string PlayerReading::display_name() const {
    if (!identity.empty()) return identity;
    // Without an identity, the part of the bus name after kBusNamePrefix; list_player_names passes
    // on only names that begin with it and have something after it.
    return bus_name.substr(std::strlen(kBusNamePrefix));
}

bool read_player_properties(sd_bus_message* reply, PlayerReading& reading) {
    if (sd_bus_message_is_method_error(reply, nullptr)) return false;
    if (!read_properties(reply, reading)) {
        // A reply read only in part leaves no status behind.
        reading.status.clear();
        return false;
    }
    // A negative or endless position is a player's way of saying it does not know.
    if (reading.position_usec &&
        !(std::isfinite(*reading.position_usec) && *reading.position_usec >= 0))
        reading.position_usec.reset();
    // A track id that is not a valid object path, or is kNoTrack, is cleared; seek_to then sends a
    // relative Seek instead of SetPosition.
    if (!is_object_path(reading.track_id) || reading.track_id == kNoTrack) reading.track_id.clear();
    // The only place that sets properties_read, after the whole reply has been read.
    reading.properties_read = true;
    return true;
}

bool read_identity(sd_bus_message* reply, std::string& identity) {
    if (sd_bus_message_is_method_error(reply, nullptr)) return false;
    std::string text;
    const char* contents = variant_contents(reply);
    // The Get reply's body is the variant itself, and only a plain string is accepted; on any
    // failure `identity` is left unchanged.
    if (!contents || std::strcmp(contents, "s") != 0 || !read_string_variant(reply, text))
        return false;
    identity = trimmed(text.c_str());
    return true;
}

bool is_object_path(const std::string& text) {
    if (text.empty() || text[0] != '/') return false;
    // "/" alone is the root path and is valid.
    if (text.size() == 1) return true;
    bool element_empty = true;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '/') {
            // Two slashes in a row: "/a//b" fails at its second slash.
            if (element_empty) return false;
            element_empty = true;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_') {
            element_empty = false;
        } else {
            return false;
        }
    }
    // A trailing slash leaves the last element empty, so "/a/" fails.
    return !element_empty;
}

} // namespace tunelo::mpris
