/*
 * Converts between Python objects and C++ strings through the CPython API, and turns a pending
 * Python error into a thrown nb::python_error. str goes to UTF-8 strictly, optionally, or with
 * lone surrogates passed through; bytes come back as str under the matching error handler;
 * path-like values become bytes through PyUnicode_FSConverter. The require_ functions raise
 * TypeError with the function and argument names when an argument has the wrong kind.
 */
#include "py/convert.hpp"

namespace nb = nanobind;

namespace tunelo {
namespace {

// Takes ownership of a new bytes reference: it copies the contents and then drops the reference,
// so the caller must not release it again.
std::string bytes_of(PyObject* bytes) {
    std::string out(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return out;
}

std::optional<std::string> bytes_of_fs_path(nb::handle value, bool raise) {
    PyObject* bytes = nullptr;
    // On failure the converter returns 0 with an error set, which is either thrown or cleared,
    // depending on raise.
    if (!PyUnicode_FSConverter(value.ptr(), &bytes)) {
        if (raise) throw nb::python_error();
        PyErr_Clear();
        return std::nullopt;
    }
    return bytes_of(bytes);
}

nb::str decoded(std::string_view bytes, const char* errors) {
    PyObject* text =
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), errors);
    // The errors handler decides lone surrogates: "strict" fails on the bytes ED A0 80, while
    // "surrogatepass" turns them into U+D800.
    if (!text) throw nb::python_error();
    return nb::steal<nb::str>(text);
}

} // namespace

std::string utf8_strict(nb::handle str) {
    Py_ssize_t size;
    // Fails on a str holding lone surrogates; the buffer belongs to the str object, so it is
    // copied out.
    const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (!data) throw nb::python_error();
    return std::string(data, static_cast<size_t>(size));
}

std::optional<std::string> utf8_if_encodable(nb::handle str) {
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (!data) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(data, static_cast<size_t>(size));
}

std::string utf8_surrogatepass(nb::handle str) {
    // Tries the plain encoding first; only when that fails are surrogates written as three-byte
    // sequences.
    if (std::optional<std::string> utf8 = utf8_if_encodable(str)) return std::move(*utf8);
    PyObject* raw = PyUnicode_AsEncodedString(str.ptr(), "utf-8", "surrogatepass");
    if (!raw) throw nb::python_error();
    return bytes_of(raw);
}

nb::str str_from_utf8(std::string_view bytes) {
    return decoded(bytes, "strict");
}

nb::str str_from_utf8_surrogatepass(std::string_view bytes) {
    return decoded(bytes, "surrogatepass");
}

std::optional<std::string> fs_path(nb::handle value) {
    return bytes_of_fs_path(value, false);
}

std::string fs_path_or_raise(nb::handle value) {
    // Dereferencing is fine here because with raise set the helper throws rather than return
    // nothing.
    return *bytes_of_fs_path(value, true);
}

void raise_not_str(const char* what, nb::handle value) {
    // %.200s cuts the type name at 200 characters.
    PyErr_Format(PyExc_TypeError, "%s must be str, not %.200s", what,
                 Py_TYPE(value.ptr())->tp_name);
    throw nb::python_error();
}

void require_str(nb::handle value, const char* function, const char* name) {
    if (PyUnicode_Check(value.ptr())) return;
    // Example: require_str(v, "f", "x") with an int gives "f() argument 'x' must be str, not int".
    std::string what = std::string(function) + "() argument '" + name + "'";
    raise_not_str(what.c_str(), value);
}

double require_number(nb::handle value, const char* function, const char* name) {
    if (!is_number(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a number, not %.200s", function,
                     name, Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    double result = PyFloat_AsDouble(value.ptr());
    // PyFloat_AsDouble signals failure as -1.0 with an error pending, so a genuine -1.0 passes; an
    // int beyond the double range raises OverflowError.
    if (result == -1.0 && PyErr_Occurred()) throw nb::python_error(); // an int too large
    return result;
}

void require_callable(nb::handle value, const char* function, const char* name, bool none_too) {
    if (PyCallable_Check(value.ptr()) || (none_too && value.is_none())) return;
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be callable%s, not %.200s", function,
                 name, none_too ? " or None" : "", Py_TYPE(value.ptr())->tp_name);
    throw nb::python_error();
}

void require_real(nb::handle value, const char* function, const char* name) {
    // Anything with the number protocol passes except complex; 1+2j raises TypeError.
    if (PyNumber_Check(value.ptr()) && !PyComplex_Check(value.ptr())) return;
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a real number, not %.200s", function,
                 name, Py_TYPE(value.ptr())->tp_name);
    throw nb::python_error();
}

} // namespace tunelo
