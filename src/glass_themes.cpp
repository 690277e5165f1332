// src.glass_themes: the Theme record, the five built-in glass themes and their lookup.
//
// Colours and materials come from AppKit and Quartz, reached through the Python bridge modules
// imported when the module loads, so the same build drives the real frameworks or the stand-ins.
#include "py/convert.hpp"
#include "py/for_life.hpp"
#include "py/nb_once.hpp"

#include <nanobind/nanobind.h>

#include <array>
#include <string>

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// --- the built-in table, as plain numbers ----------------------------------------------------

enum class Material { HUDWindow, Light, Dark };

using Rgba = std::array<double, 4>;

struct BuiltinTheme {
    const char* key;
    const char* name;
    Material material;
    Rgba border_rgb;
    Rgba shadow_rgb;
    Rgba text_color;
    Rgba next_text_color;
    Rgba accent_color;
    double shadow_alpha;
};

// Insertion order of THEMES. Keys are lower-case ASCII; names are for display only.
// clang-format off
constexpr std::array<BuiltinTheme, 5> kThemes = {{
    {"dark", "Dark Glass", Material::HUDWindow,
     {1.0, 1.0, 1.0, 0.28}, {0.0, 0.0, 0.0, 0.65},
     {1.0, 1.0, 1.0, 1.0}, {0.4, 0.85, 1.0, 0.92}, {0.3, 0.75, 1.0, 1.0}, 0.8},
    {"light", "Light Frost", Material::Light,
     {0.0, 0.0, 0.0, 0.22}, {0.0, 0.0, 0.0, 0.25},
     {0.05, 0.05, 0.08, 1.0}, {0.0, 0.35, 0.75, 0.9}, {0.0, 0.45, 0.9, 1.0}, 0.25},
    {"cyberpunk", "Cyberpunk Neon", Material::HUDWindow,
     {0.0, 0.95, 1.0, 0.8}, {0.88, 0.0, 1.0, 0.75},
     {0.0, 0.98, 1.0, 1.0}, {1.0, 0.35, 0.95, 0.92}, {0.0, 0.98, 1.0, 1.0}, 0.9},
    {"gold", "Golden Hour", Material::HUDWindow,
     {1.0, 0.84, 0.0, 0.75}, {0.4, 0.2, 0.0, 0.7},
     {1.0, 0.96, 0.82, 1.0}, {1.0, 0.8, 0.35, 0.92}, {1.0, 0.84, 0.0, 1.0}, 0.8},
    {"carbon", "Minimal Carbon", Material::Dark,
     {0.4, 0.4, 0.45, 0.5}, {0.0, 0.0, 0.0, 0.8},
     {1.0, 1.0, 1.0, 1.0}, {0.85, 0.88, 0.95, 0.88}, {1.0, 1.0, 1.0, 1.0}, 0.85},
}};
// clang-format on

constexpr const char* kFallbackKey = "dark";
constexpr double kDefaultShadowAlpha = 0.75;

// --- the record ------------------------------------------------------------------------------

// Every field holds exactly what the caller passed; nothing is checked until a Quartz colour
// is asked for.
struct Theme {
    nb::object name, material, border_rgb, shadow_rgb, text_color, next_text_color, accent_color,
        shadow_alpha;
};

// Quartz's colour constructor, bound once when the module first loads and kept for the life of
// the process (py/for_life.hpp).
tunelo::ForLife<nb::object> cg_color_create_generic_rgb;

// Unpacks exactly four items, with the errors Python's `r, g, b, a = value` gives.
std::array<nb::object, 4> unpack_four(nb::handle value) {
    nb::object iterator = nb::steal(PyObject_GetIter(value.ptr()));
    if (!iterator.is_valid()) {
        PyErr_Clear();
        throw nb::type_error(
            ("cannot unpack non-iterable " + std::string(Py_TYPE(value.ptr())->tp_name) + " object")
                .c_str());
    }
    std::array<nb::object, 4> items;
    for (size_t i = 0; i < items.size(); ++i) {
        items[i] = nb::steal(PyIter_Next(iterator.ptr()));
        if (!items[i].is_valid()) {
            if (PyErr_Occurred()) throw nb::python_error();
            throw nb::value_error(
                ("not enough values to unpack (expected 4, got " + std::to_string(i) + ")")
                    .c_str());
        }
    }
    nb::object extra = nb::steal(PyIter_Next(iterator.ptr()));
    if (extra.is_valid()) throw nb::value_error("too many values to unpack (expected 4)");
    if (PyErr_Occurred()) throw nb::python_error();
    return items;
}

// A new Quartz colour from a four-number field; the caller owns it.
nb::object quartz_color(nb::handle rgba) {
    auto [red, green, blue, alpha] = unpack_four(rgba);
    return (*cg_color_create_generic_rgb)(red, green, blue, alpha);
}

nb::object theme_repr(const Theme& t) {
    return nb::steal(PyUnicode_FromFormat(
        "Theme(name=%R, material=%R, border_rgb=%R, shadow_rgb=%R, text_color=%R, "
        "next_text_color=%R, accent_color=%R, shadow_alpha=%R)",
        t.name.ptr(), t.material.ptr(), t.border_rgb.ptr(), t.shadow_rgb.ptr(), t.text_color.ptr(),
        t.next_text_color.ptr(), t.accent_color.ptr(), t.shadow_alpha.ptr()));
}

