// src.spotify_probe: Spotify's own playback state (paused tracks included), blocking or answered
// on a background worker.
#include "core/player/state_line.hpp"
#include "py/child_process_py.hpp"
#include "py/convert.hpp"
#include "py/nb_once.hpp"
#include "py/runtime.hpp"

#include <nanobind/nanobind.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nb = nanobind;
using namespace nb::literals;

namespace {

constexpr const char* kScript = R"(
    tell application "System Events"
        if not (exists process "Spotify") then
            return "NOT_RUNNING"
        end if
    end tell
    tell application "Spotify"
        set pState to player state as string
        if pState is "stopped" then
            return "STOPPED"
        end if
        set trackName to name of current track
        set artistName to artist of current track
        set albumName to album of current track
        set trackPos to player position
        set trackDur to duration of current track
        return trackName & "|||" & artistName & "|||" & albumName & "|||" & (trackPos as string) & "|||" & (trackDur as string) & "|||" & pState
    end tell
    )";

// Longer than the player bridge's 2 s: System Events may be slow to answer.
constexpr double kTimeLimitSeconds = 5.0;

// The state line is short: a query writing more (a broken or hostile osascript) has failed,
// and cannot make us hold its output in memory.
constexpr size_t kMaxOutputBytes = size_t{1} << 20;

// Six fields, stored as given; identity is the only equality.
struct SpotifyState {
    nb::object track_name, artist_name, album_name, player_position, duration, is_playing;
};

constexpr nb::object SpotifyState::* kFields[] = {
    &SpotifyState::track_name,      &SpotifyState::artist_name, &SpotifyState::album_name,
    &SpotifyState::player_position, &SpotifyState::duration,    &SpotifyState::is_playing,
};

// Fields may hold any object, the record itself included: the cycle collector must see them.
int spotify_state_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    const SpotifyState* state = nb::inst_ptr<SpotifyState>(self);
    for (auto field : kFields)
        Py_VISIT((state->*field).ptr());
    return 0;
}

int spotify_state_clear(PyObject* self) {
    SpotifyState* state = nb::inst_ptr<SpotifyState>(self);
    for (auto field : kFields)
        state->*field = nb::none();
    return 0;
}

PyType_Slot spotify_state_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(spotify_state_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(spotify_state_clear)},
    {0, nullptr},
};

struct SpotifyBridge {};

nb::object checked(PyObject* result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// "{track}<separator>{artist}", as an f-string writes it.
nb::object joined(const SpotifyState& state, const char* separator) {
    nb::object track = checked(PyObject_Format(state.track_name.ptr(), nullptr));
    nb::object artist = checked(PyObject_Format(state.artist_name.ptr(), nullptr));
    nb::object text = checked(PyUnicode_Concat(track.ptr(), nb::str(separator).ptr()));
    return checked(PyUnicode_Concat(text.ptr(), artist.ptr()));
}

nb::object track_key(const SpotifyState& state) {
    return joined(state, "|");
}
nb::object display_info(const SpotifyState& state) {
    return joined(state, " \u2014 ");
}

// float(text), as the query reads its numbers: an empty field is unreadable too.
double number_of(std::string_view text) {
    return PyFloat_AsDouble(checked(PyFloat_FromString(tunelo::str_from_utf8(text).ptr())).ptr());
}

// The query's output (core/player/state_line.hpp), or None. Raises ValueError for unreadable
// numbers.
nb::object state_from_output(std::string_view output) {
    std::optional<tunelo::player::SpotifyLine> line = tunelo::player::read_spotify_line(output);
    if (!line) return nb::none();
    double position = number_of(line->position);
    double duration_ms = number_of(line->duration_ms);
    SpotifyState state{tunelo::str_from_utf8(line->track),
                       tunelo::str_from_utf8(line->artist),
                       tunelo::str_from_utf8(line->album),
                       checked(PyFloat_FromDouble(position)),
                       checked(PyFloat_FromDouble(duration_ms / 1000.0)),
                       nb::bool_(line->playing)};
    return nb::cast(std::move(state), nb::rv_policy::move);
}

// Every ordinary failure (no osascript, the time limit, undecodable or unreadable output)
// is None. GIL held.
nb::object state_or_none(const std::optional<tunelo::base::ChildResult>& result) {
    if (!result) return nb::none();
    try {
        return state_from_output(result->out);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return nb::none();
    }
}

std::vector<std::string> query_argv() {
    return {"osascript", "-e", kScript};
}

// Without the GIL: the child's result, or nothing when it failed to run, ran too long or wrote
// too much.
std::optional<tunelo::base::ChildResult> run_query() {
    try {
        return tunelo::base::run_child(query_argv(), kTimeLimitSeconds,
                                       tunelo::base::ChildOutput::Capture, kMaxOutputBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

nb::object get_current_state() {
    return state_or_none(tunelo::without_gil(run_query));
}

// One daemon worker per call: it runs the query, then hands the state (or None) to `callback`
// with the GIL held. An error the callback raises is reported on stderr and ends this worker.
void get_current_state_async(nb::object callback) {
    auto target = std::make_shared<tunelo::WorkerRef>(callback);
    tunelo::spawn_worker([target] {
        std::optional<tunelo::base::ChildResult> result = run_query();
        tunelo::call_python([&] { target->get()(state_or_none(result)); });
    });
}

void bind_spotify_state(nb::module_& m) {
    nb::class_<SpotifyState>(m, "SpotifyState", "Represents the current Spotify playback state.",
                             nb::type_slots(spotify_state_slots))
        .def(
            "__init__",
            [](SpotifyState* self, nb::object track_name, nb::object artist_name,
               nb::object album_name, nb::object player_position, nb::object duration,
               nb::object is_playing) {
                new (self) SpotifyState{std::move(track_name), std::move(artist_name),
                                        std::move(album_name), std::move(player_position),
                                        std::move(duration),   std::move(is_playing)};
            },
            "track_name"_a, "artist_name"_a, "album_name"_a, "player_position"_a, "duration"_a,
            "is_playing"_a)
        .def_rw("track_name", &SpotifyState::track_name)
        .def_rw("artist_name", &SpotifyState::artist_name)
        .def_rw("album_name", &SpotifyState::album_name)
        .def_rw("player_position", &SpotifyState::player_position)
        .def_rw("duration", &SpotifyState::duration)
        .def_rw("is_playing", &SpotifyState::is_playing)
        .def_prop_ro("track_key", &track_key, "Unique key for the current track.")
        .def_prop_ro("display_info", &display_info, "Track and artist for display.");
}

void bind_spotify_bridge(nb::module_& m) {
    nb::class_<SpotifyBridge>(m, "SpotifyBridge", "Queries Spotify's state through AppleScript.")
        .def(nb::init<>())
        .def_static("get_current_state", &get_current_state,
                    "Spotify's current track, playing or paused, or None.")
        .def_static("get_current_state_async", &get_current_state_async, "callback"_a,
                    "Query on a background thread; callback receives a SpotifyState or None.")
        .attr("SCRIPT") = kScript;
}

} // namespace

NB_MODULE(spotify_probe, m) {
    m.doc() = "Bridge to communicate with Spotify via AppleScript.";
    tunelo::bind_type_once<SpotifyState>(m, "SpotifyState", bind_spotify_state);
    tunelo::bind_type_once<SpotifyBridge>(m, "SpotifyBridge", bind_spotify_bridge);
}
