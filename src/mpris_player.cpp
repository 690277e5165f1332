// src.mpris_player: what Linux music players (MPRIS on the D-Bus session bus) are playing, their
// transport commands, and a watch that follows their signals. A thin layer over the plain C++ in
// core/mpris/; the records are player_control's own PlayerState.
#include "core/base/stop_signal.hpp"
#include "core/mpris/mpris_client.hpp"
#include "core/mpris/player_watch.hpp"
#include "py/convert.hpp"
#include "py/nb_once.hpp"
#include "py/runtime.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <unistd.h>

namespace nb = nanobind;
using namespace nb::literals;
namespace mpris = tunelo::mpris;

namespace {

struct MprisPlayerManager {};

// ---- PlayerState, made through player_control's class ----

// player_control's PlayerState and PlayerReading, set once when the module is first loaded.
// Kept for the life of the process: a class outlives every worker that may still build a record.
PyObject* g_player_state_class = nullptr;
PyObject* g_player_reading_class = nullptr;

// The moment of reading, in time.monotonic() seconds, and the player's rate ride on the record as
// extra attributes: fields, equality and representation stay those of PlayerState.
constexpr const char* kReadAtAttribute = "_read_at";
constexpr const char* kRateAttribute = "_rate";

nb::object text(const std::string& value) {
    // D-Bus strings are UTF-8 already; "replace" only guards against a peer that lies.
    PyObject* str =
        PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
    if (!str) throw nb::python_error();
    return nb::steal(str);
}

nb::object make_state(const mpris::CurrentTrack& track) {
    nb::object state = nb::handle(g_player_state_class)(
        text(track.player_name), text(track.title), text(track.artist), text(track.album),
        track.position, track.duration, track.playing);
    nb::setattr(state, kReadAtAttribute, nb::float_(track.read_at_usec / 1e6));
    nb::setattr(state, kRateAttribute, nb::float_(track.rate));
    return state;
}

nb::object state_or_none(const std::optional<mpris::CurrentTrack>& track) {
    return track ? make_state(*track) : nb::none();
}

// ---- Queries and commands ----

nb::object get_current_state() {
    return state_or_none(tunelo::without_gil([] { return mpris::current_track(); }));
}

nb::object get_current_state_detailed() {
    mpris::TrackReading reading = tunelo::without_gil([] { return mpris::read_current_track(); });
    return nb::handle(g_player_reading_class)(state_or_none(reading.track),
                                              text(reading.outcome.problem));
}

nb::list list_players() {
    std::vector<mpris::PlayerSummary> players =
        tunelo::without_gil([] { return mpris::list_players(); });
    nb::list result;
    for (const mpris::PlayerSummary& player : players)
        result.append(
            nb::make_tuple(text(player.identity), text(player.bus_name), text(player.status)));
    return result;
}

// A command that reached no player raises, as the osascript bridge's commands do when osascript
// cannot be run: ConnectionError (no bus), TimeoutError, LookupError (no player by that name).
void raise_unless_reached(const mpris::CallOutcome& outcome) {
    PyObject* type = nullptr;
    switch (outcome.reach) {
    case mpris::Reach::Reached:
        return;
    case mpris::Reach::NoBus:
        type = PyExc_ConnectionError;
        break;
    case mpris::Reach::TimedOut:
        type = PyExc_TimeoutError;
        break;
    case mpris::Reach::NoPlayer:
        type = PyExc_LookupError;
        break;
    }
    PyErr_SetObject(type, text(outcome.problem).ptr());
    throw nb::python_error();
}

std::string player_name_argument(nb::handle player_name, const char* function) {
    tunelo::require_str(player_name, function, "player_name");
    return nb::cast<std::string>(player_name);
}

void transport(nb::handle player_name, const char* function, mpris::Transport command) {
    std::string name = player_name_argument(player_name, function);
    raise_unless_reached(tunelo::without_gil([&] { return mpris::send_transport(name, command); }));
}

void play_pause(nb::handle player_name) {
    transport(player_name, "play_pause", mpris::Transport::PlayPause);
}
void next_track(nb::handle player_name) {
    transport(player_name, "next_track", mpris::Transport::Next);
}
void previous_track(nb::handle player_name) {
    transport(player_name, "previous_track", mpris::Transport::Previous);
}
void seek(nb::handle position_seconds, nb::handle player_name) {
    double position = tunelo::require_number(position_seconds, "seek", "position_seconds");
    std::string name = player_name_argument(player_name, "seek");
    raise_unless_reached(tunelo::without_gil([&] { return mpris::seek_to(name, position); }));
}

// The position a state stands for at `monotonic_time` (time.monotonic(), now by default): the
// reported one plus the time since it was read while playing (at the player's rate), at most the
// duration. A state the bridge did not read itself has no moment of reading and keeps its
// position.
double position_at(nb::handle state, std::optional<double> monotonic_time) {
    if (!nb::isinstance(state, nb::handle(g_player_state_class))) {
        PyErr_Format(PyExc_TypeError,
                     "position_at() argument 'state' must be a PlayerState, "
                     "not %.200s",
                     Py_TYPE(state.ptr())->tp_name);
        throw nb::python_error();
    }
    double position = nb::cast<double>(state.attr("player_position"));
    nb::object read_at = nb::getattr(state, kReadAtAttribute, nb::none());
    if (read_at.is_none()) return position;
    int playing = PyObject_IsTrue(state.attr("is_playing").ptr());
    if (playing < 0) throw nb::python_error();
    if (!playing) return position;
    double now = monotonic_time ? *monotonic_time : mpris::monotonic_usec() / 1e6;
    double elapsed = now - nb::cast<double>(read_at);
    double rate = nb::cast<double>(nb::getattr(state, kRateAttribute, nb::float_(1.0)));
    if (elapsed > 0) position += elapsed * rate;
    double duration = nb::cast<double>(state.attr("duration"));
    return duration > 0 && position > duration ? duration : position;
}

// ---- The watch ----

// One running watch: its stop signal and whether its thread has ended. A watch belongs to the
// process that started it: in a forked child it has no thread, and its stop signal, shared
// with the parent, must not be touched.
struct WatchControl {
    tunelo::base::StopSignal stop;
    const pid_t owner = getpid();
    std::mutex lock;
    std::condition_variable ended_changed;
    bool ended = false;
    std::thread::id thread;

