/*
 * Builds the Python value for a parsed JSON document with the C API. A valid document is walked
 * recursively by convert(), a text flagged Unsure is handed to Python's json.loads, and a
 * non-UTF-8 one gives an invalid object. Each helper returns a new reference or NULL with an error
 * set, and to_python() clears that error, so its callers only test whether the result is valid.
 */
#include "py/json_py.hpp"

namespace nb = nanobind;

namespace tunelo::net::json {
namespace {

PyObject* new_str(std::string_view s) {
    // A null errors argument means strict decoding: malformed bytes raise UnicodeDecodeError and
    // give NULL.
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
}

// A new reference, or NULL with a Python error set. The depth is bounded (kMaxDepth), so the
// recursion stays shallow.
PyObject* convert(Value value) {
    switch (value.kind()) {
    case Kind::Object: {
        PyObject* dict = PyDict_New();
        if (!dict) return nullptr;
        // PyDict_SetItem takes its own references, so key and item are released on every path. A
        // repeated name replaces the value but keeps the key's first position: {"a":1,"b":2,"a":3}
        // gives {'a': 3, 'b': 2}.
        bool ok = value.each_member([dict](std::string_view name, Value member) {
            PyObject* key = new_str(name);
            PyObject* item = key ? convert(member) : nullptr;
            int rc = item ? PyDict_SetItem(dict, key, item) : -1;
            Py_XDECREF(key);
            Py_XDECREF(item);
            return rc == 0;
        });
        // On failure the half-built dict is dropped and NULL is returned with the error still set.
        if (!ok) Py_CLEAR(dict);
        return dict;
    }
    case Kind::Array: {
        PyObject* list = PyList_New(0);
        if (!list) return nullptr;
        bool ok = value.each_element([list](Value element) {
            PyObject* item = convert(element);
            // PyList_Append adds its own reference, so item is released either way.
            int rc = item ? PyList_Append(list, item) : -1;
            Py_XDECREF(item);
            return rc == 0;
        });
        if (!ok) Py_CLEAR(list);
        return list;
    }
    case Kind::String:
        return new_str(value.as_string());
    case Kind::Int64:
        return PyLong_FromLongLong(value.as_int64());
    // Kept apart from Int64 so that values above INT64_MAX stay exact, e.g. 18446744073709551615.
    case Kind::Uint64:
        return PyLong_FromUnsignedLongLong(value.as_uint64());
    case Kind::Double:
        return PyFloat_FromDouble(value.as_double());
    case Kind::Bool:
        return PyBool_FromLong(value.as_bool());
    case Kind::Null:
        break;
    }
    Py_RETURN_NONE;
}

// json.loads(text) itself, for texts simdjson does not take. Invalid object when it raises.
nb::object python_loads(const std::string& text) {
    PyObject* str =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    PyObject* result = nullptr;
    if (str) {
        PyObject* json = PyImport_ImportModule("json");
        if (json) {
            // The "O" format passes str without stealing it, so str is still released below.
            result = PyObject_CallMethod(json, "loads", "O", str);
            Py_DECREF(json);
        }
        Py_DECREF(str);
    }
    // Whatever failed (decoding, the import, or loads raising ValueError) is cleared, and
    // steal(NULL) gives the invalid object.
    if (!result) PyErr_Clear();
    return nb::steal(result);
}

} // namespace

nb::object to_python(const Document& document) {
    switch (document.status()) {
    case Status::NotUtf8:
        return nb::object();
    case Status::Unsure:
        return python_loads(document.text());
    case Status::Valid:
        break;
    }
    PyObject* value = convert(document.root());
    if (!value) PyErr_Clear();
    return nb::steal(value);
}

} // namespace tunelo::net::json
