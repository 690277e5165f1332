// src.lyric_sheet: the full-lyrics drawer, a translucent panel listing the song's lines in a
// one-column table, marking and following the current line, and seeking the player when a line
// is double-clicked.
//
// Every platform call goes through the Python module `AppKit` in the bridge spelling, so the
// same build drives real AppKit through PyObjC or the stand-in. `LyricsDrawerController` and
// `DrawerRowView` are Python subclasses of AppKit's NSObject and NSTableCellView whose methods
// are the functions below; the layout and the rules live in core/drawer/layout.hpp.
#include "core/drawer/layout.hpp"
#include "py/for_life.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace nb = nanobind;
using namespace nb::literals;
namespace drawer = tunelo::drawer;

namespace {

// What the module takes from the platform bridge, bound once per process when the module
// first loads and kept for its life (py/for_life.hpp): the classes built on it live as long.
struct Bridge {
    nb::handle ns_object, ns_table_cell_view, ns_panel, ns_visual_effect_view, ns_scroll_view,
        ns_table_view, ns_table_column, ns_text_field, ns_font, ns_color, ns_make_rect,
        ns_application;
    nb::handle style_mask; // titled | closable | resizable
    nb::handle material_hud, blending_behind_window, state_active;
    nb::handle width_sizable, width_and_height_sizable;
    nb::handle weight_medium, weight_bold;
    nb::handle objc;       // the bridge's core module, or None where there is none
    nb::handle super_type; // objc.super where the bridge has it (its classes need it)
};

tunelo::ForLife<Bridge> bridge;
// The two classes, made on the first load and shared by every module object of this library.
nb::handle controller_class, row_view_class;
// Globals of the module object that made the classes: the controller finds `PlayerManager`
// there at each seek, as a method written in Python would.
nb::handle defining_globals;

nb::handle keep(nb::object object) {
    return object.release();
}

nb::object or_flags(nb::handle a, nb::handle b) {
    nb::object result = nb::steal(PyNumber_Or(a.ptr(), b.ptr()));
    if (!result.is_valid()) throw nb::python_error();
    return result;
}

void load_bridge() {
    nb::module_ appkit = nb::module_::import_("AppKit");
    Bridge* b = &bridge.make();
    auto name = [&](const char* attr) { return keep(appkit.attr(attr)); };
    b->ns_object = name("NSObject");
    b->ns_table_cell_view = name("NSTableCellView");
    b->ns_panel = name("NSPanel");
    b->ns_visual_effect_view = name("NSVisualEffectView");
    b->ns_scroll_view = name("NSScrollView");
    b->ns_table_view = name("NSTableView");
    b->ns_table_column = name("NSTableColumn");
    b->ns_text_field = name("NSTextField");
    b->ns_font = name("NSFont");
    b->ns_color = name("NSColor");
    b->ns_make_rect = name("NSMakeRect");
    b->ns_application = name("NSApplication");
    b->style_mask = keep(or_flags(
        or_flags(appkit.attr("NSWindowStyleMaskTitled"), appkit.attr("NSWindowStyleMaskClosable")),
        appkit.attr("NSWindowStyleMaskResizable")));
    b->material_hud = name("NSVisualEffectMaterialHUDWindow");
    b->blending_behind_window = name("NSVisualEffectBlendingModeBehindWindow");
    b->state_active = name("NSVisualEffectStateActive");
    b->width_sizable = name("NSViewWidthSizable");
    b->width_and_height_sizable =
        keep(or_flags(appkit.attr("NSViewWidthSizable"), appkit.attr("NSViewHeightSizable")));
    b->weight_medium = name("NSFontWeightMedium");
    b->weight_bold = name("NSFontWeightBold");

    nb::object objc = nb::steal(PyImport_ImportModule("objc"));
    if (!objc.is_valid()) {
        if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) throw nb::python_error();
        PyErr_Clear();
        objc = nb::none();
    }
    b->objc = keep(objc);
    if (!objc.is_none() && nb::hasattr(objc, "super"))
        b->super_type = keep(objc.attr("super"));
    else
        b->super_type = keep(nb::module_::import_("builtins").attr("super"));
}

