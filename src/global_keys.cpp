// src.global_keys: system-wide Option+Command hotkeys, turned into actions of the app controller.
//
// Key events come from an AppKit global monitor, reached through the Python bridge module
// imported when the module loads; each action is queued onto the main thread of the app
// controller, never run inside the handler. The system hands other applications' key events to
// the monitor only while the process is trusted for Accessibility, asked through HIServices.
#include "py/for_life.hpp"
#include "py/nb_once.hpp"
#include "py/runtime.hpp"

#include <nanobind/eval.h>
#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// --- the hotkey rule, in plain C++ -----------------------------------------------------------

struct Hotkey {
    long long key_code; // a virtual key code: a key position, whatever the keyboard layout
    const char* selector;
};

// Tested in this order; the first equal key code wins.
constexpr std::array<Hotkey, 4> kHotkeys = {{
    {37, "toggleOverlay:"},     // L
    {124, "quickDelaySync:"},   // right arrow
    {123, "quickAdvanceSync:"}, // left arrow
    {2, "toggleLyricsDrawer:"}, // D
}};

struct ModifierBits {
    std::uint64_t option;
    std::uint64_t command;
};

// Both Option and Command must be down; Shift, Control and the rest are not looked at.
bool is_option_command(std::uint64_t flags, const ModifierBits& bits) {
    return (flags & bits.option) != 0 && (flags & bits.command) != 0;
}

// The row of the key table for a key, or -1 when the key is not a hotkey.
int hotkey_row(long long key_code) {
    for (size_t row = 0; row < kHotkeys.size(); ++row)
        if (kHotkeys[row].key_code == key_code) return static_cast<int>(row);
    return -1;
}

// --- the platform side -----------------------------------------------------------------------

nb::object interned(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (!name) throw nb::python_error();
    return nb::steal(name);
}

// Names bound when the module first loads, kept for the life of the process (py/for_life.hpp).
struct Platform {
    nb::object event_class; // AppKit.NSEvent
    nb::object key_down_mask;
    ModifierBits modifiers;
    // Strings made once, so that each key event skips building and hashing them again.
    std::array<nb::object, kHotkeys.size()> selectors;
    nb::object modifier_flags = interned("modifierFlags");
    nb::object key_code = interned("keyCode");
    nb::object perform_on_main = interned("performSelectorOnMainThread_withObject_waitUntilDone_");
    // Makes the monitor's handler: AppKit takes it as a block, and the bridge makes blocks only
    // from Python functions (not from this extension's bound methods).
    nb::object make_monitor_handler;
    // The managers whose monitor is installed: at exit their monitors are removed while Python
    // still runs, as stop() would, since an installed monitor holds its manager (through the
    // handler) past the interpreter's last sweep.
    nb::list started;
};
tunelo::ForLife<Platform> platform;

nb::object call_method(nb::handle target, nb::handle name) {
    PyObject* result = PyObject_CallMethodNoArgs(target.ptr(), name.ptr());
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// Any Python int as its low 64 bits: the same bit tests as Python's `&` on that int.
std::uint64_t as_bits(nb::handle value) {
    unsigned long long bits = PyLong_AsUnsignedLongLongMask(value.ptr());
    if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw nb::python_error();
    return bits;
}

long long as_key_code(nb::handle value) {
    int overflow = 0;
    long long code = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (code == -1 && PyErr_Occurred()) throw nb::python_error();
    return overflow ? -1 : code; // out of range: no key of the table
}

// Errors that the manager drops silently: ordinary ones, not interrupts or exits.
bool is_ordinary_error(nb::python_error& e) {
    return e.matches(PyExc_Exception);
}

struct HotkeyManager {
    nb::object app;     // the app controller, or None
    nb::object monitor; // the installed monitor's handle, or None while idle
};

void handle_event(const HotkeyManager& self, nb::handle event) {
    std::uint64_t flags = as_bits(call_method(event, platform->modifier_flags));
    if (!is_option_command(flags, platform->modifiers)) return; // the key code is not read
    int row = hotkey_row(as_key_code(call_method(event, platform->key_code)));
    if (row < 0 || self.app.is_none()) return;
    // Queued without waiting, with None as the action's argument.
    PyObject* stack[] = {nullptr, self.app.ptr(), platform->selectors[row].ptr(), Py_None,
                         Py_False};
    PyObject* result = PyObject_VectorcallMethod(platform->perform_on_main.ptr(), stack + 1,
                                                 4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!result) throw nb::python_error();
    Py_DECREF(result);
}

void start(HotkeyManager& self) {
    // One monitor at most: a second start while watching keeps the first, which stop() can
    // still remove (a replaced handle could never be removed and would double every action).
    if (!self.monitor.is_none()) return;
    try {
        nb::object handler = platform->make_monitor_handler(nb::find(&self).attr("_handle_event"));
        self.monitor = platform->event_class.attr("addGlobalMonitorForEventsMatchingMask_handler_")(
            platform->key_down_mask, handler);
        platform->started.append(nb::find(&self));
    } catch (nb::python_error& e) {
        if (!is_ordinary_error(e)) throw;
    }
}

void stop(HotkeyManager& self) {
    if (self.monitor.is_none()) return;
    nb::object monitor = self.monitor; // held for the call, whatever the field meanwhile
    try {
        platform->event_class.attr("removeMonitor_")(monitor);
    } catch (nb::python_error& e) {
        // An interrupt reaches the host with the handle still kept, so stop() can be retried.
        if (!is_ordinary_error(e)) throw;
    }
    self.monitor = nb::none(); // forgotten whether or not the removal succeeded
    nb::handle manager = nb::find(&self);
    for (size_t i = 0; i < platform->started.size(); ++i)
        if (platform->started[i].is(manager)) {
            platform->started.attr("pop")(i);
            break;
        }
}

// The exit hook: every manager still started is stopped.
void stop_managers_at_exit() {
    nb::list started = nb::list(platform->started);
    for (nb::handle manager : started)
        stop(nb::cast<HotkeyManager&>(manager));
}

// The handler is a Python function of one argument (the event) that calls the manager's
// `_handle_event` as bound when start() ran, and returns nothing, as the block must. Nothing
// escapes it: the bridge would throw it into AppKit's event dispatch as an Objective-C
// exception, so it is reported on stderr with its traceback and the next event is handled as
// usual. An interrupt landing in it is reported the same way (AppKit could not pass it on).
constexpr const char kMonitorHandlerSource[] = R"(
import sys
import traceback

def make_monitor_handler(handle_event):
    def monitor_handler(event):
        try:
            handle_event(event)
        except BaseException:
            print("Exception in the hotkey handler:", file=sys.stderr)
            traceback.print_exc()
    return monitor_handler
)";

