"""Global hotkeys: the modifier rule, the key table, queued actions and the monitor's states."""
import gc
import os
import subprocess
import sys
import textwrap
import threading
import types
import weakref

import pytest

import AppKit
import HIServices
import objc
from src.global_keys import HotkeyManager

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

OPTION = AppKit.NSEventModifierFlagOption
COMMAND = AppKit.NSEventModifierFlagCommand
SHIFT = AppKit.NSEventModifierFlagShift
CONTROL = AppKit.NSEventModifierFlagControl
OPT_CMD = OPTION | COMMAND

HOTKEYS = [(37, "toggleOverlay:"), (124, "quickDelaySync:"), (123, "quickAdvanceSync:"),
           (2, "toggleLyricsDrawer:")]


class AppController(AppKit.NSObject):
    """Answers the four action selectors and records each call with its thread."""

    def init(self):
        self = AppKit.NSObject.init(self)
        if self is None:
            return None
        self.calls = []
        return self

    @objc.python_method  # a helper, not a selector: "_record" would take no arguments
    def _record(self, selector, sender):
        self.calls.append((selector, sender, threading.current_thread() is
                           threading.main_thread()))

    def toggleOverlay_(self, sender):
        self._record("toggleOverlay:", sender)

    def toggleLyricsDrawer_(self, sender):
        self._record("toggleLyricsDrawer:", sender)

    def quickAdvanceSync_(self, sender):
        self._record("quickAdvanceSync:", sender)

    def quickDelaySync_(self, sender):
        self._record("quickDelaySync:", sender)


class Event:
    """A key event that counts how often its key code is read."""

    def __init__(self, flags, key_code):
        self.flags, self.key_code, self.key_code_reads = flags, key_code, 0

    def modifierFlags(self):
        return self.flags

    def keyCode(self):
        self.key_code_reads += 1
        return self.key_code


@pytest.fixture(autouse=True)
def empty_main_queue():
    AppKit.clear_main_queue()
    yield
    AppKit.clear_main_queue()


@pytest.fixture
def app():
    return AppController.alloc().init()


@pytest.fixture
def manager(app):
    before = AppKit.global_monitor_count()
    manager = HotkeyManager(app)
    manager.start()
    yield manager
    manager.stop()
    assert AppKit.global_monitor_count() == before


def queued_selectors():
    return [selector for _, selector, _ in AppKit.pending_main_calls()]


# --- the key table and the modifier rule -------------------------------------------------------

@pytest.mark.parametrize("key_code, selector", HOTKEYS)
@pytest.mark.parametrize("extra", [0, SHIFT, CONTROL, SHIFT | CONTROL,
                                   AppKit.NSEventModifierFlagCapsLock,
                                   AppKit.NSEventModifierFlagFunction, 0xFFFFFFFF])
def test_hotkey_queues_its_action_with_none(manager, app, key_code, selector, extra):
    assert AppKit.post_global_key_down(key_code, OPT_CMD | extra) == 1
    assert AppKit.pending_main_calls() == [(app, selector, None)]
    assert app.calls == []  # queued, not run inside the handler
    assert AppKit.drain_main_queue() == 1
    assert app.calls == [(selector, None, True)]


@pytest.mark.parametrize("flags", [0, OPTION, COMMAND, SHIFT | COMMAND, CONTROL | OPTION,
                                   SHIFT | CONTROL, OPTION << 8, (OPTION | COMMAND) >> 1])
@pytest.mark.parametrize("key_code", [37, 2, 123, 124])
def test_without_option_and_command_nothing_is_sent(manager, key_code, flags):
    AppKit.post_global_key_down(key_code, flags)
    assert AppKit.pending_main_calls() == []


@pytest.mark.parametrize("flags, reads", [(0, 0), (OPTION, 0), (COMMAND, 0), (OPT_CMD, 1)])
def test_key_code_is_read_only_for_option_command(app, flags, reads):
    event = Event(flags, 37)
    assert HotkeyManager(app)._handle_event(event) is None
    assert event.key_code_reads == reads


