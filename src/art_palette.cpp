// src.art_palette: the "Chameleon" theme, coloured after the album artwork's dominant colour.
//
// The artwork is read through AppKit (TIFF data, then a bitmap), reached through the Python
// bridge module imported when the module loads; the theme record comes from the sibling module
// glass_themes, imported by its bare name. A bitmap's pixels are colours in the image's own
// colour space (its embedded profile's, grey, CMYK), so each is converted to sRGB before its
// components are read.
#include "py/for_life.hpp"
#include "py/nb_once.hpp"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <exception>
#include <optional>

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// --- the dominant colour, in plain C++ -------------------------------------------------------

struct Rgb {
    double red, green, blue;
};

constexpr Rgb kDefaultColor{0.4, 0.4, 0.4};
constexpr long long kStepDivisor = 10; // about ten samples per row and per column
constexpr long long kMinStep = 1;
constexpr double kLowerClamp = 0.15;
constexpr double kUpperClamp = 0.95;

// Python's max(lower, min(...)) order, so a NaN mean ends at the lower clamp as it would there.
double clamp_channel(double mean) {
    double at_least = mean > kLowerClamp ? mean : kLowerClamp;
    return at_least < kUpperClamp ? at_least : kUpperClamp;
}

long long sample_step(long long size) {
    return std::max(kMinStep, size / kStepDivisor);
}

// Averages the pixels of a sparse grid (columns outer, rows inner) and clamps each channel.
// `read(x, y)` answers a pixel's colour or nothing; the default comes back when no pixel counts.
template <typename ReadPixel>
Rgb average_of_sampled_pixels(long long width, long long height, ReadPixel&& read) {
    if (width <= 0 || height <= 0) return kDefaultColor;
    const long long step_x = sample_step(width);
    const long long step_y = sample_step(height);
    Rgb total{0.0, 0.0, 0.0};
    long long count = 0;
    for (long long x = 0; x < width; x += step_x) {
        for (long long y = 0; y < height; y += step_y) {
            std::optional<Rgb> pixel = read(x, y);
            if (!pixel) continue;
            total.red += pixel->red;
            total.green += pixel->green;
            total.blue += pixel->blue;
            ++count;
        }
    }
    if (count == 0) return kDefaultColor;
    const double n = static_cast<double>(count);
    return {clamp_channel(total.red / n), clamp_channel(total.green / n),
            clamp_channel(total.blue / n)};
}

// --- the platform side -----------------------------------------------------------------------

// A method name made once, so that each call skips building and hashing the string again.
struct MethodName {
    PyObject* name;
    explicit MethodName(const char* text) : name(PyUnicode_InternFromString(text)) {
        if (!name) throw nb::python_error();
    }
};

