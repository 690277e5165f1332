// src.player_control: what Spotify or Apple Music is playing, and their transport commands, each
// through one osascript child.
#include "core/player/state_line.hpp"
#include "core/text/utf8_valid.hpp"
#include "py/child_process_py.hpp"
#include "py/convert.hpp"
#include "py/nb_once.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// Spotify first, then Music; only a playing player answers.
constexpr const char* kQueryScript = R"(
    if application "Spotify" is running then
        tell application "Spotify"
            if player state is playing then
                set tName to name of current track
                set aName to artist of current track
                set alName to album of current track
                set tPos to player position
                set tDur to (duration of current track) / 1000.0
                return tName & "|||" & aName & "|||" & alName & "|||" & (tPos as string) & "|||" & (tDur as string) & "|||playing|||Spotify"
            end if
        end tell
    end if

    if application "Music" is running then
        tell application "Music"
            if player state is playing then
                set tName to name of current track
                set aName to artist of current track
                set alName to album of current track
                set tPos to player position
                set tDur to duration of current track
                return tName & "|||" & aName & "|||" & alName & "|||" & (tPos as string) & "|||" & (tDur as string) & "|||playing|||Apple Music"
            end if
        end tell
    end if

    return "none"
    )";

// Bounds how long a poll or a transport command can stall its caller.
constexpr double kTimeLimitSeconds = 2.0;

// The state line is short: a query writing more (a broken or hostile osascript) has failed,
// and cannot make us hold its output in memory.
constexpr size_t kMaxQueryOutputBytes = size_t{1} << 20;

// A value record, as a data class: fields hold whatever the caller stored.
struct PlayerState {
    nb::object player_name, track_name, artist_name, album_name, player_position, duration,
        is_playing;
};

// Field order drives the constructor, the representation and equality.
constexpr std::pair<const char*, nb::object PlayerState::*> kFields[] = {
    {"player_name", &PlayerState::player_name},         {"track_name", &PlayerState::track_name},
    {"artist_name", &PlayerState::artist_name},         {"album_name", &PlayerState::album_name},
    {"player_position", &PlayerState::player_position}, {"duration", &PlayerState::duration},
    {"is_playing", &PlayerState::is_playing},
};

struct PlayerManager {};

nb::object checked(PyObject* result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// What an f-string makes of a replacement field: format(value, "").
nb::object formatted(nb::handle value) {
    return checked(PyObject_Format(value.ptr(), nullptr));
}

nb::object concat(nb::handle a, nb::handle b) {
    return checked(PyUnicode_Concat(a.ptr(), b.ptr()));
}

// ---- PlayerState ----

nb::object player_state_repr(nb::handle self) {
    // Like the data-class representation, a record that holds itself shows as "...".
    int entered = Py_ReprEnter(self.ptr());
    if (entered != 0) {
        if (entered < 0) throw nb::python_error();
        return nb::str("...");
    }
    struct Leave {
        PyObject* obj;
        ~Leave() { Py_ReprLeave(obj); }
    } leave{self.ptr()};
    const PlayerState& state = nb::cast<const PlayerState&>(self);
    nb::object text = concat(nb::handle(Py_TYPE(self.ptr())).attr("__qualname__"), nb::str("("));
    bool first = true;
    for (const auto& [name, member] : kFields) {
        text = concat(text, checked(PyUnicode_FromFormat("%s%s=%R", first ? "" : ", ", name,
                                                         (state.*member).ptr())));
        first = false;
    }
    return concat(text, nb::str(")"));
}

nb::object player_state_fields(const PlayerState& state) {
    nb::object fields = checked(PyTuple_New(static_cast<Py_ssize_t>(std::size(kFields))));
    Py_ssize_t i = 0;
    for (const auto& field : kFields)
        PyTuple_SET_ITEM(fields.ptr(), i++, (state.*field.second).inc_ref().ptr());
    return fields;
}

// As a data class compares: the field tuples, and only with an object of the very same class.
nb::object player_state_eq(nb::handle self, nb::handle other) {
    if (Py_TYPE(self.ptr()) != Py_TYPE(other.ptr())) return nb::borrow(Py_NotImplemented);
    return checked(PyObject_RichCompare(
        player_state_fields(nb::cast<const PlayerState&>(self)).ptr(),
        player_state_fields(nb::cast<const PlayerState&>(other)).ptr(), Py_EQ));
}

// Lower case is str.lower itself: the full Unicode mapping ("ß" stays, "İ" becomes "i̇").
nb::object track_key(const PlayerState& state) {
    nb::object track = formatted(state.track_name.attr("lower")());
    nb::object artist = formatted(state.artist_name.attr("lower")());
    return concat(concat(track, nb::str("|")), artist);
}

nb::object display_info(const PlayerState& state) {
    int has_artist = PyObject_IsTrue(state.artist_name.ptr());
    if (has_artist < 0) throw nb::python_error();
    if (!has_artist) return state.track_name;
    nb::object text = concat(formatted(state.track_name), nb::str(" \u2014 "));
    return concat(text, formatted(state.artist_name));
}

// Fields and further attributes may hold any object, the record itself included: the cycle
// collector must see them, as it sees a data class's attributes.
int player_state_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_VISIT(*dict);
    if (!nb::inst_ready(self)) return 0;
    const PlayerState* state = nb::inst_ptr<PlayerState>(self);
    for (const auto& field : kFields)
        Py_VISIT((state->*field.second).ptr());
    return 0;
}