@pytest.mark.parametrize("key_code", [0, 1, 3, 36, 38, 122, 125, 126, 65535, 2 ** 64 + 37, -37])
def test_other_keys_send_nothing(app, key_code):
    HotkeyManager(app)._handle_event(Event(OPT_CMD, key_code))
    assert AppKit.pending_main_calls() == []


def test_key_position_not_the_letter_decides(manager):
    # A layout that puts another letter on the L position; the letter L sits elsewhere.
    AppKit.post_global_key_down(37, OPT_CMD, characters="\u0434")
    AppKit.post_global_key_down(3, OPT_CMD, characters="l")
    assert queued_selectors() == ["toggleOverlay:"]


def test_flags_beyond_64_bits_and_negative_flags_follow_python_bit_tests(app):
    manager = HotkeyManager(app)
    manager._handle_event(Event((1 << 80) | OPT_CMD, 2))
    manager._handle_event(Event(-1, 37))  # every bit set
    manager._handle_event(Event(1 << 80, 37))  # no bit below 64
    assert queued_selectors() == ["toggleLyricsDrawer:", "toggleOverlay:"]


def test_each_key_down_queues_one_action_repeats_included(manager, app):
    for repeat in (False, True, True):
        AppKit.post_global_key_down(123, OPT_CMD, is_repeat=repeat)
    AppKit.post_global_key_down(124, OPT_CMD | SHIFT)
    assert queued_selectors() == ["quickAdvanceSync:"] * 3 + ["quickDelaySync:"]
    AppKit.drain_main_queue()
    assert [call[0] for call in app.calls] == ["quickAdvanceSync:"] * 3 + ["quickDelaySync:"]


def test_without_an_app_controller_presses_do_nothing():
    manager = HotkeyManager(None)
    manager.start()
    try:
        for key_code, _ in HOTKEYS:
            AppKit.post_global_key_down(key_code, OPT_CMD)
        assert AppKit.pending_main_calls() == []
    finally:
        manager.stop()


def test_app_controller_can_be_replaced(manager, app):
    other = AppController.alloc().init()
    manager._app = other
    AppKit.post_global_key_down(2, OPT_CMD)
    assert AppKit.pending_main_calls() == [(other, "toggleLyricsDrawer:", None)]
    manager._app = None
    AppKit.post_global_key_down(2, OPT_CMD)
    assert len(AppKit.pending_main_calls()) == 1


def test_handler_on_another_thread_does_not_wait_for_the_main_thread(manager, app):
    worker = threading.Thread(target=AppKit.post_global_key_down, args=(37, OPT_CMD))
    worker.start()
    worker.join(timeout=30)
    assert not worker.is_alive()
    assert app.calls == []
    AppKit.drain_main_queue()
    assert app.calls == [("toggleOverlay:", None, True)]


@pytest.mark.parametrize("event", [Event("flags", 37), Event(OPT_CMD, "37"), object()])
def test_malformed_events_raise_a_clear_error(app, event):
    with pytest.raises((TypeError, AttributeError)):
        HotkeyManager(app)._handle_event(event)
    assert AppKit.pending_main_calls() == []


# --- start and stop ----------------------------------------------------------------------------

def test_new_manager_is_idle(app):
    manager = HotkeyManager(app_controller=app)
    assert manager._app is app and manager._monitor is None
    count = AppKit.global_monitor_count()
    AppKit.post_global_key_down(37, OPT_CMD)
    assert AppKit.global_monitor_count() == count and AppKit.pending_main_calls() == []


def test_start_installs_a_key_down_monitor_bound_to_the_manager(app, monkeypatch):
    installed = []
    original = AppKit.NSEvent.addGlobalMonitorForEventsMatchingMask_handler_

    def spy(mask, handler):
        installed.append((mask, handler))
        return original(mask, handler)

    monkeypatch.setattr(AppKit.NSEvent, "addGlobalMonitorForEventsMatchingMask_handler_", spy)
    manager = HotkeyManager(app)
    manager.start()
    try:
        [(mask, handler)] = installed
        assert mask == AppKit.NSEventMaskKeyDown
        # A Python function: the bridge makes the monitor's block only from Python code.
        assert isinstance(handler, types.FunctionType)
        assert handler(Event(OPT_CMD, 37)) is None
        assert queued_selectors() == ["toggleOverlay:"]
        assert manager._monitor is not None
    finally:
        manager.stop()