    void mark_ended() {
        std::lock_guard<std::mutex> hold(lock);
        ended = true;
        ended_changed.notify_all();
    }
    bool on_watch_thread() {
        std::lock_guard<std::mutex> hold(lock);
        return thread == std::this_thread::get_id();
    }
    void wait_ended(std::chrono::steady_clock::time_point until) {
        std::unique_lock<std::mutex> hold(lock);
        ended_changed.wait_until(hold, until, [&] { return ended; });
    }
    bool in_other_process() const { return owner != getpid(); }
};

// Every watch of this process still running, for the exit hook. Per process: a forked child
// has none (core/base/per_process.hpp). Never destroyed: threads may end while the process exits.
struct RunningWatches {
    std::mutex lock;
    std::set<std::shared_ptr<WatchControl>> controls;
};
tunelo::base::PerProcess<RunningWatches> g_watches;

// How long stop() and the exit hook wait for a watch to let go of its callback: its thread
// wakes at once, unless the callback itself is still running.
constexpr auto kStopWait = std::chrono::seconds(2);

struct MprisWatch {
    std::shared_ptr<WatchControl> control;

    // Ends the watch: no callback starts after this returns, and the thread is gone unless the
    // callback in progress takes longer than the wait. From inside the callback it only asks.
    void stop() {
        if (control->in_other_process()) return; // a forked child's copy: the parent's watch
        control->stop.request();
        if (control->on_watch_thread()) return;
        auto until = std::chrono::steady_clock::now() + kStopWait;
        tunelo::without_gil([&] { control->wait_ended(until); });
    }
    bool active() {
        if (control->in_other_process()) return false;
        std::lock_guard<std::mutex> hold(control->lock);
        return !control->ended;
    }
};

void watch_body(const std::shared_ptr<WatchControl>& control,
                const std::shared_ptr<tunelo::WorkerRef>& callback) {
    {
        std::lock_guard<std::mutex> hold(control->lock);
        control->thread = std::this_thread::get_id();
    }
    auto deliver = [&](const std::optional<mpris::CurrentTrack>& track) {
        if (control->stop.requested()) return false;
        // A stop() that came while this thread waited for the GIL wins.
        bool delivered = tunelo::call_python([&] {
            if (!control->stop.requested()) callback->get()(state_or_none(track));
        });
        return delivered && !control->stop.requested();
    };
    try {
        mpris::watch_players(control->stop.fd(), deliver);
    } catch (const std::exception& e) { // out of memory: this watch ends, the process goes on
        std::fprintf(stderr, "Exception in the MPRIS watch: %s\n", e.what());
    }
    callback->reset(); // with the GIL while the interpreter lives, else deliberately leaked
    {
        RunningWatches& running = g_watches.get();
        std::lock_guard<std::mutex> hold(running.lock);
        running.controls.erase(control);
    }
    control->mark_ended();
}

MprisWatch watch(nb::handle callback_argument) {
    if (!PyCallable_Check(callback_argument.ptr())) {
        PyErr_Format(PyExc_TypeError, "watch() argument 'callback' must be callable, not %.200s",
                     Py_TYPE(callback_argument.ptr())->tp_name);
        throw nb::python_error();
    }
    nb::callable callback = nb::borrow<nb::callable>(callback_argument);
    auto control = std::make_shared<WatchControl>();
    if (!control->stop.usable()) // without it the watch could never be stopped
        throw std::system_error(errno, std::generic_category(), "pipe");
    auto target = std::make_shared<tunelo::WorkerRef>(callback);
    RunningWatches& running = g_watches.get();
    {
        std::lock_guard<std::mutex> hold(running.lock);
        running.controls.insert(control);
    }
    try {
        tunelo::spawn_worker([control, target] { watch_body(control, target); });
    } catch (...) {
        std::lock_guard<std::mutex> hold(running.lock);
        running.controls.erase(control);
        throw;
    }
    return MprisWatch{control};
}

// At exit the watches end first, so each lets go of its callback while Python still runs.
void stop_watches_at_exit() {
    std::set<std::shared_ptr<WatchControl>> watches;
    {
        RunningWatches& running = g_watches.get();
        std::lock_guard<std::mutex> hold(running.lock);
        watches = running.controls;
    }
    for (const auto& control : watches)
        control->stop.request();
    auto until = std::chrono::steady_clock::now() + kStopWait;
    tunelo::without_gil([&] {
        for (const auto& control : watches)
            if (!control->on_watch_thread()) control->wait_ended(until);
    });
}

// ---- Bindings ----

// One text for the transport commands' docstrings: how the player is named, what raises.
#define TUNELO_TO_THE_PLAYER                                                                       \
    " of the player whose Identity (or bus name, or its last part) is player_name; a playing "     \
    "one first among several. Raises ConnectionError without a session bus, LookupError when "     \
    "no player has that name, TimeoutError when the bus or the player stays silent for 2 s."

void bind_manager(nb::module_& m) {
    nb::class_<MprisPlayerManager>(m, "MprisPlayerManager",
                                   "The music players of the D-Bus session bus (MPRIS).")
        .def(nb::init<>())
        .def_static("get_current_state", &get_current_state,
                    nb::sig("def get_current_state() -> PlayerState | None"),
                    "The first playing player's PlayerState (Spotify first, then the others in "
                    "bus-name order), or None.")
        .def_static("get_current_state_detailed", &get_current_state_detailed,
                    nb::sig("def get_current_state_detailed() -> PlayerReading"),
                    "As get_current_state(), with the reason when the session bus could not be "
                    "asked (no address, nothing to connect to, no answer in time): None in the "
                    "reading's state then means that the players could not be asked, not that "
                    "nothing is playing.")
        .def_static("list_players", &list_players,
                    nb::sig("def list_players() -> list[tuple[str, str, str]]"),
                    "(identity, bus name, status) of every player that answers.")
        .def_static("play_pause", &play_pause, "player_name"_a.none() = "Spotify",
                    nb::sig("def play_pause(player_name: str = 'Spotify') -> None"),
                    "PlayPause" TUNELO_TO_THE_PLAYER)
        .def_static("next_track", &next_track, "player_name"_a.none() = "Spotify",
                    nb::sig("def next_track(player_name: str = 'Spotify') -> None"),
                    "Next" TUNELO_TO_THE_PLAYER)
        .def_static("previous_track", &previous_track, "player_name"_a.none() = "Spotify",
                    nb::sig("def previous_track(player_name: str = 'Spotify') -> None"),
                    "Previous" TUNELO_TO_THE_PLAYER)
        .def_static("seek", &seek, "position_seconds"_a.none(), "player_name"_a.none() = "Spotify",
                    nb::sig("def seek(position_seconds: float, player_name: str = 'Spotify') "
                            "-> None"),
                    "A seek to position_seconds, kept within the track (from its start to its "
                    "last millisecond), as players differ beyond it," TUNELO_TO_THE_PLAYER
                    " A position that is not finite is ignored.")
        .def_static("watch", &watch, "callback"_a.none(),
                    nb::sig("def watch(callback: Callable[[PlayerState | None], object]) -> "
                            "MprisWatch"),
                    "Follows the players on a background thread: callback(state or None) now and "
                    "on each change. Returns a handle whose stop() ends it.");
}

#undef TUNELO_TO_THE_PLAYER

void bind_watch(nb::module_& m) {
    nb::class_<MprisWatch>(m, "MprisWatch", "A running MprisPlayerManager.watch().")
        .def("stop", &MprisWatch::stop, "Ends the watch; no callback starts after it returns.")
        .def_prop_ro("active", &MprisWatch::active, "Whether the watch's thread still runs.");
}

} // namespace

