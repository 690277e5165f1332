/*
 * Creates the LyricLine heap type from a slot table once per process and caches it. Instances are
 * filled either by Python's constructor (line_init) or directly by new_lyric_line(), which skips
 * init. The traverse and clear slots expose both fields to the cycle collector, and dealloc
 * untracks, clears, frees, then drops the reference each heap-type instance holds to its type.
 * Fields are exposed as T_OBJECT_EX members, so `del` leaves a NULL that reading turns into
 * AttributeError, and line_repr checks for it.
 */
#include "py/lyric_line_object.hpp"

#include "py/for_life.hpp"

#include <string>
#include <structmember.h>

namespace tunelo {
namespace {

// Set by the first successful lyric_line_type() call; later calls return it whatever module_name
// they pass.
PyTypeObject* the_type = nullptr;

int line_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* line = reinterpret_cast<LyricLineObject*>(self);
    Py_VISIT(line->time);
    Py_VISIT(line->text);
    Py_VISIT(Py_TYPE(self)); // heap type
    return 0;
}

int line_clear(PyObject* self) {
    auto* line = reinterpret_cast<LyricLineObject*>(self);
    Py_CLEAR(line->time);
    Py_CLEAR(line->text);
    return 0;
}

// The object is untracked before clearing so the collector never walks a half-torn object. type is
// read first because self is gone after tp_free.
void line_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    line_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

int line_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"time", "text", nullptr};
    PyObject *time, *text;
    // Both arguments are required and given as borrowed references, hence the increfs. Init may
    // run again on a live object: Py_XSETREF stores the new value, then releases the old one.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:LyricLine", const_cast<char**>(keywords),
                                     &time, &text))
        return -1;
    auto* line = reinterpret_cast<LyricLineObject*>(self);
    Py_INCREF(time);
    Py_INCREF(text);
    Py_XSETREF(line->time, time);
    Py_XSETREF(line->text, text);
    return 0;
}

// LyricLine(12.50, 'Hello'): the time with ".2f", the text as repr() quotes it.
PyObject* line_repr(PyObject* self) {
    auto* line = reinterpret_cast<LyricLineObject*>(self);
    if (!line->time || !line->text) {
        PyErr_SetString(PyExc_AttributeError, "LyricLine field is not set");
        return nullptr;
    }
    // Example: time 12.5 gives "12.50" and int 12 gives "12.00"; a time that rejects ".2f" (a str)
    // raises, and repr returns NULL.
    PyObject* format = PyUnicode_FromString(".2f");
    if (!format) return nullptr;
    PyObject* time = PyObject_Format(line->time, format);
    Py_DECREF(format);
    if (!time) return nullptr;
    // %U inserts the formatted str as is; %R inserts repr(text), quotes included.
    PyObject* result = PyUnicode_FromFormat("LyricLine(%U, %R)", time, line->text);
    Py_DECREF(time);
    return result;
}

// Flag 0 makes both fields writable and deletable.
PyMemberDef line_members[] = {
    {"time", T_OBJECT_EX, offsetof(LyricLineObject, time), 0,
     "Start of the line in seconds from the beginning of the track."},
    {"text", T_OBJECT_EX, offsetof(LyricLineObject, text), 0, "The words of the line."},
    {nullptr, 0, 0, 0, nullptr},
};

} // namespace

PyTypeObject* lyric_line_type(const char* module_name) {
    if (the_type) return the_type;
    // The type's name must outlive the type: it is kept for the life of the process.
    static ForLife<std::string> qualified;
    if (!qualified) qualified.make(std::string(module_name) + ".LyricLine");
    // PyType_FromSpec reads the slot values while it creates the type, so this local array may go
    // out of scope afterwards.
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("A single line of lyrics with its timestamp.")},
        {Py_tp_init, reinterpret_cast<void*>(line_init)},
        {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
        {Py_tp_repr, reinterpret_cast<void*>(line_repr)},
        {Py_tp_dealloc, reinterpret_cast<void*>(line_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(line_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(line_clear)},
        {Py_tp_members, line_members},
        {0, nullptr},
    };
    PyType_Spec layout = {qualified->c_str(), sizeof(LyricLineObject), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE, slots};
    // On failure this is NULL with an exception set; the_type stays NULL, so a later call tries
    // again.
    the_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&layout));
    return the_type; // the reference is kept for the life of the process
}

PyObject* new_lyric_line(PyTypeObject* type, PyObject* time, PyObject* text) {
    auto* line = PyObject_GC_New(LyricLineObject, type);
    // Both stolen references are released on failure, so the caller has nothing left to free.
    if (!line) {
        Py_DECREF(time);
        Py_DECREF(text);
        return nullptr;
    }
    line->time = time;
    line->text = text;
    // Tracked only once both fields hold valid pointers, since the collector reads them through
    // line_traverse.
    PyObject_GC_Track(line);
    return reinterpret_cast<PyObject*>(line);
}

} // namespace tunelo
