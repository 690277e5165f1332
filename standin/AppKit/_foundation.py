"""NSObject, the main queue, geometry values and AppKit's constants.

Objects are made in two steps, as on the platform: ``cls.alloc()`` hands back an instance that
has not been initialised (``__init__`` is never run), and an initialiser such as ``init()``
finishes it and returns it. Subclasses, whether written in Python or built by an extension
module with ``type(name, (NSObject,), methods)``, are classes of the runtime (``objc``): their
methods are registered as selectors, and the stand-in sends them messages only through those.

Calls sent with ``performSelectorOnMainThread_withObject_waitUntilDone_`` are queued; the host
(or a test) runs them on its main thread with ``drain_main_queue()``.
"""
import atexit
import collections
import threading

import objc
from objc._dispatch import responds, selector_name, send, unrecognized
from objc._values import to_double

__all__ = [
    "NSObject", "NSPoint", "NSSize", "NSRect", "NSMakePoint", "NSMakeSize", "NSMakeRect",
    "NSZeroRect", "drain_main_queue", "pending_main_calls", "clear_main_queue",
]


# --- the main queue -------------------------------------------------------------------------

_MainCall = collections.namedtuple("_MainCall", "target selector argument done")

_main_queue = collections.deque()
_main_queue_lock = threading.Lock()


def _checked_selector(target, selector):
    """The selector's name; the platform raises for no selector at all."""
    name = selector_name(selector)
    if name is None:
        raise unrecognized(target, b"(null)")
    return name


def _perform(target, selector, argument):
    """What performing `selector` with one object argument does: an unknown selector raises."""
    return send(target, _checked_selector(target, selector), (argument,))


def _run_call(call):
    try:
        _perform(call.target, call.selector, call.argument)
    finally:
        if call.done is not None:
            call.done.set()


def pending_main_calls():
    """The queued calls, oldest first, as (target, selector, argument) triples."""
    with _main_queue_lock:
        return [(c.target, c.selector, c.argument) for c in _main_queue]


def drain_main_queue():
    """Run every queued call, oldest first, on the calling thread (the host's main thread).

    Calls queued while draining run in the same drain. Returns the number of calls run. An
    error raised by a call propagates after that call; the calls behind it stay queued.
    """
    count = 0
    while True:
        with _main_queue_lock:
            if not _main_queue:
                return count
            call = _main_queue.popleft()
        _run_call(call)
        count += 1


def clear_main_queue():
    """Drop every queued call without running it; returns how many were dropped."""
    with _main_queue_lock:
        dropped = list(_main_queue)
        _main_queue.clear()
    for call in dropped:
        if call.done is not None:
            call.done.set()
    return len(dropped)


# Calls still queued when the interpreter exits never run, as a process's pending main-thread
# work ends with it; dropping them lets their targets go while Python can still free them.
atexit.register(clear_main_queue)


# --- NSObject -------------------------------------------------------------------------------

class NSObject(metaclass=objc.objc_class):
    """Root class: two-step construction and the main-thread dispatch of NSObject."""

    # Signatures of the native methods that Python subclasses override or are sent.
    __objc_signatures__ = {
        b"init": b"@@:",
        b"description": b"@@:",
        b"respondsToSelector:": b"Z@::",
        b"performSelector:withObject:": b"@@::@",
        b"performSelectorOnMainThread:withObject:waitUntilDone:": b"v@::@Z",
    }

    @classmethod
    def alloc(cls):
        return cls.__new__(cls)

    @classmethod
    def new(cls):
        return cls.alloc().init()

    def init(self):
        return self

    def respondsToSelector_(self, selector):
        name = selector_name(selector)
        return name is not None and responds(self, name)

    def performSelector_withObject_(self, selector, argument):
        return _perform(self, selector, argument)

    def performSelectorOnMainThread_withObject_waitUntilDone_(self, selector, argument, wait):
        """Queue `selector` with `argument` for the main thread.

        Without waiting the call always runs on a later drain, even when sent from the main
        thread. Waiting from the main thread runs it at once, as AppKit does; waiting from
        another thread blocks until the main thread drains the queue. What is not a selector
        fails here, in the sender; a selector the receiver does not answer fails when the
        call runs, as on the platform.
        """
        _checked_selector(self, selector)
        on_main = threading.current_thread() is threading.main_thread()
        if wait and on_main:
            _run_call(_MainCall(self, selector, argument, None))
            return
        done = threading.Event() if wait else None
        with _main_queue_lock:
            _main_queue.append(_MainCall(self, selector, argument, done))
        if done is not None:
            done.wait()

    def description(self):
        return f"<{type(self).__name__}: {id(self):#x}>"


# --- geometry -------------------------------------------------------------------------------

NSPoint = collections.namedtuple("NSPoint", "x y")
NSSize = collections.namedtuple("NSSize", "width height")
NSRect = collections.namedtuple("NSRect", "origin size")


def NSMakePoint(x, y):
    return NSPoint(to_double(x), to_double(y))


def NSMakeSize(width, height):
    return NSSize(to_double(width), to_double(height))


def NSMakeRect(x, y, width, height):
    return NSRect(NSMakePoint(x, y), NSMakeSize(width, height))


def _struct_fields(value, count, what):
    """The fields of a struct argument, as the bridge takes it: a sequence of `count` items."""
    try:
        fields = tuple(value)
    except TypeError:
        raise TypeError(f"depythonifying struct, got no sequence ({what})") from None
    if len(fields) != count:
        raise ValueError(f"depythonifying struct of {count} members, got tuple of {len(fields)}")
    return fields


