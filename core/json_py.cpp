#include "core/json_py.hpp"

#include "core/library_gate.hpp"

#include <simdjson.h>

namespace nb = nanobind;

namespace tunelo::json {

struct Document::Impl {
    std::string text; // with simdjson's padding reserved behind it
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    simdjson::error_code error = simdjson::SUCCESS;
};

namespace {

// Deeper documents are left to json.loads, whose limit is the interpreter's recursion limit
// (about a thousand levels less what the calling thread already uses), so that both agree.
constexpr size_t kMaxDepth = 512;

PyObject* new_str(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
}

// A new reference, or NULL with a Python error set. The depth is bounded (kMaxDepth), so the
// recursion stays shallow.
PyObject* convert(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::OBJECT: {
        PyObject* dict = PyDict_New();
        if (!dict) return nullptr;
        for (simdjson::dom::key_value_pair member : simdjson::dom::object(element)) {
            PyObject* key = new_str(member.key);
            PyObject* value = key ? convert(member.value) : nullptr;
            int rc = value ? PyDict_SetItem(dict, key, value) : -1;
            Py_XDECREF(key);
            Py_XDECREF(value);
            if (rc < 0) {
                Py_DECREF(dict);
                return nullptr;
            }
        }
        return dict;
    }
    case element_type::ARRAY: {
        simdjson::dom::array array(element);
        size_t size = array.size();
        if (size >= 0xFFFFFF) { // simdjson's stored count saturates there: count them
            size = 0;
            for (simdjson::dom::element item : array) {
                (void)item;
                ++size;
            }
        }
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
        if (!list) return nullptr;
        Py_ssize_t i = 0;
        for (simdjson::dom::element item : array) {
            PyObject* value = convert(item);
            if (!value) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, i++, value);
        }
        return list;
    }
    case element_type::STRING:
        return new_str(std::string_view(element));
    case element_type::INT64:
        return PyLong_FromLongLong(int64_t(element));
    case element_type::UINT64:
        return PyLong_FromUnsignedLongLong(uint64_t(element));
    case element_type::DOUBLE:
        return PyFloat_FromDouble(double(element));
    case element_type::BOOL:
        return PyBool_FromLong(bool(element));
    case element_type::NULL_VALUE:
        Py_RETURN_NONE;
    }
    PyErr_SetString(PyExc_ValueError, "unknown JSON element");
    return nullptr;
}

// json.loads(text) itself, for texts simdjson does not take. Invalid object when it raises.
nb::object python_loads(const std::string& text) {
    PyObject* str =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    PyObject* result = nullptr;
    if (str) {
        PyObject* json = PyImport_ImportModule("json");
        if (json) {
            result = PyObject_CallMethod(json, "loads", "O", str);
            Py_DECREF(json);
        }
        Py_DECREF(str);
    }
    if (!result) PyErr_Clear();
    return nb::steal(result);
}

} // namespace

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse(std::string text) {
    library_gate::Pass pass; // simdjson's implementation objects are destroyed at exit
    auto impl = std::make_unique<Impl>();
    impl->text = std::move(text);
    size_t size = impl->text.size();
    impl->text.reserve(size + simdjson::SIMDJSON_PADDING);
    impl->error = impl->parser.allocate(size, kMaxDepth);
    if (impl->error == simdjson::SUCCESS)
        impl->error = impl->parser.parse(impl->text.data(), size, false).get(impl->root);
    return Document(std::move(impl));
}

bool Document::utf8_valid() const {
    if (impl_->error == simdjson::UTF8_ERROR) return false;
    if (impl_->error == simdjson::SUCCESS) return true; // simdjson validated the whole text
    return simdjson::validate_utf8(impl_->text.data(), impl_->text.size());
}

nb::object Document::to_python() const {
    if (!utf8_valid()) return nb::object();
    if (impl_->error != simdjson::SUCCESS) return python_loads(impl_->text);
    PyObject* value = convert(impl_->root);
    if (!value) PyErr_Clear();
    return nb::steal(value);
}

} // namespace tunelo::json
