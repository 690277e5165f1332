// What MPRIS players answer about themselves (core/mpris/player_reading): D-Bus messages built
// from the input with sd-bus itself (the outline right or wrong, any value types in any order,
// keys repeated), read as the bridge reads a player's answer. The builder also keeps what the
// reading must find, so the values read are checked, not only the reading's safety.
#include "check.hpp"

#include "core/mpris/player_reading.hpp"
#include "core/text/py_strip.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

using tunelo::fuzz::check;
namespace mpris = tunelo::mpris;

// Messages need a bus that is past its set-up; one that never finishes connecting is enough to
// build them.
sd_bus* builder_bus() {
    // Built once on first use and shared by every input; any failed step aborts, since without a
    // bus no message can be built. The one socket end serves as both input and output, and the
    // other end is never used, so nothing ever answers the bus.
    static sd_bus* const bus = [] {
        int fds[2];
        sd_bus* made = nullptr;
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0 ||
            sd_bus_new(&made) < 0 || sd_bus_set_fd(made, fds[0], fds[0]) < 0 ||
            sd_bus_start(made) < 0)
            std::abort();
        return made;
    }();
    return bus;
}

// What the reading must find, kept while the message is built.
struct Expected {
    // Starts true; only a lone string in place of the dictionary, or a Metadata entry that is not
    // a dictionary, sets it false.
    bool usable = true;
    std::string status, title, artist, album, track_id;
    // Length 0, no position and rate 1.0 are what the checks expect when no usable entry sets
    // them.
    double length = 0;
    std::optional<double> position;
    double rate = 1.0;
};

// One variant as written: its signature, and its value when it is a number or a string (the
// artists' list joined as the reading joins it).
struct Written {
    std::string signature;
    // Set only for the numeric basic types; a boolean leaves it empty. text is set only for "s",
    // "o" and "as".
    std::optional<double> number;
    std::optional<std::string> text;
};

// Properties is the top dictionary, Metadata the dictionary inside the top Metadata key, and Other
// any other nested dictionary, whose entries set no expectation.
enum class Level { Properties, Metadata, Other };

class Builder {
  public:
    // Keeps references to both, so the provider and the message must outlive the builder.
    Builder(FuzzedDataProvider& in, sd_bus_message* m) : in_(in), m_(m) {}
    // Once any sd-bus call has failed this stays false, and the message is then neither read nor
    // checked.
    bool ok() const { return ok_; }

    void properties(Expected& expected) {
        // One value in 16 writes a bare string where the a{sv} dictionary belongs.
        if (in_.ConsumeIntegralInRange(0, 15) == 0) { // not the outline of an answer
            append_string('s', some_text());
            expected.usable = false;
            return;
        }
        dictionary(&expected, Level::Properties, 0);
    }

    // metadata_into is non-null only for the top Metadata key, so that only that nested dictionary
    // feeds the metadata expectations.
    Written variant(Expected* metadata_into, int depth) {
        static const char* const kSignatures[] = {"s", "o", "x", "t",  "d",     "i", "u",    "y",
                                                  "n", "q", "b", "as", "a{sv}", "v", "(ss)", "ai"};
        Written w;
        // From depth 3 only the first 12 signatures ("s" through "as") can be chosen, so no
        // further dictionary, variant or struct is opened and nesting ends.
        w.signature = kSignatures[in_.ConsumeIntegralInRange<size_t>(0, depth > 2 ? 11 : 15)];
        require(sd_bus_message_open_container(m_, 'v', w.signature.c_str()));
        // Used alone only by the string and number branches, where the signature is a single
        // character.
        const char type = w.signature[0];
        if (w.signature == "s" || w.signature == "o") {
            w.text = type == 's' ? some_text() : some_path();
            append_string(type, *w.text);
        } else if (w.signature == "as") {
            w.text = artists();
        } else if (w.signature == "a{sv}") {
            dictionary(metadata_into, metadata_into ? Level::Metadata : Level::Other, depth + 1);
        } else if (w.signature == "v") {
            variant(nullptr, depth + 1);
        } else if (w.signature == "(ss)") {
            // Its text is not recorded, so any key given this struct counts as missing.
            require(sd_bus_message_append(m_, "(ss)", "a", "b"));
        } else if (w.signature == "ai") {
            // An array holding two int32 values: one from the input, then -1.
            require(sd_bus_message_append(m_, "ai", 2, in_.ConsumeIntegral<int32_t>(), -1));
        } else {
            w.number = number(type);
        }
        require(sd_bus_message_close_container(m_));
        return w;
    }

  private:
    // Later calls still run, but their results no longer matter once one has failed.
    void require(int r) { ok_ = ok_ && r >= 0; }

    std::string some_text() {
        static const char* const kTexts[] = {
            "Playing", "Paused",        "Stopped",         " Song ",
            "",        "\xC3\x84rtist", "\t\u3000x\u2028", "/org/mpris/a_1"};
        // Half the time one of the eight fixed texts: status words, padded or odd white space,
        // non-ASCII letters and a path.
        if (in_.ConsumeBool()) return kTexts[in_.ConsumeIntegralInRange<size_t>(0, 7)];
        std::string text = in_.ConsumeRandomLengthString(24);
        // c_str() would stop at the first NUL, so sd-bus would write a shorter string than the one
        // kept as expected.
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        return text; // not UTF-8: sd-bus refuses it and the message is not read
    }