int player_state_clear(PyObject* self) {
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
    PlayerState* state = nb::inst_ptr<PlayerState>(self);
    for (const auto& field : kFields)
        state->*field.second = nb::none();
    return 0;
}

PyType_Slot player_state_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(player_state_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(player_state_clear)},
    {0, nullptr},
};

// ---- Reading the query result ----

// float(text), the way the query reads its numbers; an empty field stands for 0.0.
nb::object seconds_or_zero(std::string_view text) {
    if (text.empty()) return checked(PyFloat_FromDouble(0.0));
    return checked(PyFloat_FromString(tunelo::str_from_utf8(text).ptr()));
}

// The first non-empty line of a child's diagnostics, trimmed ("no message" for none).
std::string first_line(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "no message";
    size_t end = text.find_first_of("\r\n", start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    return line.substr(0, line.find_last_not_of(" \t") + 1);
}

// The query's output (core/player/state_line.hpp), or None. Raises UnicodeDecodeError for
// output that is not UTF-8 and ValueError for unreadable numbers.
nb::object state_from_output(std::string_view output) {
    if (!tunelo::text::utf8::is_valid(output)) tunelo::str_from_utf8(output); // raises
    std::optional<tunelo::player::PlayerLine> line = tunelo::player::read_player_line(output);
    if (!line) return nb::none();
    PlayerState state;
    state.track_name = tunelo::str_from_utf8(line->track);
    state.artist_name = tunelo::str_from_utf8(line->artist);
    state.album_name = tunelo::str_from_utf8(line->album);
    state.player_position = seconds_or_zero(line->position);
    state.duration = seconds_or_zero(line->duration);
    state.is_playing = nb::bool_(line->playing);
    state.player_name = tunelo::str_from_utf8(line->player);
    return nb::cast(std::move(state), nb::rv_policy::move);
}

// One run of the query: the state, or none; `problem` says why the players could not be asked
// ("" when osascript answered, so that none means nothing plays).
nb::object read_state(std::string& problem) {
    problem.clear();
    tunelo::base::ChildResult result;
    try {
        result = tunelo::run_child_py({"osascript", "-e", kQueryScript}, kTimeLimitSeconds,
                                      tunelo::base::ChildOutput::Capture, kMaxQueryOutputBytes);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        problem = e.matches(PyExc_TimeoutError)
                      ? "osascript gave no answer within 2 s"
                      : "cannot run osascript (" + std::string(nb::str(e.value()).c_str()) + ")";
        return nb::none();
    }
    try {
        nb::object state = state_from_output(result.out);
        // A refused script (no permission to control the player, say) writes only to stderr.
        if (state.is_none() && result.exit_status != 0)
            problem = "osascript failed (exit status " + std::to_string(result.exit_status) +
                      "): " + first_line(result.err);
        return state;
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        problem = "osascript's answer could not be read (" +
                  std::string(nb::str(e.value()).c_str()) + ")";
        return nb::none();
    }
}

// Nothing playing and a failed query look the same: none.
nb::object get_current_state() {
    std::string problem;
    return read_state(problem);
}

// PlayerReading: one reading of the players, with the reason when they could not be asked.
struct PlayerReading {
    nb::object state;
    std::string problem;
};

PlayerReading get_current_state_detailed() {
    PlayerReading reading;
    reading.state = read_state(reading.problem);
    return reading;
}

// ---- Transport commands ----

// "Music" anywhere in the name (as Python's `in` finds it) targets Music, all else Spotify.
const char* application_for(nb::handle player_name, const char* function) {
    tunelo::require_str(player_name, function, "player_name");
    int is_music = PySequence_Contains(player_name.ptr(), nb::str("Music").ptr());
    if (is_music < 0) throw nb::python_error();
    return is_music ? "Music" : "Spotify";
}

// Errors reach the caller; the child's own output and exit status go to the host's streams.
void send_command(nb::handle player_name, const char* function, const char* command) {
    std::string line = std::string("tell application \"") + application_for(player_name, function) +
                       "\" to " + command;
    tunelo::run_child_py({"osascript", "-e", line}, kTimeLimitSeconds,
                         tunelo::base::ChildOutput::Inherit);
}

// The shortest text that reads back to the same double, exactly as repr(float) writes it.
std::string float_repr(double value) {
    char* text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!text) throw nb::python_error();
    std::string result(text);
    PyMem_Free(text);
    return result;
}