// --- small helpers ----------------------------------------------------------------------------

nb::object rect(const drawer::Rect& r) {
    return bridge->ns_make_rect(r.x, r.y, r.width, r.height);
}

nb::object alloc(nb::handle cls) {
    return cls.attr("alloc")();
}

bool truthy(nb::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw nb::python_error();
    return result == 1;
}

bool equal(nb::handle a, nb::handle b) {
    int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (result < 0) throw nb::python_error();
    return result == 1;
}

// An integer argument as a Python int (anything with __index__; floats and None are refused).
// An int argument, as the bridge converts one for an integer parameter (an object with
// __index__ will do); anything else raises a TypeError naming the argument.
nb::object integer(nb::handle value, const char* function, const char* name) {
    nb::object result = nb::steal(PyNumber_Index(value.ptr()));
    if (!result.is_valid()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be an int, not %.200s", function,
                     name, Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    return result;
}

// The value of a Python int, or false when it does not fit (and so is no row of any table).
bool fits(nb::handle python_int, long long& value) {
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(python_int.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw nb::python_error();
    return overflow == 0;
}

std::size_t length(nb::handle sequence) {
    Py_ssize_t size = PyObject_Length(sequence.ptr());
    if (size < 0) throw nb::python_error();
    return static_cast<std::size_t>(size);
}

nb::object item(nb::handle sequence, nb::handle index) {
    nb::object result = nb::steal(PyObject_GetItem(sequence.ptr(), index.ptr()));
    if (!result.is_valid()) throw nb::python_error();
    return result;
}

nb::object base_call(nb::handle cls, nb::handle self, const char* method) {
    return bridge->super_type(cls, self).attr(method);
}

// --- LyricsDrawerController -------------------------------------------------------------------

nb::object init_with_app(nb::handle self_in, nb::handle app) {
    nb::object self = base_call(controller_class, self_in, "init")();
    if (self.is_none()) return self;
    self.attr("_app") = app;
    self.attr("_window") = nb::none();
    self.attr("_scroll_view") = nb::none();
    self.attr("_table_view") = nb::none();
    self.attr("_lyric_lines") = nb::list();
    self.attr("_current_index") = -1;
    self.attr("_player_name") = drawer::kDefaultPlayer;
    return self;
}

void create_window(nb::handle self) {
    const Bridge& b = *bridge;
    nb::object panel =
        alloc(b.ns_panel)
            .attr("initWithContentRect_styleMask_backing_defer_")(
                rect(drawer::kPanelRect), b.style_mask, drawer::kBackingBuffered, false);
    panel.attr("setTitle_")(drawer::kPanelTitle);
    panel.attr("setLevel_")(drawer::kFloatingWindowLevel);
    panel.attr("setOpaque_")(false);
    panel.attr("setBackgroundColor_")(b.ns_color.attr("clearColor")());
    // Closing with the close button only hides the panel; the same panel is shown again.
    panel.attr("setReleasedWhenClosed_")(false);

    nb::object background =
        alloc(b.ns_visual_effect_view).attr("initWithFrame_")(rect(drawer::kBackgroundRect));
    background.attr("setMaterial_")(b.material_hud);
    background.attr("setBlendingMode_")(b.blending_behind_window);
    // Active whether or not the panel is key, so the glass never turns flat.
    background.attr("setState_")(b.state_active);
    background.attr("setAutoresizingMask_")(b.width_and_height_sizable);
    panel.attr("setContentView_")(background);

    nb::object scroll_view =
        alloc(b.ns_scroll_view).attr("initWithFrame_")(rect(drawer::kScrollRect));
    scroll_view.attr("setDrawsBackground_")(false);
    scroll_view.attr("setHasVerticalScroller_")(true);
    scroll_view.attr("setAutoresizingMask_")(b.width_and_height_sizable);

    nb::object table = alloc(b.ns_table_view).attr("initWithFrame_")(scroll_view.attr("bounds")());
    table.attr("setHeaderView_")(nb::none());
    table.attr("setBackgroundColor_")(b.ns_color.attr("clearColor")());
    nb::object column =
        alloc(b.ns_table_column).attr("initWithIdentifier_")(drawer::kColumnIdentifier);
    column.attr("setWidth_")(drawer::kColumnWidth);
    table.attr("addTableColumn_")(column);
    table.attr("setDataSource_")(self);
    table.attr("setDelegate_")(self);
    table.attr("setTarget_")(self);
    table.attr("setDoubleAction_")(drawer::kDoubleAction);

    scroll_view.attr("setDocumentView_")(table);
    background.attr("addSubview_")(scroll_view);

    self.attr("_scroll_view") = scroll_view;
    self.attr("_table_view") = table;
    self.attr("_window") = panel;
}

void show_window(nb::handle self) {
    if (self.attr("_window").is_none()) self.attr("_create_window")();
    nb::object panel = self.attr("_window");
    panel.attr("deminiaturize_")(nb::none());
    panel.attr("makeKeyAndOrderFront_")(nb::none());
    // Through the shared application itself: the bridge's NSApp only forwards to it, is never
    // None, and fails before an application exists.
    bridge->ns_application.attr("sharedApplication")().attr("activateIgnoringOtherApps_")(true);
}

void toggle_window(nb::handle self) {
    nb::object panel = self.attr("_window");
    if (!panel.is_none() && truthy(panel.attr("isVisible")()))
        panel.attr("orderOut_")(nb::none());
    else
        self.attr("showWindow")();
}

void update_lyrics(nb::handle self, nb::handle lines, nb::handle player_name) {
    // Both arguments are checked before anything changes.
    if (!PyUnicode_Check(player_name.ptr()))
        throw nb::type_error(("updateLyrics_player_(): player_name must be a string, not " +
                              std::string(Py_TYPE(player_name.ptr())->tp_name))
                                 .c_str());
    nb::object stored;
    if (lines.is_none()) {
        stored = nb::list();
    } else {
        PyObject* p = lines.ptr();
        if (!PySequence_Check(p) || PyUnicode_Check(p) || PyBytes_Check(p) || PyByteArray_Check(p))
            throw nb::type_error(
                ("updateLyrics_player_(): lines must be a sequence of line records or None, "
                 "not " +
                 std::string(Py_TYPE(p)->tp_name))
                    .c_str());
        // A non-empty sequence is kept as it is, not copied.
        stored = length(lines) == 0 ? nb::object(nb::list()) : nb::borrow(lines);
    }
    self.attr("_lyric_lines") = stored;
    self.attr("_player_name") = player_name;
    nb::object table = self.attr("_table_view");
    if (!table.is_none()) table.attr("reloadData")();
}

void highlight_line_index(nb::handle self, nb::handle idx_in) {
    nb::object idx = integer(idx_in, "highlightLineIndex_", "idx");
    // An unchanged index returns before the lines are even counted.
    if (equal(idx, self.attr("_current_index"))) return;
    long long index = 0;
    if (!fits(idx, index) || !drawer::is_row(index, length(self.attr("_lyric_lines")))) return;
    self.attr("_current_index") = idx;
    nb::object table = self.attr("_table_view");
    if (!table.is_none()) {
        // The whole table: the old and the new current row both change their look.
        table.attr("reloadData")();
        table.attr("scrollRowToVisible_")(idx);
    }
}

Py_ssize_t number_of_rows(nb::handle self, nb::handle /*table_view*/) {
    return static_cast<Py_ssize_t>(length(self.attr("_lyric_lines")));
}

double height_of_row(nb::handle /*self*/, nb::handle /*table_view*/, nb::handle /*row*/) {
    return drawer::kRowHeight;
}

nb::object make_row_view() {
    const Bridge& b = *bridge;
    nb::object view = alloc(row_view_class).attr("initWithFrame_")(rect(drawer::kRowViewRect));
    view.attr("setIdentifier_")(drawer::kCellIdentifier);
    nb::object label = alloc(b.ns_text_field).attr("initWithFrame_")(rect(drawer::kLabelRect));
    label.attr("setEditable_")(false);
    label.attr("setBezeled_")(false);
    label.attr("setDrawsBackground_")(false);
    label.attr("setSelectable_")(false);
    label.attr("setAutoresizingMask_")(b.width_sizable);
    view.attr("addSubview_")(label);
    view.attr("setTextField_")(label);
    return view;
}

nb::object colour(const drawer::Colour& c) {
    if (c.grey) return bridge->ns_color.attr("colorWithWhite_alpha_")(c.red_or_white, c.alpha);
    return bridge->ns_color.attr("colorWithRed_green_blue_alpha_")(c.red_or_white, c.green, c.blue,
                                                                   c.alpha);
}

nb::object view_for_row(nb::handle self, nb::handle table_view, nb::handle /*table_column*/,
                        nb::handle row) {
    nb::object view =
        table_view.attr("makeViewWithIdentifier_owner_")(drawer::kCellIdentifier, self);
    if (view.is_none()) view = make_row_view();

    nb::object line = item(self.attr("_lyric_lines"), row);
    nb::object label = view.attr("textField")();
    const drawer::RowStyle& style = drawer::row_style(equal(row, self.attr("_current_index")));
    nb::object text = line.attr("text");
    if (*style.prefix) {
        text = nb::steal(PyUnicode_Concat(nb::str(style.prefix).ptr(), text.ptr()));
        if (!text.is_valid()) throw nb::python_error();
    }
    // Every call sets all three, so a recycled view never keeps its previous row's look.
    nb::handle weight =
        style.weight == drawer::Weight::Bold ? bridge->weight_bold : bridge->weight_medium;
    label.attr("setFont_")(
        bridge->ns_font.attr("systemFontOfSize_weight_")(style.font_size, weight));
    label.attr("setTextColor_")(colour(style.colour));
    label.attr("setStringValue_")(text);
    return view;
}

nb::object player_manager() {
    PyObject* found = PyDict_GetItemString(defining_globals.ptr(), "PlayerManager");
    if (!found) {
        PyErr_SetString(PyExc_NameError, "name 'PlayerManager' is not defined");
        throw nb::python_error();
    }
    return nb::borrow(found);
}

void row_double_clicked(nb::handle self, nb::handle sender) {
    nb::object row =
        integer(sender.attr("clickedRow")(), "rowDoubleClicked_", "sender.clickedRow()");
    nb::object lines = self.attr("_lyric_lines");
    long long index = 0;
    if (!fits(row, index) || !drawer::is_row(index, length(lines)))
        return; // -1: the double-click hit no row
    nb::object line = item(lines, row);
    player_manager().attr("seek")(line.attr("timestamp"), self.attr("_player_name"));
}

// --- DrawerRowView ----------------------------------------------------------------------------

nb::object row_view_init_with_frame(nb::handle self, nb::handle frame) {
    return base_call(row_view_class, self, "initWithFrame_")(frame);
}

// --- building the classes ---------------------------------------------------------------------

template <typename Func, typename... Extra>
nb::object method(const char* name, Func&& f, const Extra&... extra) {
    return nb::cpp_function(std::forward<Func>(f), nb::is_method(), nb::name(name), extra...);
}

// Registers `function` with the platform's object runtime under `selector`, where the bridge
// has one; the stand-in calls methods by their bridge spelling alone.
nb::object objc_method(nb::object function, const char* selector, const char* signature) {
    if (bridge->objc.is_none()) return function;
    return bridge->objc.attr("selector")(function, "selector"_a = nb::bytes(selector),
                                         "signature"_a = nb::bytes(signature));
}

nb::object objc_action(nb::object function) {
    return bridge->objc.is_none() ? function : bridge->objc.attr("IBAction")(function);
}

nb::object python_only(nb::object function) {
    return bridge->objc.is_none() ? function : bridge->objc.attr("python_method")(function);
}

nb::object make_class(const char* name, nb::handle base, nb::dict namespace_, nb::handle module,
                      const char* doc) {
    namespace_["__module__"] = module.attr("__name__");
    namespace_["__qualname__"] = name;
    namespace_["__doc__"] = doc;
    // The base's metaclass builds the class, so the bridge registers it with the runtime.
    nb::handle metaclass = reinterpret_cast<PyObject*>(Py_TYPE(base.ptr()));
    return metaclass(name, nb::make_tuple(base), namespace_);
}

nb::object build_controller_class(nb::handle module) {
    nb::dict ns;
    ns["initWithApp_"] =
        objc_method(method("initWithApp_", &init_with_app, "app"_a.none()), "initWithApp:", "@@:@");
    ns["toggleWindow"] = objc_method(method("toggleWindow", &toggle_window), "toggleWindow", "v@:");
    ns["showWindow"] = objc_method(method("showWindow", &show_window), "showWindow", "v@:");
    ns["updateLyrics_player_"] =
        objc_method(method("updateLyrics_player_", &update_lyrics, "lines"_a.none(),
                           "player_name"_a.none() = drawer::kDefaultPlayer),
                    "updateLyrics:player:", "v@:@@");
    ns["highlightLineIndex_"] =
        objc_method(method("highlightLineIndex_", &highlight_line_index, "idx"_a.none()),
                    "highlightLineIndex:", "v@:q");
    ns["_create_window"] = python_only(method("_create_window", &create_window));
    ns["numberOfRowsInTableView_"] =
        objc_method(method("numberOfRowsInTableView_", &number_of_rows, "table_view"_a.none()),
                    "numberOfRowsInTableView:", "q@:@");
    ns["tableView_viewForTableColumn_row_"] =
        objc_method(method("tableView_viewForTableColumn_row_", &view_for_row,
                           "table_view"_a.none(), "table_column"_a.none(), "row"_a.none()),
                    "tableView:viewForTableColumn:row:", "@@:@@q");
    ns["tableView_heightOfRow_"] = objc_method(
        method("tableView_heightOfRow_", &height_of_row, "table_view"_a.none(), "row"_a.none()),
        "tableView:heightOfRow:", "d@:@q");
    ns["rowDoubleClicked_"] =
        objc_action(method("rowDoubleClicked_", &row_double_clicked, "sender"_a.none()));
    return make_class("LyricsDrawerController", bridge->ns_object, ns, module,
                      "Controller for the translucent Full Lyrics Drawer panel.");
}

nb::object build_row_view_class(nb::handle module) {
    nb::dict ns;
    // Overrides the base initialiser, whose selector and signature the bridge already knows.
    ns["initWithFrame_"] = method("initWithFrame_", &row_view_init_with_frame, "frame"_a.none());
    return make_class("DrawerRowView", bridge->ns_table_cell_view, ns, module,
                      "The view of one drawer row; its label is the cell view's textField.");
}

} // namespace

NB_MODULE(lyric_sheet, m) {
    // Bound at every load, as the host contract says: loading fails where either is missing.
    nb::module_::import_("AppKit");
    m.attr("PlayerManager") = nb::module_::import_("player_control").attr("PlayerManager");

    // The classes are made once per process: the bridge registers a class name with the
    // platform's runtime only once, and the module may be loaded under two names.
    if (!controller_class.is_valid()) {
        if (!bridge) load_bridge();
        nb::object controller = build_controller_class(m);
        nb::object row_view = build_row_view_class(m);
        defining_globals = keep(nb::borrow(PyModule_GetDict(m.ptr())));
        controller_class = keep(controller);
        row_view_class = keep(row_view);
    }
    m.attr("LyricsDrawerController") = controller_class;
    m.attr("DrawerRowView") = row_view_class;
}
