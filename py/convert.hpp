// Conversions between Python values and the core's plain C++, written once for every module.
// GIL held for all of them.
//
// UTF-8, under three named policies:
//   strict        a str that holds lone surrogates raises UnicodeEncodeError (text the host
//                 passed that must be exact, e.g. a title sent in a query);
//   if_encodable  such a str gives nullopt and no error (text that is simply not stored or sent:
//                 SQLite's text and a query cannot carry it);
//   surrogatepass lone surrogates travel as their three-byte forms and come back unchanged (a
//                 line that is trimmed in C++ and handed back to the host).
// Decoding mirrors them: strict raises UnicodeDecodeError on malformed bytes.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>

namespace tunelo {

std::string utf8_strict(nanobind::handle str);
std::optional<std::string> utf8_if_encodable(nanobind::handle str);
std::string utf8_surrogatepass(nanobind::handle str);

nanobind::str str_from_utf8(std::string_view bytes);
nanobind::str str_from_utf8_surrogatepass(std::string_view bytes);

// The bytes os.fsencode(value) gives for a str, bytes or os.PathLike value; nullopt (no Python
// error left set) for anything else.
std::optional<std::string> fs_path(nanobind::handle value);

// As fs_path(), raising the TypeError of os functions instead of giving nullopt.
std::string fs_path_or_raise(nanobind::handle value);

// Raises TypeError "<what> must be str, not <type>": the one wording of a str refused.
[[noreturn]] void raise_not_str(const char* what, nanobind::handle value);

// Raises TypeError "<function>() argument '<name>' must be str, not <type>" unless `value` is a
// str (a subclass will do).
void require_str(nanobind::handle value, const char* function, const char* name);

// Whether `value` is a number in the sense of float(value): an int, a float, or an object with
// __float__ or __index__ (never a str). Inline: the C-API types use it without the library.
inline bool is_number(PyObject* value) {
    if (PyFloat_Check(value)) return true;
    PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
    return number && (number->nb_float || number->nb_index) && !PyUnicode_Check(value);
}

// The value of a number argument as a double (is_number()); raises TypeError "<function>() argument
// '<name>' must be a number, not <type>" for anything else, a str included.
double require_number(nanobind::handle value, const char* function, const char* name);

// Raises TypeError "<function>() argument '<name>' must be callable[ or None], not <type>"
// unless `value` is callable (or None, when `none_too`).
void require_callable(nanobind::handle value, const char* function, const char* name,
                      bool none_too = false);

// Raises TypeError "<function>() argument '<name>' must be a real number, not <type>" unless
// `value` is a number other than a complex one (int, float, bool, Decimal, Fraction, ...).
void require_real(nanobind::handle value, const char* function, const char* name);

// Type slots that let the cycle collector see (and clear) the Python objects a bound C++ class
// holds in its nb::object members: pass nb::type_slots(gc_slots<T, &T::a, &T::b>()).
template <typename T, nanobind::object T::*... Members> PyType_Slot* gc_slots() {
    struct Gc {
        static int traverse(PyObject* self, visitproc visit, void* arg) {
            if (!nanobind::inst_ready(self)) return 0;
            T* object = nanobind::inst_ptr<T>(self);
            for (nanobind::object* member : {&(object->*Members)...})
                Py_VISIT(member->ptr());
            Py_VISIT(Py_TYPE(self));
            return 0;
        }
        static int clear(PyObject* self) {
            if (!nanobind::inst_ready(self)) return 0;
            T* object = nanobind::inst_ptr<T>(self);
            for (nanobind::object* member : {&(object->*Members)...})
                member->reset();
            return 0;
        }
    };
    static PyType_Slot slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(&Gc::traverse)},
                                  {Py_tp_clear, reinterpret_cast<void*>(&Gc::clear)},
                                  {0, nullptr}};
    return slots;
}

} // namespace tunelo
