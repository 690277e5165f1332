"""Key events and system-wide (global) event monitors.

There is no window server here: `post_global_key_down` stands for a key pressed while another
application has the focus. It hands one key-down event to every global monitor whose mask
includes key-down events, on the calling thread, as AppKit hands copies of such events to its
monitors; nothing consumes the event.

A monitor's handler is a block taking the event and returning nothing: as the bridge does, it
is made only from a Python function, a method of one, or an object whose `__call__` is one,
and that takes exactly one argument.

As on the platform, the system hands other applications' events to global monitors only while
the process is trusted for Accessibility (the HIServices stand-in's switch); without the trust
monitors install and never fire. A Python exception escaping a handler becomes an Objective-C
exception inside AppKit's event dispatch: AppKit logs it as uncaught (on stderr here) and the
dispatch of that event ends; the caller never sees it.
"""
import sys
import threading

from objc._callables import make_block, platform_exception
from objc._values import to_unsigned

from ._foundation import NSObject

__all__ = [
    "NSEvent", "post_global_key_down", "global_monitor_count", "NSEventMaskFromType",
]

_CONSTANTS = {
    # Event types.
    "NSEventTypeLeftMouseDown": 1,
    "NSEventTypeLeftMouseUp": 2,
    "NSEventTypeKeyDown": 10,
    "NSEventTypeKeyUp": 11,
    "NSEventTypeFlagsChanged": 12,
    "NSKeyDown": 10,
    "NSKeyUp": 11,
    # Event masks (1 << type).
    "NSEventMaskLeftMouseDown": 1 << 1,
    "NSEventMaskLeftMouseUp": 1 << 2,
    "NSEventMaskKeyDown": 1 << 10,
    "NSEventMaskKeyUp": 1 << 11,
    "NSEventMaskFlagsChanged": 1 << 12,
    "NSEventMaskAny": 0xFFFFFFFFFFFFFFFF,
    "NSKeyDownMask": 1 << 10,
    "NSKeyUpMask": 1 << 11,
    "NSFlagsChangedMask": 1 << 12,
    "NSAnyEventMask": 0xFFFFFFFFFFFFFFFF,
    # Modifier flags.
    "NSEventModifierFlagCapsLock": 1 << 16,
    "NSEventModifierFlagShift": 1 << 17,
    "NSEventModifierFlagControl": 1 << 18,
    "NSEventModifierFlagOption": 1 << 19,
    "NSEventModifierFlagCommand": 1 << 20,
    "NSEventModifierFlagNumericPad": 1 << 21,
    "NSEventModifierFlagHelp": 1 << 22,
    "NSEventModifierFlagFunction": 1 << 23,
    "NSEventModifierFlagDeviceIndependentFlagsMask": 0xFFFF0000,
    "NSAlphaShiftKeyMask": 1 << 16,
    "NSShiftKeyMask": 1 << 17,
    "NSControlKeyMask": 1 << 18,
    "NSAlternateKeyMask": 1 << 19,
    "NSCommandKeyMask": 1 << 20,
    "NSNumericPadKeyMask": 1 << 21,
    "NSHelpKeyMask": 1 << 22,
    "NSFunctionKeyMask": 1 << 23,
}
globals().update(_CONSTANTS)
__all__ += list(_CONSTANTS)


def NSEventMaskFromType(event_type):
    return 1 << event_type


class _GlobalMonitor:
    """The opaque handle that installing a monitor answers."""

    def __init__(self, mask, block):
        self.mask = mask
        self.block = block

    def __repr__(self):
        return f"<global event monitor mask={self.mask:#x}>"


_monitors = []
_monitors_lock = threading.Lock()


class NSEvent(NSObject):
    """An input event; only key events carry anything here."""

    @classmethod
    def keyEventWithType_location_modifierFlags_timestamp_windowNumber_context_characters_charactersIgnoringModifiers_isARepeat_keyCode_(  # noqa: E501  the selector's own length
            cls, event_type, location, flags, timestamp, window_number, context, characters,
            characters_ignoring_modifiers, is_repeat, key_code):
        if event_type not in (10, 11, 12):
            raise ValueError(f"NSInvalidArgumentException - not a key event type: {event_type}")
        if not 0 <= key_code <= 0xFFFF:
            raise ValueError(f"key code out of range: {key_code}")
        event = cls.alloc()
        event._type = event_type
        event._location = location
        event._flags = flags & 0xFFFFFFFFFFFFFFFF
        event._timestamp = timestamp
        event._window_number = window_number
        event._characters = characters
        event._characters_ignoring_modifiers = characters_ignoring_modifiers
        event._is_repeat = bool(is_repeat)
        event._key_code = key_code
        return event

    def type(self):
        return self._type

    def modifierFlags(self):
        return self._flags

    def keyCode(self):
        return self._key_code

    def characters(self):
        return self._characters

    def charactersIgnoringModifiers(self):
        return self._characters_ignoring_modifiers

    def isARepeat(self):
        return self._is_repeat

    def timestamp(self):
        return self._timestamp

    def windowNumber(self):
        return self._window_number

    def locationInWindow(self):
        return self._location

    @classmethod
    def addGlobalMonitorForEventsMatchingMask_handler_(cls, mask, handler):
        mask = to_unsigned(mask)
        if handler is None:
            raise TypeError("addGlobalMonitorForEventsMatchingMask:handler: needs a handler block")
        monitor = _GlobalMonitor(mask, make_block(handler, (b"@",)))
        with _monitors_lock:
            _monitors.append(monitor)
        return monitor

    @classmethod
    def removeMonitor_(cls, monitor):
        """Remove an installed monitor; an unknown or already removed one is ignored."""
        with _monitors_lock:
            if monitor in _monitors:
                _monitors.remove(monitor)

    def __repr__(self):
        return (f"<NSEvent type={self._type} keyCode={self._key_code} "
                f"modifierFlags={self._flags:#x}>")


def global_monitor_count():
    """How many global monitors are installed (not an AppKit call: for hosts and tests)."""
    with _monitors_lock:
        return len(_monitors)


def _report_uncaught(error):
    """What AppKit does with an exception thrown inside its event dispatch: log it, go on."""
    name, reason = platform_exception(error)
    sys.stderr.write(f"[General] An uncaught exception was raised\n[General] {name}: {reason}\n")
    sys.stderr.flush()


def _process_trusted():
    import HIServices  # the system's Accessibility switch, read at each event as the system does

    return HIServices.AXIsProcessTrusted()


def post_global_key_down(key_code, modifier_flags=0, characters="", is_repeat=False):
    """Deliver one key-down event pressed in another application to the global monitors.

    Returns the number of monitors that received it: none while the process is not trusted for
    Accessibility. A handler's exception is logged on stderr and ends this event's dispatch.
    """
    event = NSEvent.keyEventWithType_location_modifierFlags_timestamp_windowNumber_context_characters_charactersIgnoringModifiers_isARepeat_keyCode_(  # noqa: E501
        10, (0.0, 0.0), modifier_flags, 0.0, 0, None, characters, characters, is_repeat,
        key_code)
    if not _process_trusted():
        return 0
    with _monitors_lock:
        receivers = [m for m in _monitors if m.mask & (1 << 10)]
    for count, monitor in enumerate(receivers, start=1):
        try:
            monitor.block(event)
        except BaseException as error:  # the bridge turns any of them into an NSException
            _report_uncaught(error)
            return count
    return len(receivers)