    std::string some_path() {
        static const char* const kPaths[] = {"/", "/org/mpris/MediaPlayer2/Track/7",
                                             mpris::kNoTrack, "/a/b_c/9"};
        // kNoTrack is among the choices so that the reading's exclusion of that path is exercised.
        return kPaths[in_.ConsumeIntegralInRange<size_t>(0, 3)];
    }

    void append_string(char type, const std::string& text) {
        require(sd_bus_message_append_basic(m_, type, text.c_str()));
    }

    // Writes 0 to 4 names and joins them as the reading is expected to: each trimmed, empty ones
    // skipped, ", " between. Example: " a ", "", "b" give "a, b".
    std::string artists() {
        require(sd_bus_message_open_container(m_, 'a', "s"));
        std::string joined;
        for (int n = in_.ConsumeIntegralInRange(0, 4); n > 0; --n) {
            const std::string name = some_text();
            append_string('s', name);
            const std::string_view trimmed = tunelo::text::py_strip(name);
            if (trimmed.empty()) continue;
            if (!joined.empty()) joined += ", ";
            joined += trimmed;
        }
        require(sd_bus_message_close_container(m_));
        return joined;
    }

    std::optional<double> number(char type) {
        // A union lets one pointer, &v, be handed to sd_bus_message_append_basic whatever the
        // type; v{} zeroes it first.
        union {
            uint8_t y;
            int16_t n;
            uint16_t q;
            int32_t i;
            uint32_t u;
            int64_t x;
            uint64_t t;
            double d;
            int b;
        } v{};
        std::optional<double> value;
        switch (type) {
        case 'y':
            value = v.y = in_.ConsumeIntegral<uint8_t>();
            break;
        case 'n':
            value = v.n = in_.ConsumeIntegral<int16_t>();
            break;
        case 'q':
            value = v.q = in_.ConsumeIntegral<uint16_t>();
            break;
        case 'i':
            value = v.i = in_.ConsumeIntegral<int32_t>();
            break;
        case 'u':
            value = v.u = in_.ConsumeIntegral<uint32_t>();
            break;
        case 'x':
            // A 64-bit integer can round on conversion, so the expectation holds the double value;
            // 2^53 + 1 becomes 2^53.
            value = static_cast<double>(v.x = in_.ConsumeIntegral<int64_t>());
            break;
        case 't':
            value = static_cast<double>(v.t = in_.ConsumeIntegral<uint64_t>());
            break;
        case 'd': {
            const uint64_t bits = in_.ConsumeIntegral<uint64_t>(); // NaN and infinities too
            std::memcpy(&v.d, &bits, sizeof v.d);
            value = v.d;
            break;
        }
        default:
            // Only 'b' reaches this branch; sd-bus takes a boolean as an int, and value stays
            // empty.
            v.b = in_.ConsumeBool();
            break; // a boolean is no number
        }
        // sd-bus reads from &v the member that matches type.
        require(sd_bus_message_append_basic(m_, type, &v));
        return value;
    }

    void dictionary(Expected* expected, Level level, int depth) {
        static const char* const kPropertyKeys[] = {"PlaybackStatus", "Metadata", "Position",
                                                    "Rate", "Volume"};
        static const char* const kMetadataKeys[] = {"xesam:title",   "xesam:artist", "xesam:album",
                                                    "mpris:trackid", "mpris:length", "xesam:url"};
        require(sd_bus_message_open_container(m_, 'a', "{sv}"));
        // 0 to 7 entries, stopping early after a failure; keys may repeat, and the expect_ rules
        // decide which entry wins.
        for (int n = in_.ConsumeIntegralInRange(0, 7); n > 0 && ok_; --n) {
            require(sd_bus_message_open_container(m_, 'e', "sv"));
            std::string key;
            // One key in 8 is arbitrary text, which no expectation matches.
            if (in_.ConsumeIntegralInRange(0, 7) == 0)
                key = some_text();
            else if (level == Level::Properties)
                key = kPropertyKeys[in_.ConsumeIntegralInRange<size_t>(0, 4)];
            else
                key = kMetadataKeys[in_.ConsumeIntegralInRange<size_t>(0, 5)];
            append_string('s', key);
            const bool metadata = level == Level::Properties && key == "Metadata";
            const Written w = variant(metadata ? expected : nullptr, depth);
            // expected is non-null at both of these levels: properties() passes it for Properties,
            // and Metadata is chosen only when metadata_into is non-null.
            if (level == Level::Properties) expect_property(*expected, key, w);
            if (level == Level::Metadata) expect_metadata(*expected, key, w);
            require(sd_bus_message_close_container(m_));
        }
        require(sd_bus_message_close_container(m_));
    }