void play_pause(nb::handle player_name) {
    send_command(player_name, "play_pause", "playpause");
}
void next_track(nb::handle player_name) {
    send_command(player_name, "next_track", "next track");
}
void previous_track(nb::handle player_name) {
    send_command(player_name, "previous_track", "previous track");
}

// The position goes as it is: Spotify and Music themselves keep a seek within the track.
void seek(nb::handle position_seconds, nb::handle player_name) {
    double position = tunelo::require_number(position_seconds, "seek", "position_seconds");
    tunelo::require_str(player_name, "seek", "player_name");
    std::string command = "set player position to " + float_repr(position);
    send_command(player_name, "seek", command.c_str());
}

// ---- Bindings ----

void bind_player_state(nb::module_& m) {
    // A data class instance also takes further attributes and weak references.
    nb::class_<PlayerState> cls(m, "PlayerState", "Current state of the music player.",
                                nb::type_slots(player_state_slots), nb::dynamic_attr(),
                                nb::is_weak_referenceable());
    cls.def(
           "__init__",
           [](PlayerState* self, nb::object player_name, nb::object track_name,
              nb::object artist_name, nb::object album_name, nb::object player_position,
              nb::object duration, nb::object is_playing) {
               new (self) PlayerState{std::move(player_name),     std::move(track_name),
                                      std::move(artist_name),     std::move(album_name),
                                      std::move(player_position), std::move(duration),
                                      std::move(is_playing)};
           },
           "player_name"_a, "track_name"_a, "artist_name"_a, "album_name"_a, "player_position"_a,
           "duration"_a, "is_playing"_a,
           nb::sig("def __init__(self, player_name: str, track_name: str, artist_name: str, "
                   "album_name: str, player_position: float, duration: float, is_playing: bool) "
                   "-> None"),
           "A record of the seven fields, by position or keyword, stored as given.")
        .def("__repr__", &player_state_repr, nb::sig("def __repr__(self) -> str"))
        .def("__eq__", &player_state_eq, "other"_a,
             nb::sig("def __eq__(self, other: object) -> bool"))
        .def_prop_ro("track_key", &track_key, nb::sig("def track_key(self) -> str"),
                     "Unique key for the current track.")
        .def_prop_ro("display_info", &display_info, nb::sig("def display_info(self) -> str"),
                     "Track and artist for display.");
    for (const auto& [name, member] : kFields)
        cls.def_rw(name, member);
    nb::object match_args = checked(PyTuple_New(static_cast<Py_ssize_t>(std::size(kFields))));
    Py_ssize_t i = 0;
    for (const auto& field : kFields)
        PyTuple_SET_ITEM(match_args.ptr(), i++, nb::str(field.first).release().ptr());
    cls.attr("__match_args__") = match_args;
    // A mutable record with value equality is unhashable, as a data class is.
    cls.attr("__hash__") = nb::none();
}