// `target.name(args...)` through CPython's vectorcall; a Python error is thrown on.
template <typename... Args>
nb::object call_method(nb::handle target, const MethodName& method, Args... args) {
    // A spare first slot lets CPython borrow it while forwarding the call (the offset flag).
    PyObject* stack[] = {nullptr, target.ptr(), args.ptr()...};
    PyObject* result = PyObject_VectorcallMethod(
        method.name, stack + 1, (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// Names bound when the module first loads, kept for the life of the process (py/for_life.hpp).
struct Platform {
    nb::object bitmap_rep_class; // AppKit.NSBitmapImageRep
    nb::object color_class;      // AppKit.NSColor
    nb::object srgb_space;       // AppKit.NSColorSpace.sRGBColorSpace()
    nb::object hud_material;     // AppKit.NSVisualEffectMaterialHUDWindow
    nb::object theme_class;      // glass_themes.Theme
    MethodName tiff_representation{"TIFFRepresentation"};
    MethodName image_rep_with_data{"imageRepWithData_"};
    MethodName pixels_wide{"pixelsWide"};
    MethodName pixels_high{"pixelsHigh"};
    MethodName color_at{"colorAtX_y_"};
    MethodName using_space{"colorUsingColorSpace_"};
    MethodName get_rgba{"getRed_green_blue_alpha_"};
    MethodName color_with_white{"colorWithWhite_alpha_"};
    MethodName color_with_rgba{"colorWithRed_green_blue_alpha_"};
};
tunelo::ForLife<Platform> platform;

double as_double(nb::handle value) {
    double result = PyFloat_AsDouble(value.ptr());
    if (result == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return result;
}

long long as_integer(nb::handle value) {
    long long result = PyLong_AsLongLong(value.ptr());
    if (result == -1 && PyErr_Occurred()) throw nb::python_error();
    return result;
}

// The colour of one pixel in sRGB; nothing when there is no pixel or it cannot be converted.
// The components come in one call: the bridge answers the four output arguments as a tuple.
std::optional<Rgb> read_pixel(nb::handle rep, long long x, long long y) {
    nb::object color = call_method(rep, platform->color_at, nb::int_(x), nb::int_(y));
    if (color.is_none()) return std::nullopt;
    nb::object srgb = call_method(color, platform->using_space, platform->srgb_space);
    if (srgb.is_none()) return std::nullopt;
    nb::handle none = nb::none();
    nb::object rgba = call_method(srgb, platform->get_rgba, none, none, none, none);
    if (!PyTuple_Check(rgba.ptr()) || PyTuple_GET_SIZE(rgba.ptr()) != 4)
        throw nb::type_error("getRed:green:blue:alpha: did not answer four components");
    return Rgb{as_double(PyTuple_GET_ITEM(rgba.ptr(), 0)),
               as_double(PyTuple_GET_ITEM(rgba.ptr(), 1)),
               as_double(PyTuple_GET_ITEM(rgba.ptr(), 2))};
}

Rgb dominant_color_unguarded(nb::handle image) {
    nb::object tiff = call_method(image, platform->tiff_representation);
    int has_data = PyObject_IsTrue(tiff.ptr()); // None and empty data are both false
    if (has_data < 0) throw nb::python_error();
    if (!has_data) return kDefaultColor;
    nb::object rep = call_method(platform->bitmap_rep_class, platform->image_rep_with_data, tiff);
    if (rep.is_none()) return kDefaultColor;
    long long width = as_integer(call_method(rep, platform->pixels_wide));
    long long height = as_integer(call_method(rep, platform->pixels_high));
    return average_of_sampled_pixels(
        width, height, [&](long long x, long long y) { return read_pixel(rep, x, y); });
}

// Every ordinary failure on the way (AppKit, the bitmap, the arithmetic) gives the default.
Rgb dominant_color(nb::handle image) {
    if (image.is_none()) return kDefaultColor;
    try {
        return dominant_color_unguarded(image);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) // KeyboardInterrupt, SystemExit still reach the host
            throw;
        return kDefaultColor;
    } catch (const std::exception&) {
        return kDefaultColor;
    }
}

nb::tuple extract_dominant_color(nb::handle image) {
    Rgb c = dominant_color(image);
    return nb::make_tuple(c.red, c.green, c.blue);
}

nb::object rgba_color(double red, double green, double blue, double alpha) {
    return call_method(platform->color_class, platform->color_with_rgba, nb::float_(red),
                       nb::float_(green), nb::float_(blue), nb::float_(alpha));
}

// The theme's values, built from one triple in the order border, shadow, text, next, accent.
nb::object create_chameleon_theme(nb::handle image) {
    const Rgb c = dominant_color(image);
    nb::tuple border = nb::make_tuple(c.red, c.green, c.blue, 0.65);
    nb::tuple shadow = nb::make_tuple(c.red * 0.5, c.green * 0.5, c.blue * 0.5, 0.6);
    nb::object text = call_method(platform->color_class, platform->color_with_white,
                                  nb::float_(1.0), nb::float_(1.0));
    // Not clamped: a channel at 0.95 gives 1.15, handed to AppKit as it is.
    nb::object next_text = rgba_color(c.red + 0.2, c.green + 0.2, c.blue + 0.2, 0.7);
    nb::object accent = rgba_color(c.red, c.green, c.blue, 1.0);
    return platform->theme_class("name"_a = "Chameleon", "material"_a = platform->hud_material,
                                 "border_rgb"_a = border, "shadow_rgb"_a = shadow,
                                 "text_color"_a = text, "next_text_color"_a = next_text,
                                 "accent_color"_a = accent);
}

struct ChameleonEngine {};

void bind_chameleon_engine(nb::module_& m) {
    nb::class_<ChameleonEngine>(
        m, "ChameleonEngine",
        "Generates dynamic glass themes matching currently playing album artwork.")
        .def(nb::init<>())
        .def_static("create_chameleon_theme", &create_chameleon_theme, "image"_a.none(),
                    "A \"Chameleon\" Theme coloured after the artwork (an NSImage or None).");
}

} // namespace

NB_MODULE(art_palette, m) {
    nb::module_ appkit = nb::module_::import_("AppKit");
    nb::object theme_class = nb::module_::import_("glass_themes").attr("Theme");
    appkit.attr("NSImage"); // the artwork's type: loading fails where AppKit lacks it
    if (!platform)
        platform.make(appkit.attr("NSBitmapImageRep"), appkit.attr("NSColor"),
                      appkit.attr("NSColorSpace").attr("sRGBColorSpace")(),
                      appkit.attr("NSVisualEffectMaterialHUDWindow"), theme_class);

    m.attr("Theme") = theme_class;
    m.def("extract_dominant_color", &extract_dominant_color, "image"_a.none(),
          "The artwork's dominant colour as (red, green, blue), each clamped to 0.15...0.95; "
          "(0.4, 0.4, 0.4) when the image is None or cannot be read.");
    tunelo::bind_type_once<ChameleonEngine>(m, "ChameleonEngine", bind_chameleon_engine);
}