def as_point(value):
    """An NSPoint from an NSPoint or an (x, y) pair."""
    return NSMakePoint(*_struct_fields(value, 2, "NSPoint"))


def as_size(value):
    """An NSSize from an NSSize or a (width, height) pair."""
    return NSMakeSize(*_struct_fields(value, 2, "NSSize"))


def as_rect(value):
    """An NSRect from an NSRect or a ((x, y), (width, height)) pair."""
    origin, size = _struct_fields(value, 2, "NSRect")
    return NSRect(as_point(origin), as_size(size))


NSZeroRect = NSMakeRect(0, 0, 0, 0)


# --- constants ------------------------------------------------------------------------------
# AppKit's values, with the older names where hosts still use them. Built from one table.

_CONSTANTS = {
    # Window style masks.
    "NSWindowStyleMaskBorderless": 0,
    "NSWindowStyleMaskTitled": 1 << 0,
    "NSWindowStyleMaskClosable": 1 << 1,
    "NSWindowStyleMaskMiniaturizable": 1 << 2,
    "NSWindowStyleMaskResizable": 1 << 3,
    "NSWindowStyleMaskUtilityWindow": 1 << 4,
    "NSWindowStyleMaskDocModalWindow": 1 << 6,
    "NSWindowStyleMaskNonactivatingPanel": 1 << 7,
    "NSWindowStyleMaskTexturedBackground": 1 << 8,
    "NSWindowStyleMaskUnifiedTitleAndToolbar": 1 << 12,
    "NSWindowStyleMaskHUDWindow": 1 << 13,
    "NSWindowStyleMaskFullScreen": 1 << 14,
    "NSWindowStyleMaskFullSizeContentView": 1 << 15,
    "NSBorderlessWindowMask": 0,
    "NSTitledWindowMask": 1 << 0,
    "NSClosableWindowMask": 1 << 1,
    "NSMiniaturizableWindowMask": 1 << 2,
    "NSResizableWindowMask": 1 << 3,
    "NSUtilityWindowMask": 1 << 4,
    "NSNonactivatingPanelMask": 1 << 7,
    "NSHUDWindowMask": 1 << 13,
    # Backing store types.
    "NSBackingStoreRetained": 0,
    "NSBackingStoreNonretained": 1,
    "NSBackingStoreBuffered": 2,
    # Window levels.
    "NSNormalWindowLevel": 0,
    "NSFloatingWindowLevel": 3,
    "NSSubmenuWindowLevel": 3,
    "NSTornOffMenuWindowLevel": 3,
    "NSModalPanelWindowLevel": 8,
    "NSMainMenuWindowLevel": 24,
    "NSStatusWindowLevel": 25,
    "NSPopUpMenuWindowLevel": 101,
    "NSScreenSaverWindowLevel": 1000,
    # Autoresizing masks.
    "NSViewNotSizable": 0,
    "NSViewMinXMargin": 1,
    "NSViewWidthSizable": 2,
    "NSViewMaxXMargin": 4,
    "NSViewMinYMargin": 8,
    "NSViewHeightSizable": 16,
    "NSViewMaxYMargin": 32,
    # Visual-effect materials.
    "NSVisualEffectMaterialAppearanceBased": 0,
    "NSVisualEffectMaterialLight": 1,
    "NSVisualEffectMaterialDark": 2,
    "NSVisualEffectMaterialTitlebar": 3,
    "NSVisualEffectMaterialSelection": 4,
    "NSVisualEffectMaterialMenu": 5,
    "NSVisualEffectMaterialPopover": 6,
    "NSVisualEffectMaterialSidebar": 7,
    "NSVisualEffectMaterialMediumLight": 8,
    "NSVisualEffectMaterialUltraDark": 9,
    "NSVisualEffectMaterialHeaderView": 10,
    "NSVisualEffectMaterialSheet": 11,
    "NSVisualEffectMaterialWindowBackground": 12,
    "NSVisualEffectMaterialHUDWindow": 13,
    "NSVisualEffectMaterialFullScreenUI": 15,
    "NSVisualEffectMaterialToolTip": 17,
    "NSVisualEffectMaterialContentBackground": 18,
    "NSVisualEffectMaterialUnderWindowBackground": 21,
    "NSVisualEffectMaterialUnderPageBackground": 22,
    # Visual-effect blending modes and states.
    "NSVisualEffectBlendingModeBehindWindow": 0,
    "NSVisualEffectBlendingModeWithinWindow": 1,
    "NSVisualEffectStateFollowsWindowActiveState": 0,
    "NSVisualEffectStateActive": 1,
    "NSVisualEffectStateInactive": 2,
    # Control states.
    "NSControlStateValueMixed": -1,
    "NSControlStateValueOff": 0,
    "NSControlStateValueOn": 1,
    "NSMixedState": -1,
    "NSOffState": 0,
    "NSOnState": 1,
    # Font weights.
    "NSFontWeightUltraLight": -0.8,
    "NSFontWeightThin": -0.6,
    "NSFontWeightLight": -0.4,
    "NSFontWeightRegular": 0.0,
    "NSFontWeightMedium": 0.23,
    "NSFontWeightSemibold": 0.3,
    "NSFontWeightBold": 0.4,
    "NSFontWeightHeavy": 0.56,
    "NSFontWeightBlack": 0.62,
}

globals().update(_CONSTANTS)
__all__ += list(_CONSTANTS)
__all__ += ["as_point", "as_size", "as_rect"]