nb::object monitor_handler_factory(nb::handle module_name) {
    nb::dict scope;
    scope["__builtins__"] = nb::borrow(PyEval_GetBuiltins());
    scope["__name__"] = module_name;
    nb::exec(nb::str(kMonitorHandlerSource), scope);
    return scope["make_monitor_handler"];
}

// HIServices, bound at the first question (hosts that never ask need not have it).
struct Accessibility {
    nb::object is_trusted_with_options; // HIServices.AXIsProcessTrustedWithOptions
    nb::object prompt_key;              // HIServices.kAXTrustedCheckOptionPrompt
};
tunelo::ForLife<Accessibility> accessibility;

bool accessibility_trusted(bool prompt) {
    if (!accessibility) {
        nb::module_ services = nb::module_::import_("HIServices");
        accessibility.make(services.attr("AXIsProcessTrustedWithOptions"),
                           services.attr("kAXTrustedCheckOptionPrompt"));
    }
    nb::dict options;
    options[accessibility->prompt_key] = nb::bool_(prompt);
    int trusted = PyObject_IsTrue(accessibility->is_trusted_with_options(options).ptr());
    if (trusted < 0) throw nb::python_error();
    return trusted != 0;
}

// Garbage-collector support: an app controller that keeps its manager, or a monitor whose
// handler is bound to the manager, forms a cycle through these fields.
int manager_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    HotkeyManager* manager = nb::inst_ptr<HotkeyManager>(self);
    Py_VISIT(manager->app.ptr());
    Py_VISIT(manager->monitor.ptr());
    return 0;
}

int manager_clear(PyObject* self) {
    HotkeyManager* manager = nb::inst_ptr<HotkeyManager>(self);
    manager->app = nb::none();
    manager->monitor = nb::none();
    return 0;
}

PyType_Slot manager_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(manager_traverse)},
                               {Py_tp_clear, reinterpret_cast<void*>(manager_clear)},
                               {0, nullptr}};

void bind_hotkey_manager(nb::module_& m) {
    auto any_value = nb::for_setter(nb::arg("value").none());
    nb::class_<HotkeyManager>(m, "HotkeyManager", "Manages system-wide global hotkeys for Tunelo.",
                              nb::type_slots(manager_slots))
        .def(
            "__init__",
            [](HotkeyManager* self, nb::object app_controller) {
                new (self) HotkeyManager{std::move(app_controller), nb::none()};
            },
            "app_controller"_a.none())
        .def_rw("_app", &HotkeyManager::app, any_value)
        .def_rw("_monitor", &HotkeyManager::monitor, any_value)
        .def("start", &start, "Install the system-wide key-down monitor.")
        .def("stop", &stop, "Remove the key monitor, if one is installed.")
        .def_static("accessibility_trusted", &accessibility_trusted, "prompt"_a = false,
                    "Whether the hotkeys can fire: the process is trusted for Accessibility, "
                    "without which the system hands it no key events of other applications. "
                    "With prompt=True an untrusted process also has the system ask the person "
                    "to grant it (once; the answer is the trust as it stands).")
        .def("_handle_event", &handle_event, "event"_a,
             "Queue the action of an Option+Command hotkey on the app controller's main thread.");
}

} // namespace

NB_MODULE(global_keys, m) {
    nb::module_ appkit = nb::module_::import_("AppKit");
    nb::object event_class = appkit.attr("NSEvent");
    nb::object key_down_mask = appkit.attr("NSEventMaskKeyDown");
    ModifierBits modifiers{as_bits(appkit.attr("NSEventModifierFlagOption")),
                           as_bits(appkit.attr("NSEventModifierFlagCommand"))};
    if (!platform) {
        platform.make(event_class, key_down_mask, modifiers);
        platform->make_monitor_handler = monitor_handler_factory(m.attr("__name__"));
        for (size_t row = 0; row < kHotkeys.size(); ++row)
            platform->selectors[row] = interned(kHotkeys[row].selector);
        tunelo::add_exit_step(stop_managers_at_exit);
    }

    tunelo::bind_type_once<HotkeyManager>(m, "HotkeyManager", bind_hotkey_manager);
}