nb::object player_reading_repr(const PlayerReading& reading) {
    return checked(PyUnicode_FromFormat("PlayerReading(state=%R, problem=%R)", reading.state.ptr(),
                                        nb::str(reading.problem.c_str()).ptr()));
}

void bind_player_reading(nb::module_& m) {
    nb::class_<PlayerReading>(
        m, "PlayerReading",
        "One reading of the players: the state, and why the players could not be asked.",
        nb::type_slots(tunelo::gc_slots<PlayerReading, &PlayerReading::state>()))
        .def(nb::init<nb::object, std::string>(), "state"_a.none(), "problem"_a = "",
             nb::sig("def __init__(self, state: PlayerState | None, problem: str = '') -> None"))
        .def_ro("state", &PlayerReading::state, nb::sig("def state(self) -> PlayerState | None"),
                "What get_current_state() answers: the playing track, or None.")
        .def_ro("problem", &PlayerReading::problem,
                "Why the players could not be asked (osascript missing, no session bus, no "
                "answer in time, ...); \"\" when they answered, so that a state of None means "
                "that nothing is playing.")
        .def("__repr__", &player_reading_repr, nb::sig("def __repr__(self) -> str"));
}

void bind_player_manager(nb::module_& m) {
    nb::class_<PlayerManager>(m, "PlayerManager",
                              "Unified manager for Spotify and Apple Music control.")
        .def(nb::init<>())
        .def_static("get_current_state", &get_current_state,
                    nb::sig("def get_current_state() -> PlayerState | None"),
                    "The playing track of Spotify, else of Music, or None.")
        .def_static("get_current_state_detailed", &get_current_state_detailed,
                    "As get_current_state(), with the reason when osascript could not be run "
                    "or answered nothing usable: None in the reading's state then means that "
                    "the players could not be asked, not that nothing is playing.")
        .def_static("play_pause", &play_pause, "player_name"_a.none() = "Spotify",
                    nb::sig("def play_pause(player_name: str = 'Spotify') -> None"),
                    "Play or pause Music when the name contains \"Music\", else Spotify. Raises "
                    "when osascript cannot be run or takes over 2 s.")
        .def_static("next_track", &next_track, "player_name"_a.none() = "Spotify",
                    nb::sig("def next_track(player_name: str = 'Spotify') -> None"),
                    "Skip to the next track (the player chosen as for play_pause).")
        .def_static("previous_track", &previous_track, "player_name"_a.none() = "Spotify",
                    nb::sig("def previous_track(player_name: str = 'Spotify') -> None"),
                    "Back to the previous track (the player chosen as for play_pause).")
        .def_static("seek", &seek, "position_seconds"_a.none(), "player_name"_a.none() = "Spotify",
                    nb::sig("def seek(position_seconds: float, player_name: str = 'Spotify') "
                            "-> None"),
                    "Move the player to position_seconds in the current track. The position is "
                    "sent as given; keeping it within the track is the player's own rule (the "
                    "simulated player clamps it, as src.mpris_player does).")
        .attr("APPLESCRIPT_QUERY") = kQueryScript;
}

} // namespace

NB_MODULE(player_control, m) {
    m.doc() = "Unified player bridge detecting and controlling Spotify and Apple Music.";
    tunelo::bind_type_once<PlayerState>(m, "PlayerState", bind_player_state);
    tunelo::bind_type_once<PlayerReading>(m, "PlayerReading", bind_player_reading);
    tunelo::bind_type_once<PlayerManager>(m, "PlayerManager", bind_player_manager);
}
