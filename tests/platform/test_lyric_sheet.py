"""The full-lyrics drawer (src.lyric_sheet) driven through the AppKit stand-in.

The stand-in journals every call made on its panels and views (`AppKit.call_journal`), which is
how these tests see what the drawer asked of AppKit and in which order. Seeks go through the
real player_control module to a fake `osascript` that records its arguments.
"""
import io
import json
import os
import subprocess
import sys
import textwrap
from types import SimpleNamespace

import pytest
from PIL import Image

import AppKit
import objc
import player_control
import src.lyric_sheet as lyric_sheet

TITLE = "Tunelo Full Lyrics"
CURRENT_CYAN = (0.3, 0.9, 1.0, 1.0)
OTHER_GREY = (0.85, 0.85)  # white, alpha


def line(text, timestamp):
    return SimpleNamespace(text=text, timestamp=timestamp)


def song(count, step=2.5):
    return [line(f"Line {i} of the song", i * step) for i in range(count)]


@pytest.fixture(autouse=True)
def journal():
    AppKit.call_journal.clear()
    yield AppKit.call_journal
    AppKit.call_journal.clear()


@pytest.fixture
def app_controller():
    return object()


@pytest.fixture
def drawer(app_controller):
    return lyric_sheet.LyricsDrawerController.alloc().initWithApp_(app_controller)


@pytest.fixture
def shown(drawer):
    """A drawer whose panel has been built and shown."""
    drawer.showWindow()
    return drawer