def test_stop_removes_the_monitor(manager, app):
    count = AppKit.global_monitor_count()
    manager.stop()
    assert manager._monitor is None
    assert AppKit.global_monitor_count() == count - 1
    AppKit.post_global_key_down(37, OPT_CMD)
    assert AppKit.pending_main_calls() == []


def test_stop_when_idle_does_nothing(app):
    manager = HotkeyManager(app)
    manager.stop()
    manager.stop()
    assert manager._monitor is None
    manager.start()
    manager.stop()
    manager.stop()
    assert manager._monitor is None


def test_manager_can_be_started_again_after_stop(manager):
    manager.stop()
    manager.start()
    assert manager._monitor is not None
    AppKit.post_global_key_down(2, OPT_CMD)
    assert queued_selectors() == ["toggleLyricsDrawer:"]


def test_second_start_keeps_one_monitor(manager):
    first = manager._monitor
    count = AppKit.global_monitor_count()
    manager.start()
    assert manager._monitor is first
    assert AppKit.global_monitor_count() == count
    AppKit.post_global_key_down(37, OPT_CMD)
    assert queued_selectors() == ["toggleOverlay:"]


@pytest.mark.parametrize("error", [RuntimeError("no monitor"), ValueError("bad mask")])
def test_failed_start_stays_idle_silently(app, monkeypatch, capsys, error):
    def refuse(mask, handler):
        raise error

    monkeypatch.setattr(AppKit.NSEvent, "addGlobalMonitorForEventsMatchingMask_handler_", refuse)
    manager = HotkeyManager(app)
    manager.start()
    assert manager._monitor is None
    assert capsys.readouterr() == ("", "")


def test_failed_removal_still_forgets_the_handle(manager, monkeypatch, capsys):
    def refuse(monitor):
        raise RuntimeError("cannot remove")

    handle = manager._monitor
    monkeypatch.setattr(AppKit.NSEvent, "removeMonitor_", refuse)
    manager.stop()
    assert manager._monitor is None
    assert capsys.readouterr() == ("", "")
    monkeypatch.undo()
    AppKit.NSEvent.removeMonitor_(handle)  # the fixture expects the monitor gone


def test_the_handle_is_forgotten_after_the_removal_not_before(manager, monkeypatch):
    original = AppKit.NSEvent.removeMonitor_
    seen = []

    def interrupted(monitor):
        seen.append(manager._monitor)
        raise KeyboardInterrupt

    handle = manager._monitor
    monkeypatch.setattr(AppKit.NSEvent, "removeMonitor_", interrupted)
    with pytest.raises(KeyboardInterrupt):  # not an ordinary error: it reaches the host
        manager.stop()
    assert seen == [handle]
    assert manager._monitor is handle  # kept, so a later stop() still removes the monitor
    monkeypatch.setattr(AppKit.NSEvent, "removeMonitor_", original)
    count = AppKit.global_monitor_count()
    manager.stop()
    assert manager._monitor is None
    assert AppKit.global_monitor_count() == count - 1


def test_subclass_handler_is_the_one_installed(app):
    class Quiet(HotkeyManager):
        def _handle_event(self, event):
            self.seen = event.keyCode()

    manager = Quiet(app)
    manager.start()
    try:
        AppKit.post_global_key_down(37, OPT_CMD)
        assert manager.seen == 37
        assert AppKit.pending_main_calls() == []
    finally:
        manager.stop()


class FailingManager(HotkeyManager):
    error = None

    def _handle_event(self, event):
        raise self.error


def failing_manager(error):
    manager = FailingManager(None)
    manager.error = error
    return manager