NB_MODULE(mpris_player, m) {
    m.doc() = "Bridge to the Linux music players that publish themselves on D-Bus (MPRIS).";
    // The watches end first in the module's exit hook, each letting go of its callback while
    // Python still runs.
    tunelo::add_exit_step(stop_watches_at_exit);
    // The sibling by its bare name, as the other modules import theirs: one PlayerState type.
    nb::object player_control = nb::module_::import_("player_control");
    nb::object player_state = player_control.attr("PlayerState");
    nb::object player_reading = player_control.attr("PlayerReading");
    if (!g_player_state_class) g_player_state_class = player_state.inc_ref().ptr();
    if (!g_player_reading_class) g_player_reading_class = player_reading.inc_ref().ptr();
    m.attr("PlayerState") = player_state;
    m.attr("PlayerReading") = player_reading;
    tunelo::bind_type_once<MprisPlayerManager>(m, "MprisPlayerManager", bind_manager);
    tunelo::bind_type_once<MprisWatch>(m, "MprisWatch", bind_watch);
    m.def("position_at", &position_at, "state"_a.none(), "monotonic_time"_a = nb::none(),
          nb::sig("def position_at(state: PlayerState, monotonic_time: float | None = None) -> "
                  "float"),
          "The position `state` stands for at `monotonic_time` (time.monotonic(); now by "
          "default), extrapolated from its moment of reading while playing.");
}
