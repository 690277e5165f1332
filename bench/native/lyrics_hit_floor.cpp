// The floor under one cached lyrics fetch, as a minimal extension module: fetch(db_path, key,
// callback) starts a new thread that opens the cache database, runs the lookup statement once,
// closes it, parses the text into LyricLine objects (the core's LRC scanner, lrc_reader's
// type), takes the GIL and calls callback(lines). No argument checks, no exit safety, no error
// handling beyond not crashing: only the work every cached fetch has to do.
//
//     import lyrics_hit_floor
//     lyrics_hit_floor.set_line_type(lrc_reader.LyricLine)
//     lyrics_hit_floor.fetch("/path/cache.db", "song|artist", callback)
#include "core/lrc_parse.hpp"
#include "core/lyric_line_object.hpp"

#include <Python.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

namespace {

PyTypeObject* line_type = nullptr;

const char* const kLookup = "SELECT lrc_content FROM lyrics_cache WHERE track_key = ?";

std::string lookup(const std::string& path, const std::string& key) {
    sqlite3* db = nullptr;
    std::string text;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, kLookup, -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            text.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return text;
}

// GIL held. The lines as LRCParser.parse gives them.
PyObject* line_objects(const std::string& text, const std::vector<tunelo::lrc::TimedLine>& timed) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(timed.size()));
    for (size_t i = 0; list && i < timed.size(); ++i) {
        PyObject* words =
            PyUnicode_DecodeUTF8(text.data() + timed[i].text_begin,
                                 static_cast<Py_ssize_t>(timed[i].text_size), nullptr);
        PyObject* line =
            tunelo::new_lyric_line(line_type, PyFloat_FromDouble(timed[i].time), words);
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), line);
    }
    return list;
}

PyObject* set_line_type(PyObject*, PyObject* type) {
    Py_INCREF(type);
    line_type = reinterpret_cast<PyTypeObject*>(type);
    Py_RETURN_NONE;
}

PyObject* fetch(PyObject*, PyObject* args) {
    const char* path;
    const char* key;
    PyObject* callback;
    if (!PyArg_ParseTuple(args, "ssO", &path, &key, &callback)) return nullptr;
    Py_INCREF(callback);
    std::thread([path = std::string(path), key = std::string(key), callback] {
        std::string text = lookup(path, key);
        std::vector<tunelo::lrc::TimedLine> timed = tunelo::lrc::parse(text);
        PyGILState_STATE gil = PyGILState_Ensure();
        PyObject* lines = line_objects(text, timed);
        PyObject* result = lines ? PyObject_CallOneArg(callback, lines) : nullptr;
        if (!result) PyErr_Print();
        Py_XDECREF(result);
        Py_XDECREF(lines);
        Py_DECREF(callback);
        PyGILState_Release(gil);
    }).detach();
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"set_line_type", set_line_type, METH_O, "The LyricLine type to make lines of."},
    {"fetch", fetch, METH_VARARGS, "fetch(db_path, key, callback): the floor of a cached fetch."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT,
                      "lyrics_hit_floor",
                      nullptr,
                      -1,
                      methods,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr};

} // namespace

PyMODINIT_FUNC PyInit_lyrics_hit_floor() {
    return PyModule_Create(&module);
}