@pytest.fixture
def osascript(tmp_path, monkeypatch):
    """A fake `osascript` first on PATH; returns the argument lists it was run with."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    log = tmp_path / "osascript.log"
    script = bin_dir / "osascript"
    script.write_text(textwrap.dedent(f"""\
        #!{sys.executable}
        import json, sys
        with open({str(log)!r}, "a", encoding="utf-8") as out:
            out.write(json.dumps(sys.argv[1:]) + "\\n")
        """))
    script.chmod(0o755)
    monkeypatch.setenv("PATH", f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '')}")

    def calls():
        if not log.exists():
            return []
        return [json.loads(entry) for entry in log.read_text(encoding="utf-8").splitlines()]

    return calls


def row_label(drawer, row):
    view = drawer._table_view.viewAtColumn_row_makeIfNecessary_(0, row, True)
    return view.textField()


def rect(value):
    (x, y), (width, height) = value
    return (x, y, width, height)


def selectors(journal, receiver, wanted):
    return [c.selector for c in journal.calls(receiver) if c.selector in wanted]


# --- loading ------------------------------------------------------------------------------------

def test_classes_are_appkit_subclasses_shared_by_both_import_names():
    import lyric_sheet as bare

    assert bare.LyricsDrawerController is lyric_sheet.LyricsDrawerController
    assert bare.DrawerRowView is lyric_sheet.DrawerRowView
    assert issubclass(lyric_sheet.LyricsDrawerController, AppKit.NSObject)
    assert issubclass(lyric_sheet.DrawerRowView, AppKit.NSTableCellView)
    assert lyric_sheet.LyricsDrawerController.__doc__ == (
        "Controller for the translucent Full Lyrics Drawer panel.")


def test_player_manager_comes_from_the_bare_player_control_module():
    assert "player_control" in sys.modules
    assert lyric_sheet.PlayerManager is player_control.PlayerManager
    assert lyric_sheet.PlayerManager is sys.modules["player_control"].PlayerManager


@pytest.mark.parametrize("name, selector, signature", [
    ("initWithApp_", b"initWithApp:", b"@@:@"),
    ("toggleWindow", b"toggleWindow", b"v@:"),
    ("showWindow", b"showWindow", b"v@:"),
    ("updateLyrics_player_", b"updateLyrics:player:", b"v@:@@"),
    ("highlightLineIndex_", b"highlightLineIndex:", b"v@:q"),
    ("numberOfRowsInTableView_", b"numberOfRowsInTableView:", b"q@:@"),
    ("tableView_viewForTableColumn_row_", b"tableView:viewForTableColumn:row:", b"@@:@@q"),
    ("tableView_heightOfRow_", b"tableView:heightOfRow:", b"d@:@q"),
    ("rowDoubleClicked_", b"rowDoubleClicked:", b"v@:@"),  # an action method
])
def test_operations_are_registered_under_their_selectors(name, selector, signature):
    registered = lyric_sheet.LyricsDrawerController.__dict__[name]
    assert isinstance(registered, objc.selector)
    assert (registered.selector, registered.signature) == (selector, signature)


def test_create_window_stays_out_of_the_runtime(drawer):
    # The bridge keeps the callable of a python_method itself in the class.
    stored = lyric_sheet.LyricsDrawerController.__dict__["_create_window"]
    assert callable(stored) and not isinstance(stored, (objc.selector, objc.python_method))
    assert not drawer.respondsToSelector_("_create_window")
    assert drawer.respondsToSelector_("rowDoubleClicked:")


# --- construction -------------------------------------------------------------------------------

def test_new_controller_fields_in_order_and_no_panel(drawer, app_controller, journal):
    assert list(vars(drawer)) == ["_app", "_window", "_scroll_view", "_table_view",
                                  "_lyric_lines", "_current_index", "_player_name"]
    assert drawer._app is app_controller
    assert (drawer._window, drawer._scroll_view, drawer._table_view) == (None, None, None)
    assert drawer._lyric_lines == [] and type(drawer._lyric_lines) is list
    assert drawer._current_index == -1
    assert drawer._player_name == "Spotify"
    assert drawer.numberOfRowsInTableView_(None) == 0
    assert journal.calls() == []


@pytest.mark.parametrize("app", [None, "any object"])
def test_the_app_controller_may_be_any_object(app):
    drawer = lyric_sheet.LyricsDrawerController.alloc().initWithApp_(app=app)
    assert drawer._app is app


def test_each_controller_gets_its_own_line_list(app_controller):
    first = lyric_sheet.LyricsDrawerController.alloc().initWithApp_(app_controller)
    second = lyric_sheet.LyricsDrawerController.alloc().initWithApp_(app_controller)
    assert first._lyric_lines is not second._lyric_lines


def test_init_yields_none_when_the_base_init_does(monkeypatch, app_controller):
    monkeypatch.setattr(AppKit.NSObject, "init", lambda self: None)
    assert lyric_sheet.LyricsDrawerController.alloc().initWithApp_(app_controller) is None


def test_row_view_init_runs_the_base_init_with_the_frame():
    frame = AppKit.NSMakeRect(1, 2, 3, 4)
    view = lyric_sheet.DrawerRowView.alloc().initWithFrame_(frame)
    assert isinstance(view, lyric_sheet.DrawerRowView)
    assert view.frame() == frame


def test_row_view_init_yields_none_when_the_base_init_does(monkeypatch):
    monkeypatch.setattr(AppKit.NSTableCellView, "initWithFrame_", lambda self, frame: None)
    assert lyric_sheet.DrawerRowView.alloc().initWithFrame_(AppKit.NSMakeRect(0, 0, 1, 1)) is None


# --- the panel ----------------------------------------------------------------------------------

def test_panel_rectangle_style_and_window_settings(shown):
    panel = shown._window
    assert isinstance(panel, AppKit.NSPanel)
    assert rect(panel.contentRectForFrameRect_(panel.frame())) == (150, 150, 420, 520)
    assert panel.styleMask() == (AppKit.NSWindowStyleMaskTitled | AppKit.NSWindowStyleMaskClosable
                                 | AppKit.NSWindowStyleMaskResizable)
    assert panel.backingType() == 2
    assert panel.defer() is False
    assert panel.title() == TITLE
    assert panel.level() == 3
    assert panel.isOpaque() is False
    assert panel.backgroundColor() == AppKit.NSColor.clearColor()
    assert panel.isReleasedWhenClosed() is False


def test_panel_calls_are_made_as_the_drawer_needs_them(drawer, journal):
    drawer._create_window()
    panel = drawer._window
    assert [(c.selector, c.args) for c in journal.calls(panel)] == [
        ("initWithContentRect:styleMask:backing:defer:",
         (AppKit.NSMakeRect(150, 150, 420, 520), 1 | 2 | 8, 2, False)),
        ("setTitle:", (TITLE,)),
        ("setLevel:", (3,)),
        ("setOpaque:", (False,)),
        ("setBackgroundColor:", (AppKit.NSColor.clearColor(),)),
        ("setReleasedWhenClosed:", (False,)),  # explicitly, whatever the panel's default
        ("setContentView:", (panel.contentView(),)),
    ]
    assert not panel.isVisible()  # building does not show it


def test_translucent_background_fills_and_follows_the_panel(shown):
    background = shown._window.contentView()
    assert isinstance(background, AppKit.NSVisualEffectView)
    assert rect(background.frame()) == (0, 0, 420, 520)
    assert background.material() == AppKit.NSVisualEffectMaterialHUDWindow
    assert background.blendingMode() == AppKit.NSVisualEffectBlendingModeBehindWindow
    assert background.state() == AppKit.NSVisualEffectStateActive
    assert background.autoresizingMask() == (AppKit.NSViewWidthSizable
                                             | AppKit.NSViewHeightSizable)


def test_scroll_view_table_and_column(shown, journal):
    scroll_view, table = shown._scroll_view, shown._table_view
    assert scroll_view.superview() is shown._window.contentView()
    assert rect(scroll_view.frame()) == (15, 15, 390, 470)
    assert scroll_view.drawsBackground() is False
    assert scroll_view.hasVerticalScroller() is True
    assert scroll_view.autoresizingMask() == (AppKit.NSViewWidthSizable
                                              | AppKit.NSViewHeightSizable)
    assert scroll_view.documentView() is table

    assert isinstance(table, AppKit.NSTableView)
    [table_init] = journal.calls(table, "initWithFrame:")
    assert rect(table_init.args[0]) == (0, 0, 390, 470)  # the scroll view's bounds
    assert table.headerView() is None
    assert table.backgroundColor() == AppKit.NSColor.clearColor()
    [column] = table.tableColumns()
    assert (column.identifier(), column.width()) == ("LyricsColumn", 370)
    assert table.dataSource() is shown
    assert table.delegate() is shown
    assert table.target() is shown
    assert table.doubleAction() == "rowDoubleClicked:"


# --- showing and hiding -------------------------------------------------------------------------

def test_show_restores_fronts_keys_and_activates_in_that_order(drawer, journal):
    drawer.showWindow()
    panel = drawer._window
    shown_calls = [(c.receiver, c.selector, c.args) for c in journal.calls()
                   if c.selector in {"deminiaturize:", "makeKeyAndOrderFront:",
                                     "activateIgnoringOtherApps:"}]
    assert shown_calls == [
        (panel, "deminiaturize:", (None,)),
        (panel, "makeKeyAndOrderFront:", (None,)),
        (AppKit.NSApplication.sharedApplication(), "activateIgnoringOtherApps:", (True,)),
    ]
    assert panel.isVisible() and panel.isKeyWindow()
    assert AppKit.NSApp() is AppKit.NSApplication.sharedApplication()


def test_show_activates_the_application_before_the_host_made_one():
    # A fresh process, where no shared application exists yet and NSApp forwards to nothing.
    code = textwrap.dedent("""\
        import sys
        sys.path[:0] = sys.argv[1:]
        import AppKit
        import src.lyric_sheet as lyric_sheet
        drawer = lyric_sheet.LyricsDrawerController.alloc().initWithApp_(None)
        drawer.showWindow()
        assert AppKit.NSApp() is AppKit.NSApplication.sharedApplication()
        assert AppKit.NSApp.isActive() and drawer._window.isKeyWindow()
        """)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    run = subprocess.run([sys.executable, "-c", code, os.path.join(root, "standin"),
                          os.path.join(root, "src"), root], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr


def test_show_brings_back_a_miniaturized_panel_without_reloading(shown, journal):
    shown.updateLyrics_player_(song(3))
    shown._window.miniaturize_(None)
    journal.clear()
    shown.showWindow()
    assert shown._window.isVisible() and not shown._window.isMiniaturized()
    assert journal.calls(shown._table_view, "reloadData") == []
    assert journal.calls(shown._table_view, "scrollRowToVisible:") == []


def test_toggle_builds_shows_hides_and_shows_the_same_panel(drawer, journal):
    drawer.toggleWindow()
    panel = drawer._window
    assert panel is not None and panel.isVisible()
    drawer.toggleWindow()
    assert not panel.isVisible()
    assert journal.calls(panel, "orderOut:")[0].args == (None,)
    drawer.toggleWindow()
    assert drawer._window is panel and panel.isVisible()
    assert len(journal.calls(selector="initWithContentRect:styleMask:backing:defer:")) == 1


def test_closing_with_the_close_button_keeps_the_panel(shown):
    panel, table = shown._window, shown._table_view
    panel.simulate_close_button()
    assert not panel.isVisible()
    shown.toggleWindow()
    assert shown._window is panel and shown._table_view is table
    assert panel.isVisible()


# --- lines --------------------------------------------------------------------------------------

@pytest.mark.parametrize("lines", [None, [], ()])
def test_no_lines_give_no_rows_and_still_set_the_player(drawer, lines):
    drawer.updateLyrics_player_(song(3), "Apple Music")
    drawer.updateLyrics_player_(lines, "Apple Music")
    assert drawer._lyric_lines == [] and type(drawer._lyric_lines) is list
    assert drawer.numberOfRowsInTableView_(None) == 0
    assert drawer._player_name == "Apple Music"


@pytest.mark.parametrize("lines", [song(4), tuple(song(2))])
def test_lines_are_kept_without_copying(drawer, lines):
    drawer.updateLyrics_player_(lines, "Apple Music")
    assert drawer._lyric_lines is lines
    assert drawer.numberOfRowsInTableView_(None) == len(lines)


def test_one_argument_resets_the_player_to_spotify(drawer):
    drawer.updateLyrics_player_(song(2), "Apple Music")
    drawer.updateLyrics_player_(song(2))
    assert drawer._player_name == "Spotify"


def test_new_lines_reload_only_an_existing_table_and_keep_the_index(drawer, journal):
    drawer.updateLyrics_player_(song(5))
    drawer.highlightLineIndex_(3)
    assert journal.calls() == []  # no panel yet: nothing to reload
    drawer.showWindow()
    journal.clear()
    drawer.updateLyrics_player_(song(4))
    table = drawer._table_view
    assert journal.selectors(table).count("reloadData") == 1
    assert journal.calls(table, "scrollRowToVisible:") == []
    assert drawer._current_index == 3
    assert row_label(drawer, 3).stringValue() == "\u25b6 Line 3 of the song"


@pytest.mark.parametrize("lines, player_name", [
    (5, "Spotify"),
    ("not lines", "Spotify"),
    ({"text": "x"}, "Spotify"),
    (song(2), None),
    (song(2), 7),
])
def test_wrong_argument_types_raise_and_change_nothing(drawer, lines, player_name):
    kept = song(3)
    drawer.updateLyrics_player_(kept, "Apple Music")
    with pytest.raises(TypeError):
        drawer.updateLyrics_player_(lines, player_name)
    assert drawer._lyric_lines is kept and drawer._player_name == "Apple Music"


def test_arguments_by_keyword(drawer):
    lines = song(3)
    drawer.updateLyrics_player_(lines=lines, player_name="Apple Music")
    drawer.highlightLineIndex_(idx=1)
    drawer.showWindow()
    table = drawer._table_view
    assert drawer.numberOfRowsInTableView_(table_view=table) == 3
    assert drawer.tableView_heightOfRow_(table_view=table, row=0) == 30.0
    view = drawer.tableView_viewForTableColumn_row_(table_view=table, table_column=None, row=1)
    assert view.textField().stringValue() == "\u25b6 Line 1 of the song"


# --- highlighting -------------------------------------------------------------------------------

def test_highlight_before_the_panel_is_shown_once_it_is_built(drawer):
    drawer.updateLyrics_player_(song(3))
    drawer.highlightLineIndex_(2)
    assert drawer._current_index == 2
    drawer.showWindow()
    assert row_label(drawer, 2).stringValue() == "\u25b6 Line 2 of the song"
    assert row_label(drawer, 0).stringValue() == "Line 0 of the song"


def test_a_new_index_reloads_then_scrolls_to_it(shown, journal):
    shown.updateLyrics_player_(song(5))
    journal.clear()
    shown.highlightLineIndex_(3)
    table = shown._table_view
    assert [(c.selector, c.args) for c in journal.calls(table)
            if c.selector in {"reloadData", "scrollRowToVisible:"}] == [
        ("reloadData", ()), ("scrollRowToVisible:", (3,))]
    assert shown._current_index == 3


@pytest.mark.parametrize("idx", [1, -1, -2, 5, 6, 10**30])
def test_same_or_out_of_range_index_changes_nothing(shown, journal, idx):
    shown.updateLyrics_player_(song(5))
    shown.highlightLineIndex_(1)
    journal.clear()
    shown.highlightLineIndex_(idx)
    assert shown._current_index == 1
    assert selectors(journal, shown._table_view, {"reloadData", "scrollRowToVisible:"}) == []
    assert row_label(shown, 1).stringValue() == "\u25b6 Line 1 of the song"


def test_the_same_index_again_returns_before_the_lines_are_counted(shown, journal):
    class CountedLines(list):
        counted = 0

        def __len__(self):
            CountedLines.counted += 1
            return super().__len__()

    shown.updateLyrics_player_(CountedLines(song(5)))
    shown.highlightLineIndex_(2)
    CountedLines.counted = 0
    journal.clear()
    shown.highlightLineIndex_(2)
    assert CountedLines.counted == 0
    assert journal.calls() == []


@pytest.mark.parametrize("idx", [1.0, None, "1"])
def test_index_must_be_an_integer(drawer, idx):
    drawer.updateLyrics_player_(song(3))
    with pytest.raises(TypeError) as raised:
        drawer.highlightLineIndex_(idx)
    assert str(raised.value) == (f"highlightLineIndex_() argument 'idx' must be an int, not "
                                 f"{type(idx).__name__}")
    assert drawer._current_index == -1


def test_index_past_the_end_of_a_shorter_song_marks_no_row(shown):
    shown.updateLyrics_player_(song(6))
    shown.highlightLineIndex_(4)
    shown.updateLyrics_player_(song(3))
    assert shown._current_index == 4
    labels = [row_label(shown, row).stringValue() for row in range(3)]
    assert not any(label.startswith("\u25b6") for label in labels)


def test_the_current_row_is_scrolled_into_view_the_least_distance(shown):
    shown.updateLyrics_player_(song(40))
    table, clip = shown._table_view, shown._scroll_view.contentView()

    def visible_top():
        return rect(clip.bounds())[1]

    shown.highlightLineIndex_(25)  # rows are 30 high, 470 points are visible
    assert visible_top() == 26 * 30 - 470  # row 25 just fits at the bottom
    shown.highlightLineIndex_(20)  # already in view: no movement
    assert visible_top() == 26 * 30 - 470
    shown.highlightLineIndex_(3)  # above: row 3 comes to the top
    assert visible_top() == 3 * 30
    assert rect(table.rectOfRow_(3))[1] == visible_top()


# --- rows ---------------------------------------------------------------------------------------

def test_row_styles_mark_only_the_current_line(shown):
    shown.updateLyrics_player_([line("first", 1.0), line("second", 2.0), line("third", 3.0)])
    shown.highlightLineIndex_(1)
    for row, text in ((0, "first"), (2, "third")):
        label = row_label(shown, row)
        assert label.stringValue() == text
        assert (label.font().pointSize(), label.font().weight()) == (13, AppKit.NSFontWeightMedium)
        color = label.textColor()
        assert (color.whiteComponent(), color.alphaComponent()) == OTHER_GREY
        with pytest.raises(ValueError):
            color.redComponent()  # a grey colour, as colorWithWhite_alpha_ makes
    label = row_label(shown, 1)
    assert label.stringValue() == "\u25b6 second"
    assert (label.font().pointSize(), label.font().weight()) == (15, AppKit.NSFontWeightBold)
    color = label.textColor()
    assert (color.redComponent(), color.greenComponent(), color.blueComponent(),
            color.alphaComponent()) == CURRENT_CYAN


def test_row_view_and_label_are_built_as_a_plain_label(shown, journal):
    shown.updateLyrics_player_(song(1))
    view = shown._table_view.viewAtColumn_row_makeIfNecessary_(0, 0, True)
    assert isinstance(view, lyric_sheet.DrawerRowView)
    assert view.identifier() == "LyricCell"
    assert rect(journal.calls(view, "initWithFrame:")[0].args[0]) == (0, 0, 380, 28)
    label = view.textField()
    assert isinstance(label, AppKit.NSTextField)
    assert label in view.subviews()
    assert rect(journal.calls(label, "initWithFrame:")[0].args[0]) == (10, 2, 360, 24)
    assert not label.isEditable() and not label.isBezeled()
    assert not label.drawsBackground() and not label.isSelectable()
    assert label.autoresizingMask() == AppKit.NSViewWidthSizable


def test_every_use_of_a_row_view_sets_font_colour_and_string_in_that_order(shown, journal):
    shown.updateLyrics_player_(song(3))
    shown.highlightLineIndex_(1)
    table = shown._table_view
    styling = {"setFont:", "setTextColor:", "setStringValue:"}
    for row in range(3):
        journal.clear()
        view = shown.tableView_viewForTableColumn_row_(table, table.tableColumns()[0], row)
        assert selectors(journal, view.textField(), styling) == [
            "setFont:", "setTextColor:", "setStringValue:"]


def test_row_views_are_recycled_and_fully_restyled(shown, journal):
    shown.updateLyrics_player_(song(4))
    shown.highlightLineIndex_(1)
    journal.clear()
    shown.highlightLineIndex_(2)
    assert journal.calls(selector="initWithFrame:") == []  # no new row views or labels
    assert row_label(shown, 1).stringValue() == "Line 1 of the song"
    assert row_label(shown, 1).font().pointSize() == 13
    assert row_label(shown, 2).stringValue() == "\u25b6 Line 2 of the song"


def test_the_column_and_row_identifiers_differ(shown):
    shown.updateLyrics_player_(song(1))
    column = shown._table_view.tableColumns()[0]
    view = shown._table_view.viewAtColumn_row_makeIfNecessary_(0, 0, True)
    assert (column.identifier(), view.identifier()) == ("LyricsColumn", "LyricCell")


def test_every_row_is_30_points_high(shown):
    shown.updateLyrics_player_([line("short", 0.0), line("a much longer line " * 8, 1.0),
                                line("", 2.0)])
    table = shown._table_view
    assert [shown.tableView_heightOfRow_(table, row) for row in range(3)] == [30.0] * 3
    assert [rect(table.rectOfRow_(row))[3] for row in range(3)] == [30.0] * 3


# --- double-click seeking -----------------------------------------------------------------------

def test_double_click_seeks_the_player_to_the_line(shown, osascript):
    shown.updateLyrics_player_(song(10, step=2.5), "Apple Music")
    shown._table_view.simulate_double_click(4)
    assert osascript() == [["-e", 'tell application "Music" to set player position to 10.0']]
    assert shown._current_index == -1  # the highlight moves only when the host says so


def test_double_click_uses_the_last_player_name_and_the_line_timestamp(shown, osascript):
    shown.updateLyrics_player_([line("a", 0), line("b", 61.25)], "Apple Music")
    shown.updateLyrics_player_([line("a", 0), line("b", 61.25)])
    shown._table_view.simulate_double_click(1)
    assert osascript() == [["-e", 'tell application "Spotify" to set player position to 61.25']]


@pytest.mark.parametrize("clicked_row", [10, 11, -1])
def test_double_click_outside_the_rows_seeks_nothing(shown, osascript, clicked_row):
    shown.updateLyrics_player_(song(10))
    shown.rowDoubleClicked_(SimpleNamespace(clickedRow=lambda: clicked_row))
    shown._table_view.simulate_double_click(clicked_row)  # the empty area below the rows
    assert osascript() == []


def test_double_click_passes_seek_failures_on(shown, tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))  # no osascript anywhere
    shown.updateLyrics_player_(song(2))
    with pytest.raises(FileNotFoundError):
        shown._table_view.simulate_double_click(0)


# --- what a person sees -------------------------------------------------------------------------

def test_rendered_drawer_shows_the_current_row_cyan_and_the_others_grey(shown, tmp_path):
    shown.updateLyrics_player_([line("Paper lanterns on the water", 1.0),
                                line("Drifting slowly out of sight", 4.5),
                                line("Hold the light, hold the light", 8.0)])
    shown.highlightLineIndex_(1)
    scale = 2
    path = tmp_path / "drawer.png"
    data = shown._window.render_png(path, scale=scale)
    assert path.read_bytes() == data
    image = Image.open(io.BytesIO(data)).convert("RGBA")
    assert image.size == (420 * scale, (520 + 28) * scale)

    def band(row):
        """The pixels of one table row: title bar 28, top margin 35, rows of 30 points."""
        top = (28 + 35 + 30 * row) * scale
        return [image.getpixel((x, y)) for y in range(top, top + 30 * scale)
                for x in range(15 * scale, (15 + 390) * scale)]

    def is_cyan(pixel):
        red, green, blue, _ = pixel
        return blue > 200 and green > 170 and blue - red > 100

    def is_bright_grey(pixel):
        red, green, blue, _ = pixel
        return min(red, green, blue) > 150 and max(red, green, blue) - min(red, green, blue) < 8

    for row in (0, 2):
        pixels = band(row)
        assert any(is_bright_grey(p) for p in pixels)  # grey text is drawn
        assert not any(is_cyan(p) for p in pixels)
    current = band(1)
    assert sum(is_cyan(p) for p in current) > 50
    assert not any(is_bright_grey(p) for p in current)

    # The glass stays translucent; the title is written in the title bar.
    _, _, _, alpha = image.getpixel((5 * scale, 300 * scale))
    assert 0 < alpha < 255
    title_bar = [image.getpixel((x, y)) for y in range(0, 28 * scale)
                 for x in range(150 * scale, 270 * scale)]
    assert any(min(p[:3]) > 180 for p in title_bar)