@pytest.mark.parametrize("make, said", [
    (lambda: HotkeyManager(object()), "AttributeError: 'object' object has no attribute "
                                      "'performSelectorOnMainThread_withObject_waitUntilDone_'"),
    (lambda: failing_manager(RuntimeError("handler failed")), "RuntimeError: handler failed"),
    (lambda: failing_manager(KeyboardInterrupt()), "KeyboardInterrupt"),
], ids=["app without the main-thread call", "error", "interrupt"])
def test_nothing_escapes_the_handler_into_appkit(capsys, make, said):
    manager = make()
    manager.start()
    try:
        for _ in range(2):  # reported each time, and the next event is handled as usual
            assert AppKit.post_global_key_down(37, OPT_CMD) == 1
            err = capsys.readouterr().err
            assert err.startswith("Exception in the hotkey handler:\nTraceback")
            assert err.endswith(said + "\n")
            assert "An uncaught exception was raised" not in err
    finally:
        manager.stop()


@pytest.fixture
def untrusted():
    previous = HIServices.set_process_trusted(False)
    yield
    HIServices.set_process_trusted(previous)


def test_a_trusted_process_can_fire_hotkeys():
    before = HIServices.trust_prompts()
    assert HotkeyManager.accessibility_trusted() is True
    assert HotkeyManager.accessibility_trusted(prompt=True) is True
    assert HIServices.trust_prompts() == before


def test_an_untrusted_process_is_told_and_prompted_only_when_asked(manager, untrusted):
    before = HIServices.trust_prompts()
    assert HotkeyManager.accessibility_trusted() is False
    assert HotkeyManager.accessibility_trusted(False) is False
    assert HIServices.trust_prompts() == before
    assert HotkeyManager.accessibility_trusted(prompt=True) is False
    assert HIServices.trust_prompts() == before + 1
    # The monitor stays installed and gets nothing: the reason the host must show.
    assert AppKit.post_global_key_down(37, OPT_CMD) == 0
    assert AppKit.pending_main_calls() == []


def test_constructor_needs_the_app_controller():
    with pytest.raises(TypeError):
        HotkeyManager()


def test_cycle_through_the_app_controller_is_collected():
    app = AppController.alloc().init()
    manager = HotkeyManager(app)
    app.hotkeys = manager  # the host's controller keeps its manager
    manager.start()
    manager.stop()
    alive = weakref.ref(app)
    del app, manager
    gc.collect()
    assert alive() is None


def test_both_import_names_share_the_class():
    import global_keys

    assert global_keys.HotkeyManager is HotkeyManager


@pytest.mark.parametrize("ending", [
    "manager.stop()",
    # Forgotten: the queued action never run, the monitor never removed.
    "AppKit.post_global_key_down(37, AppKit.NSEventModifierFlagOption"
    " | AppKit.NSEventModifierFlagCommand)",
    "AppKit.post_global_key_down(37, AppKit.NSEventModifierFlagOption"
    " | AppKit.NSEventModifierFlagCommand); manager.stop()",
], ids=["stopped", "neither-drained-nor-stopped", "stopped-not-drained"])
def test_a_host_exits_without_leaks_after_watching(ending):
    # The module keeps AppKit's classes to the end of the process; nothing they reach may keep
    # the host's own objects alive at exit.
    code = textwrap.dedent("""\
        import sys
        sys.path[:0] = sys.argv[1:]
        import AppKit
        from src.glass_themes import THEMES
        from src.global_keys import HotkeyManager

        class ExitingHostController(AppKit.NSObject):
            def toggleOverlay_(self, sender):
                pass

        manager = HotkeyManager(ExitingHostController.alloc().init())
        manager.start()
        """) + ending
    run = subprocess.run([sys.executable, "-c", code, os.path.join(ROOT, "standin"),
                          os.path.join(ROOT, "src"), ROOT], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""  # no leak report


@pytest.mark.skipif(sys.platform == "darwin", reason="the real frameworks may be installed")
def test_loading_fails_without_the_frameworks():
    code = "import sys; sys.path.insert(0, sys.argv[1]); import src.global_keys"
    result = subprocess.run([sys.executable, "-c", code, ROOT], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode != 0
    assert "No module named 'AppKit'" in result.stderr
