// src.lrc_reader: LRC text to timed lines, and the current line for a playback position.
#include "core/lrc_parse.hpp"
#include "core/lyric_line_object.hpp"
#include "core/nb_once.hpp"
#include "core/py_worker.hpp"

#include <nanobind/nanobind.h>

#include <string_view>

namespace nb = nanobind;
using namespace nb::literals;

namespace {

struct LRCParser {};

// The LyricLine type, made once per process and shared by every import of this library.
PyTypeObject* lyric_line_type = nullptr;

constexpr const char* kTimestampPattern = R"(\[(\d{1,2}):(\d{2})(?:\.(\d{2,3}))?\]\s*(.*))";
constexpr const char* kMetadataPattern = R"(^\[[a-zA-Z]{2}:)";

// The UTF-8 form of a Python string. Strings holding lone surrogates have no strict UTF-8
// form; they are carried with "surrogatepass" and decoded back the same way.
struct Utf8View {
    std::string_view text;
    nb::object keep_alive; // the bytes object, when one had to be made
    const char* errors = nullptr;
};

Utf8View utf8_of(nb::str s) {
    Py_ssize_t size;
    if (const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size))
        return {std::string_view(data, static_cast<size_t>(size)), {}, nullptr};
    PyErr_Clear();
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogatepass"));
    if (!bytes.is_valid()) throw nb::python_error();
    return {std::string_view(PyBytes_AS_STRING(bytes.ptr()),
                             static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr()))),
            bytes, "surrogatepass"};
}

nb::list parse(nb::str lrc_content) {
    Utf8View source = utf8_of(lrc_content);
    // The text is immutable and held by the caller, so its UTF-8 form stays valid while other
    // threads run: the fetch workers parse without holding the GIL.
    std::vector<tunelo::lrc::TimedLine> timed =
        tunelo::without_gil([&] { return tunelo::lrc::parse(source.text); });
    nb::list result = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(timed.size())));
    if (!result.is_valid()) throw nb::python_error();
    for (size_t i = 0; i < timed.size(); ++i) {
        const auto& t = timed[i];
        nb::object text =
            nb::steal(PyUnicode_DecodeUTF8(source.text.data() + t.text_begin,
                                           static_cast<Py_ssize_t>(t.text_size), source.errors));
        if (!text.is_valid()) throw nb::python_error();
        PyObject* time = PyFloat_FromDouble(t.time);
        if (!time) throw nb::python_error();
        PyObject* line = tunelo::new_lyric_line(lyric_line_type, time, text.release().ptr());
        if (!line) throw nb::python_error();
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), line);
    }
    return result;
}

// The position as a double when comparing in C++ gives exactly Python's answer: a float, or an
// int small enough to convert without rounding.
bool exact_double(nb::handle position, double& value) {
    if (PyFloat_CheckExact(position.ptr())) {
        value = PyFloat_AS_DOUBLE(position.ptr());
        return true;
    }
    if (PyLong_CheckExact(position.ptr())) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(position.ptr(), &overflow);
        if (overflow == 0 && v >= -(1LL << 53) && v <= (1LL << 53)) {
            value = static_cast<double>(v);
            return true;
        }
        PyErr_Clear();
    }
    return false;
}

// line.time <= position, answered by Python.
bool python_starts_at_or_before(nb::handle line, nb::handle position) {
    nb::object time = line.attr("time");
    int le = PyObject_RichCompareBool(time.ptr(), position.ptr(), Py_LE);
    if (le < 0) throw nb::python_error();
    return le == 1;
}

// Walks the leading run of parser-made lines with float times in C++. Returns the index where
// that run ends (the rest needs Python's comparison), or -1 when the walk is already over;
// `result` is the last line found at or before `pos`.
Py_ssize_t walk_float_times(PyObject* list, double pos, Py_ssize_t& result) {
    PyObject** items = PySequence_Fast_ITEMS(list);
    const Py_ssize_t size = PyList_GET_SIZE(list);
    const PyTypeObject* type = lyric_line_type;
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* line = items[i];
        if (Py_TYPE(line) != type) return i;
        PyObject* time = reinterpret_cast<tunelo::LyricLineObject*>(line)->time;
        if (!time || !PyFloat_CheckExact(time)) return i;
        if (!(PyFloat_AS_DOUBLE(time) <= pos)) return -1;
        result = i;
    }
    return -1;
}

nb::object current_line_index(nb::handle position, nb::handle lines) {
    if (lines.is_none()) return nb::none();
    double pos = 0.0;
    bool have_double = exact_double(position, pos);
    Py_ssize_t result = -1;
    if (PyList_CheckExact(lines.ptr())) {
        PyObject* list = lines.ptr();
        Py_ssize_t i = have_double ? walk_float_times(list, pos, result) : 0;
        // Re-read the size each step: a Python comparison may change the list.
        for (; i >= 0 && i < PyList_GET_SIZE(list); ++i) {
            if (!python_starts_at_or_before(nb::borrow(PyList_GET_ITEM(list, i)), position)) break;
            result = i;
        }
    } else {
        Py_ssize_t i = 0;
        for (nb::handle line : lines) {
            if (!python_starts_at_or_before(line, position)) break;
            result = i++;
        }
    }
    if (result < 0) return nb::none();
    return nb::int_(result);
}

void bind_lrc_parser(nb::module_& m) {
    nb::object re = nb::module_::import_("re");
    nb::class_<LRCParser>(m, "LRCParser",
                          "Parses LRC (synced lyrics) format into structured lyric lines.")
        .def(nb::init<>())
        .def_static("parse", &parse, "lrc_content"_a,
                    "Parse LRC text into a list of LyricLine sorted by time.")
        // None is let through for both: with no lines the answer is None before the position
        // is looked at; a position that does not compare fails in the comparison, as in Python.
        .def_static("current_line_index", &current_line_index, "position"_a.none(),
                    "lines"_a.none(),
                    "Index of the last line starting at or before position, or None.")
        .attr("TIMESTAMP_RE") = re.attr("compile")(kTimestampPattern);
    nb::type<LRCParser>().attr("METADATA_RE") = re.attr("compile")(kMetadataPattern);
}

} // namespace

NB_MODULE(lrc_reader, m) {
    lyric_line_type = tunelo::lyric_line_type(nb::cast<const char*>(m.attr("__name__")));
    if (!lyric_line_type) throw nb::python_error();
    m.attr("LyricLine") = nb::handle(reinterpret_cast<PyObject*>(lyric_line_type));
    tunelo::bind_type_once<LRCParser>(m, "LRCParser", bind_lrc_parser);
}