void bind_theme(nb::module_& m) {
    // Fields take any value, None included, as a plain Python record would.
    auto any_value = nb::for_setter(nb::arg("value").none());
    nb::class_<Theme>(m, "Theme", "Represents a high-contrast glassmorphism visual theme.")
        .def(nb::init<nb::object, nb::object, nb::object, nb::object, nb::object, nb::object,
                      nb::object, nb::object>(),
             "name"_a.none(), "material"_a.none(), "border_rgb"_a.none(), "shadow_rgb"_a.none(),
             "text_color"_a.none(), "next_text_color"_a.none(), "accent_color"_a.none(),
             "shadow_alpha"_a.none() = kDefaultShadowAlpha)
        .def_rw("name", &Theme::name, any_value)
        .def_rw("material", &Theme::material, any_value)
        .def_rw("border_rgb", &Theme::border_rgb, any_value)
        .def_rw("shadow_rgb", &Theme::shadow_rgb, any_value)
        .def_rw("text_color", &Theme::text_color, any_value)
        .def_rw("next_text_color", &Theme::next_text_color, any_value)
        .def_rw("accent_color", &Theme::accent_color, any_value)
        .def_rw("shadow_alpha", &Theme::shadow_alpha, any_value)
        .def(
            "create_border_color", [](const Theme& t) { return quartz_color(t.border_rgb); },
            "A new Quartz colour from border_rgb (red, green, blue, alpha).")
        .def(
            "create_shadow_color", [](const Theme& t) { return quartz_color(t.shadow_rgb); },
            "A new Quartz colour from shadow_rgb (red, green, blue, alpha).")
        .def("__repr__", &theme_repr);
}

// --- the table and its lookup ----------------------------------------------------------------

nb::tuple number_tuple(const Rgba& v) {
    return nb::make_tuple(v[0], v[1], v[2], v[3]);
}

nb::dict build_themes(nb::module_ appkit) {
    nb::object hud = appkit.attr("NSVisualEffectMaterialHUDWindow");
    nb::object light = appkit.attr("NSVisualEffectMaterialLight");
    nb::object dark = appkit.attr("NSVisualEffectMaterialDark");
    nb::object calibrated = appkit.attr("NSColor").attr("colorWithCalibratedRed_green_blue_alpha_");
    auto color = [&](const Rgba& v) { return calibrated(v[0], v[1], v[2], v[3]); };
    nb::handle theme_type = nb::type<Theme>();

    nb::dict themes;
    for (const BuiltinTheme& entry : kThemes) {
        nb::object material = entry.material == Material::Light  ? light
                              : entry.material == Material::Dark ? dark
                                                                 : hud;
        // One statement each: the colours are made in the table's order (text, next line,
        // accent), which the arguments of a single call would not guarantee.
        nb::object text_color = color(entry.text_color);
        nb::object next_text_color = color(entry.next_text_color);
        nb::object accent_color = color(entry.accent_color);
        themes[entry.key] =
            theme_type("name"_a = entry.name, "material"_a = material,
                       "border_rgb"_a = number_tuple(entry.border_rgb),
                       "shadow_rgb"_a = number_tuple(entry.shadow_rgb), "text_color"_a = text_color,
                       "next_text_color"_a = next_text_color, "accent_color"_a = accent_color,
                       "shadow_alpha"_a = entry.shadow_alpha);
    }
    return themes;
}

// Strings made once per process for the lookup: the fallback key and the method name.
PyObject* fallback_key = nullptr;
PyObject* lower_method = nullptr;

// The theme under the lower-cased name, else "dark" (looked up afresh on every call).
nb::object get_theme(nb::dict themes, nb::str name) {
    PyObject* fallback = PyDict_GetItemWithError(themes.ptr(), fallback_key);
    if (!fallback) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, fallback_key);
        throw nb::python_error();
    }
    nb::object fallback_theme = nb::borrow(fallback);
    // str.lower as Python calls it: full Unicode lower-casing, a subclass's override included.
    nb::object key = nb::steal(PyObject_CallMethodNoArgs(name.ptr(), lower_method));
    if (!key.is_valid()) throw nb::python_error();
    PyObject* found = PyDict_GetItemWithError(themes.ptr(), key.ptr());
    if (found) return nb::borrow(found);
    if (PyErr_Occurred()) throw nb::python_error();
    return fallback_theme;
}

} // namespace

NB_MODULE(glass_themes, m) {
    nb::module_ appkit = nb::module_::import_("AppKit");
    nb::module_ quartz = nb::module_::import_("Quartz");
    if (!cg_color_create_generic_rgb)
        cg_color_create_generic_rgb.make(quartz.attr("CGColorCreateGenericRGB"));

    if (!fallback_key) {
        fallback_key = PyUnicode_InternFromString(kFallbackKey);
        lower_method = PyUnicode_InternFromString("lower");
        if (!fallback_key || !lower_method) throw nb::python_error();
    }
    tunelo::bind_type_once<Theme>(m, "Theme", bind_theme);

    // Each module object owns its table; get_theme reads the table of its own module.
    nb::dict themes = build_themes(appkit);
    m.attr("THEMES") = themes;
    m.def(
        "get_theme",
        [themes](nb::handle name) {
            tunelo::require_str(name, "get_theme", "name");
            return get_theme(themes, nb::borrow<nb::str>(name));
        },
        "name"_a.none(), nb::sig("def get_theme(name: str) -> Theme"),
        "The theme for a key in any capitalisation; the \"dark\" theme for any other name.");
}
