// The floors under a cached lyrics fetch and a cached translation, as a minimal extension module
// timed by the same Python loop as the services. Each call starts a new thread that opens the
// cache database, runs the lookup statement once and closes it, makes the callback's arguments
// (for lyrics: the text parsed into LyricLine objects, with the core's LRC scanner and
// lrc_reader's type), takes the GIL and calls back. No argument checks, no exit safety, no error
// handling beyond not crashing: only the work every cached request has to do.
//
//     import cache_hit_floor
//     cache_hit_floor.set_line_type(lrc_reader.LyricLine)
//     cache_hit_floor.lyrics("/path/cache.db", "song|artist", callback)       # callback(lines)
//     cache_hit_floor.translation("/path/cache.db", "line", "de", callback)  # callback(line, text)
#include "core/lrc/parse.hpp"
#include "py/lyric_line_object.hpp"

#include <Python.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

namespace {

PyTypeObject* line_type = nullptr;

const char* const kLyricsLookup = "SELECT lrc_content FROM lyrics_cache WHERE track_key = ?";
const char* const kTranslationLookup =
    "SELECT translated_text FROM translation_cache WHERE source_text = ? AND target_lang = ?";

// The text of the first row, "" for none; `second` is bound only when not null.
std::string lookup(const std::string& path, const char* sql, const std::string& first,
                   const std::string* second = nullptr) {
    sqlite3* db = nullptr;
    std::string text;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, first.data(), static_cast<int>(first.size()), SQLITE_STATIC);
        if (second)
            sqlite3_bind_text(stmt, 2, second->data(), static_cast<int>(second->size()),
                              SQLITE_STATIC);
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

PyObject* str_of(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

// GIL held: callback(*args), the arguments' references stolen.
void call_back(PyObject* callback, PyObject* args) {
    PyObject* result = args ? PyObject_Call(callback, args, nullptr) : nullptr;
    if (!result) PyErr_Print();
    Py_XDECREF(result);
    Py_XDECREF(args);
    Py_DECREF(callback);
}

PyObject* lyrics(PyObject*, PyObject* args) {
    const char* path;
    const char* key;
    PyObject* callback;
    if (!PyArg_ParseTuple(args, "ssO", &path, &key, &callback)) return nullptr;
    Py_INCREF(callback);
    std::thread([path = std::string(path), key = std::string(key), callback] {
        std::string text = lookup(path, kLyricsLookup, key);
        std::vector<tunelo::lrc::TimedLine> timed = tunelo::lrc::parse(text);
        PyGILState_STATE gil = PyGILState_Ensure();
        PyObject* lines = line_objects(text, timed);
        call_back(callback, lines ? PyTuple_Pack(1, lines) : nullptr);
        Py_XDECREF(lines);
        PyGILState_Release(gil);
    }).detach();
    Py_RETURN_NONE;
}

PyObject* translation(PyObject*, PyObject* args) {
    const char* path;
    const char* source;
    const char* lang;
    PyObject* callback;
    if (!PyArg_ParseTuple(args, "sssO", &path, &source, &lang, &callback)) return nullptr;
    Py_INCREF(callback);
    std::thread([path = std::string(path), source = std::string(source), lang = std::string(lang),
                 callback] {
        std::string text = lookup(path, kTranslationLookup, source, &lang);
        PyGILState_STATE gil = PyGILState_Ensure();
        PyObject* source_str = str_of(source);
        PyObject* text_str = str_of(text);
        call_back(callback,
                  source_str && text_str ? PyTuple_Pack(2, source_str, text_str) : nullptr);
        Py_XDECREF(source_str);
        Py_XDECREF(text_str);
        PyGILState_Release(gil);
    }).detach();
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"set_line_type", set_line_type, METH_O, "The LyricLine type to make lines of."},
    {"lyrics", lyrics, METH_VARARGS,
     "lyrics(db_path, key, callback): the floor of a cached lyrics fetch."},
    {"translation", translation, METH_VARARGS,
     "translation(db_path, source, lang, callback): the floor of a cached translation."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "cache_hit_floor", nullptr, -1, methods};

} // namespace

PyMODINIT_FUNC PyInit_cache_hit_floor() {
    return PyModule_Create(&module);
}