    // The reading's rules: a value of an unexpected type counts as missing (what an earlier
    // entry gave stays); a Metadata that is no dictionary makes the answer unusable.
    static void expect_property(Expected& e, const std::string& key, const Written& w) {
        // A later entry with the same key overrides an earlier one, and a value of the wrong type
        // leaves the earlier value in place.
        if (key == "PlaybackStatus" && w.signature == "s") e.status = *w.text;
        // Once false it stays false, even if a later Metadata entry is a dictionary.
        if (key == "Metadata" && w.signature != "a{sv}") e.usable = false;
        // Any number is kept here, NaN or negative included; check_properties drops the unusable
        // ones after the build.
        if (key == "Position" && w.number) e.position = w.number;
        // Example: a Rate of 0, -2 or NaN leaves the earlier rate, 1.0 if there was none.
        if (key == "Rate" && w.number && std::isfinite(*w.number) && *w.number > 0)
            e.rate = *w.number;
    }

    static void expect_metadata(Expected& e, const std::string& key, const Written& w) {
        auto trimmed = [](const std::string& s) { return std::string(tunelo::text::py_strip(s)); };
        if (key == "xesam:title" && w.signature == "s") e.title = trimmed(*w.text);
        if (key == "xesam:album" && w.signature == "s") e.album = trimmed(*w.text);
        if (key == "xesam:artist" && (w.signature == "s" || w.signature == "as"))
            e.artist = trimmed(*w.text);
        // Only "s" and "o" reach this, since text is otherwise set only for "as"; whether the id
        // is a usable path is judged in check_properties.
        if (key == "mpris:trackid" && w.text && w.signature != "as") e.track_id = *w.text;
        // A NaN, infinite, zero or negative length leaves the earlier value, 0 if there was none.
        if (key == "mpris:length" && w.number && std::isfinite(*w.number) && *w.number > 0)
            e.length = *w.number;
    }

    FuzzedDataProvider& in_;
    sd_bus_message* m_;
    bool ok_ = true;
};

// A message to read, as a player's answer arrives: sealed, read from its start.
sd_bus_message* new_message() {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(builder_bus(), &m, "org.mpris.MediaPlayer2.fuzz",
                                       mpris::kObjectPath, mpris::kPropertiesInterface,
                                       "GetAll") < 0)
        std::abort();
    return m;
}

bool seal(sd_bus_message* m) {
    // The cookie starts at 1 and grows across runs, so each sealed message gets its own serial;
    // rewind(true) puts the reading back at the first argument of the body.
    static uint64_t cookie = 0;
    return sd_bus_message_seal(m, ++cookie, 0) >= 0 && sd_bus_message_rewind(m, true) >= 0;
}

void check_properties(FuzzedDataProvider& in) {
    sd_bus_message* m = new_message();
    Expected e;
    Builder builder(in, m);
    builder.properties(e);
    // A message sd-bus refused, for example one holding text that is not UTF-8, is not read and
    // nothing is checked.
    if (builder.ok() && seal(m)) {
        mpris::PlayerReading reading;
        const bool read = mpris::read_player_properties(m, reading);
        check(read == e.usable, "an answer is usable exactly when its outline is right");
        check(reading.properties_read == read, "properties_read tells the outcome");
        if (read) {
            // The reading keeps only a finite, non-negative position. Example: a Position of -5
            // leaves no position expected.
            if (e.position && !(std::isfinite(*e.position) && *e.position >= 0)) e.position.reset();
            // A track id is expected only when it is an object path other than kNoTrack.
            if (!mpris::is_object_path(e.track_id) || e.track_id == mpris::kNoTrack)
                e.track_id.clear();
            check(reading.status == e.status, "PlaybackStatus as sent");
            check(reading.title == e.title && reading.album == e.album, "title and album as sent");
            check(reading.artist == e.artist, "artists as sent, joined");
            check(reading.track_id == e.track_id, "the track id as sent, if usable");
            check(reading.length_usec == e.length, "the length as sent, if usable");
            check(reading.position_usec == e.position, "the position as sent, if usable");
            check(reading.rate == e.rate, "the rate as sent, if usable");
        } else {
            // For an unusable answer only the status is checked.
            check(reading.status.empty(), "an unusable answer has no status");
        }
    }
    sd_bus_message_unref(m);
}

void check_identity(FuzzedDataProvider& in) {
    sd_bus_message* m = new_message();
    Builder builder(in, m);
    // One variant at depth 0 with no metadata target, so any of the 16 signatures, nested ones
    // included, can stand as the Identity.
    const Written w = builder.variant(nullptr, 0);
    if (builder.ok() && seal(m)) {
        // A marker value shows whether a failed read left the name untouched.
        std::string identity = "unchanged";
        const bool read = mpris::read_identity(m, identity);
        // Only "s" counts: an object path "o" is not read as an Identity.
        check(read == (w.signature == "s"), "an Identity is read exactly when it is a string");
        if (read)
            check(identity == tunelo::text::py_strip(*w.text), "the Identity, trimmed");
        else
            check(identity == "unchanged", "no Identity leaves the name as it was");
    }
    sd_bus_message_unref(m);
}

} // namespace

// Both checks draw from one provider in turn, so the identity check gets whatever bytes the
// properties check left unread.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    check_properties(in);
    check_identity(in);
    return 0;
}
