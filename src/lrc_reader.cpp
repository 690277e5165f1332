// src.lrc_reader: LRC text to timed lines, and the current line for a playback position.
#include "core/lrc/as_written.hpp"
#include "core/lrc/offset.hpp"
#include "core/lrc/parse.hpp"
#include "core/lrc/written_stamp.hpp"
#include "py/convert.hpp"
#include "py/for_life.hpp"
#include "py/lyric_line_object.hpp"
#include "py/nb_once.hpp"
#include "py/runtime.hpp"

#include <nanobind/nanobind.h>
#include <structmember.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

// ---- Word-timed lines -------------------------------------------------------------------------
//
// WordLine is a plain CPython type like LyricLine, not a nanobind class: parse_words makes one per
// line, and nanobind's per-instance bookkeeping was a fifth of its time.

// The words of one parse_words call, kept as C++ data until a line's words are first read: a
// host reads them for the line being sung only, so most lines never build their tuples. Held by
// a capsule that every WordLine still waiting for its words refers to.
struct WordStore {
    PyObject* owner;       // holds the UTF-8 bytes that `utf8` views
    std::string_view utf8; // the parsed text
    const char* errors;
    std::vector<tunelo::lrc::written::Word> words;
    tunelo::lrc::written::TextBuffer rewritten; // the texts that differ from the parsed text

    std::string_view text_of(tunelo::lrc::written::TextRange range) const {
        return tunelo::lrc::written::text_of(utf8, rewritten.view(), range);
    }
};

constexpr const char* kWordStoreName = "tunelo.lrc.WordStore";

void delete_word_store(PyObject* capsule) {
    auto* store = static_cast<WordStore*>(PyCapsule_GetPointer(capsule, kWordStoreName));
    Py_XDECREF(store->owner);
    delete store;
}

struct WordLineObject {
    PyObject_HEAD double time;
    PyObject* text;  // str
    PyObject* words; // list; NULL until first read for lines from parse_words
    PyObject* store; // the WordStore capsule until the words are built
    size_t first_word;
    size_t word_count;
    PyObject* translation; // str, or NULL for None
    PyObject* voice;
    PyObject* background;
};

// The WordLine type, made once per process and shared by every import of this library.
PyTypeObject* word_line_type = nullptr;

// The line's words as a new list of (start seconds, text) tuples.
PyObject* build_words(const WordLineObject* line) {
    const auto* store =
        static_cast<const WordStore*>(PyCapsule_GetPointer(line->store, kWordStoreName));
    if (!store) return nullptr;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(line->word_count));
    if (!list) return nullptr;
    // The words joined are the line's text: when that is ASCII, so is each word.
    const bool ascii = PyUnicode_IS_ASCII(line->text);
    for (size_t i = 0; i < line->word_count; ++i) {
        const tunelo::lrc::written::Word& word = store->words[line->first_word + i];
        const std::string_view word_text = store->text_of(word.text);
        PyObject* pair = PyTuple_New(2);
        PyObject* time = PyFloat_FromDouble(tunelo::lrc::written::seconds_of(word.time));
        PyObject* text =
            ascii ? PyUnicode_New(static_cast<Py_ssize_t>(word_text.size()), 127)
                  : PyUnicode_DecodeUTF8(word_text.data(),
                                         static_cast<Py_ssize_t>(word_text.size()), store->errors);
        if (ascii && text && !word_text.empty())
            std::memcpy(PyUnicode_DATA(text), word_text.data(), word_text.size());
        if (!pair || !time || !text) {
            Py_XDECREF(pair);
            Py_XDECREF(time);
            Py_XDECREF(text);
            Py_DECREF(list);
            return nullptr;
        }
        PyTuple_SET_ITEM(pair, 0, time);
        PyTuple_SET_ITEM(pair, 1, text);
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), pair);
    }
    return list;
}

// The same list on every read, built on the first.
PyObject* word_line_words(PyObject* self, void*) {
    auto* line = reinterpret_cast<WordLineObject*>(self);
    if (!line->words) {
        PyObject* built = line->store ? build_words(line) : PyList_New(0);
        if (!built) return nullptr;
        // Building allocates, which may run other Python code that built them meanwhile.
        if (line->words) {
            Py_DECREF(built);
        } else {
            line->words = built;
            Py_CLEAR(line->store);
        }
    }
    Py_INCREF(line->words);
    return line->words;
}

// What a line has beyond its time, text and words, each a str or NULL (None).
struct LineExtras {
    PyObject* translation = nullptr;
    PyObject* voice = nullptr;
    PyObject* background = nullptr;
};

// A WordLine holding new references to `text`, to `store` or `words` (either may be NULL) and to
// the extras.
PyObject* new_word_line(double time, PyObject* text, PyObject* store, size_t first_word,
                        size_t word_count, PyObject* words, const LineExtras& extras = {}) {
    auto* line = PyObject_GC_New(WordLineObject, word_line_type);
    if (!line) return nullptr;
    line->time = time;
    line->text = text;
    line->words = words;
    line->store = store;
    line->first_word = first_word;
    line->word_count = word_count;
    line->translation = extras.translation;
    line->voice = extras.voice;
    line->background = extras.background;
    Py_XINCREF(extras.translation);
    Py_XINCREF(extras.voice);
    Py_XINCREF(extras.background);
    Py_INCREF(text);
    Py_XINCREF(words);
    Py_XINCREF(store);
    PyObject_GC_Track(line);
    return reinterpret_cast<PyObject*>(line);
}

// An optional str argument of WordLine(): NULL for None.
bool optional_str(PyObject*& value, const char* name) {
    if (value == Py_None) value = nullptr;
    if (!value || PyUnicode_Check(value)) return true;
    PyErr_Format(PyExc_TypeError, "WordLine() argument '%s' must be str or None, not %.200s", name,
                 Py_TYPE(value)->tp_name);
    return false;
}

// WordLine(time, text, words, translation=None, voice=None, background=None): a record made by
// hand, its words as given.
PyObject* word_line_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"time",  "text",       "words", "translation",
                                     "voice", "background", nullptr};
    double time;
    PyObject *text, *words;
    LineExtras extras;
    if (!PyArg_ParseTupleAndKeywords(
            args, kwargs, "dUO!|OOO:WordLine", const_cast<char**>(keywords), &time, &text,
            &PyList_Type, &words, &extras.translation, &extras.voice, &extras.background) ||
        !optional_str(extras.translation, "translation") || !optional_str(extras.voice, "voice") ||
        !optional_str(extras.background, "background"))
        return nullptr;
    return new_word_line(time, text, nullptr, 0, 0, words, extras);
}

int word_line_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* line = reinterpret_cast<WordLineObject*>(self);
    Py_VISIT(line->text);
    Py_VISIT(line->words); // the caller's to fill, with anything
    Py_VISIT(line->store);
    Py_VISIT(Py_TYPE(self)); // heap type
    return 0;
}

int word_line_clear(PyObject* self) {
    auto* line = reinterpret_cast<WordLineObject*>(self);
    Py_CLEAR(line->words);
    Py_CLEAR(line->store);
    return 0;
}

void word_line_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    word_line_clear(self);
    auto* line = reinterpret_cast<WordLineObject*>(self);
    Py_CLEAR(line->text);
    Py_CLEAR(line->translation);
    Py_CLEAR(line->voice);
    Py_CLEAR(line->background);
    type->tp_free(self);
    Py_DECREF(type);
}

// WordLine(12.00, 'Hola mundo', [(12.2, 'Ho'), (12.5, 'la '), (13.0, 'mundo')]), followed by
// the extras that are not None: ", voice='v1'".
PyObject* word_line_repr(PyObject* self) {
    auto* line = reinterpret_cast<WordLineObject*>(self);
    nb::object time = nb::steal(PyFloat_FromDouble(line->time));
    nb::object format = nb::steal(PyUnicode_FromString(".2f"));
    if (!time.is_valid() || !format.is_valid()) return nullptr;
    nb::object formatted = nb::steal(PyObject_Format(time.ptr(), format.ptr()));
    nb::object words = nb::steal(word_line_words(self, nullptr));
    if (!formatted.is_valid() || !words.is_valid()) return nullptr;
    nb::object tail = nb::steal(PyUnicode_FromString(""));
    for (auto [name, value] : {std::pair{"translation", line->translation},
                               {"voice", line->voice},
                               {"background", line->background}}) {
        if (!value || !tail.is_valid()) continue;
        nb::object part = nb::steal(PyUnicode_FromFormat(", %s=%R", name, value));
        tail = part.is_valid() ? nb::steal(PyUnicode_Concat(tail.ptr(), part.ptr())) : part;
    }
    if (!tail.is_valid()) return nullptr;
    return PyUnicode_FromFormat("WordLine(%U, %R, %R%U)", formatted.ptr(), line->text, words.ptr(),
                                tail.ptr());
}

// Equal when time, text and words are; the hash stays off, as the words are a mutable list.
PyObject* word_line_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, word_line_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = reinterpret_cast<WordLineObject*>(self);
    auto* b = reinterpret_cast<WordLineObject*>(other);
    int equal = a->time == b->time;
    if (equal) equal = PyObject_RichCompareBool(a->text, b->text, Py_EQ);
    for (auto [x, y] : {std::pair{a->translation, b->translation},
                        {a->voice, b->voice},
                        {a->background, b->background}}) {
        if (equal <= 0) break;
        equal = x && y ? PyObject_RichCompareBool(x, y, Py_EQ) : x == y;
    }
    if (equal > 0) {
        nb::object words_a = nb::steal(word_line_words(self, nullptr));
        nb::object words_b = nb::steal(word_line_words(other, nullptr));
        if (!words_a.is_valid() || !words_b.is_valid()) return nullptr;
        equal = PyObject_RichCompareBool(words_a.ptr(), words_b.ptr(), Py_EQ);
    }
    if (equal < 0) return nullptr;
    return PyBool_FromLong((equal == 1) == (op == Py_EQ));
}

PyMemberDef word_line_members[] = {
    {"time", T_DOUBLE, offsetof(WordLineObject, time), READONLY,
     "Start of the line in seconds from the beginning of the track."},
    {"text", T_OBJECT_EX, offsetof(WordLineObject, text), READONLY,
     "The words of the line, word stamps removed, white space collapsed; \"\" for a pause."},
    {"translation", T_OBJECT, offsetof(WordLineObject, translation), READONLY,
     "The text of the line written at the same time (a translation), or None."},
    {"voice", T_OBJECT, offsetof(WordLineObject, voice), READONLY,
     "The voice prefix the line was written with (\"v1\", \"v2\", \"F\", ...), or None."},
    {"background", T_OBJECT, offsetof(WordLineObject, background), READONLY,
     "The background vocals written after the line ([bg: ...]), or None."},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef word_line_getset[] = {
    {"words", word_line_words, nullptr,
     "(start seconds, text) of each word in line order, empty without word stamps; the texts "
     "joined and trimmed give `text`.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Creates the WordLine type once per process, named after the module first loaded.
PyTypeObject* make_word_line_type(const char* module_name) {
    if (word_line_type) return word_line_type;
    // The type's name must outlive the type: it is kept for the life of the process.
    static tunelo::ForLife<std::string> qualified;
    if (!qualified) qualified.make(std::string(module_name) + ".WordLine");
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("A line of lyrics with its timestamp and its timed words.")},
        {Py_tp_new, reinterpret_cast<void*>(word_line_new)},
        {Py_tp_repr, reinterpret_cast<void*>(word_line_repr)},
        {Py_tp_richcompare, reinterpret_cast<void*>(word_line_richcompare)},
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
        {Py_tp_dealloc, reinterpret_cast<void*>(word_line_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(word_line_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(word_line_clear)},
        {Py_tp_members, word_line_members},
        {Py_tp_getset, word_line_getset},
        {0, nullptr},
    };
    PyType_Spec layout = {qualified->c_str(), sizeof(WordLineObject), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
    word_line_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&layout));
    return word_line_type; // the reference is kept for the life of the process
}

// The str argument named `name`, or a TypeError saying what came instead.
nb::str str_argument(nb::handle value, const char* function, const char* name) {
    tunelo::require_str(value, function, name);
    return nb::borrow<nb::str>(value);
}

// A text of the reading as a new str; NULL (None) for an absent one.
nb::object decoded_text(const WordStore& store, tunelo::lrc::written::TextRange range) {
    if (range.begin == tunelo::lrc::written::kAbsent) return nb::object();
    const std::string_view text = store.text_of(range);
    nb::object decoded = nb::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), store.errors));
    if (!decoded.is_valid()) throw nb::python_error();
    return decoded;
}

// An ASCII text as a new str: copied, as it needs no decoding.
nb::object ascii_text(std::string_view text) {
    nb::object str = nb::steal(PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127));
    if (!str.is_valid()) throw nb::python_error();
    if (!text.empty()) std::memcpy(PyUnicode_DATA(str.ptr()), text.data(), text.size());
    return str;
}

nb::list parse_words(nb::handle text) {
    nb::str lrc = str_argument(text, "parse_words", "text");
    Utf8View source = utf8_of(lrc);
    // Like parse: the text is immutable and held here, so other threads run meanwhile.
    tunelo::lrc::written::Reading parsed =
        tunelo::without_gil([&] { return tunelo::lrc::written::read(source.text); });

    auto owned = std::make_unique<WordStore>(WordStore{
        nullptr, source.text, source.errors, std::move(parsed.words), std::move(parsed.rewritten)});
    nb::object store = nb::steal(PyCapsule_New(owned.get(), kWordStoreName, delete_word_store));
    if (!store.is_valid()) throw nb::python_error();
    WordStore* words = owned.release(); // the capsule's from here on
    words->owner =
        (source.keep_alive.is_valid() ? source.keep_alive : nb::handle(lrc)).inc_ref().ptr();
    nb::list result = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(parsed.lines.size())));
    if (!result.is_valid()) throw nb::python_error();
    const size_t count = parsed.lines.size();
    for (size_t i = 0; i < count; ++i) {
        const tunelo::lrc::written::Line& line = parsed.lines[i];
        nb::object line_text =
            line.ascii ? ascii_text(words->text_of(line.text)) : decoded_text(*words, line.text);
        nb::object translation, voice, background;
        // Most lines have none of the three: all are absent (all bits set) when their AND is.
        if ((line.translation.begin & line.voice.begin & line.background.begin) !=
            tunelo::lrc::written::kAbsent) {
            translation = decoded_text(*words, line.translation);
            voice = decoded_text(*words, line.voice);
            background = decoded_text(*words, line.background);
        }
        PyObject* record = new_word_line(
            line.seconds, line_text.ptr(), line.word_count ? store.ptr() : nullptr, line.first_word,
            line.word_count, nullptr, {translation.ptr(), voice.ptr(), background.ptr()});
        if (!record) throw nb::python_error();
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), record);
    }
    return result;
}

double offset_seconds(nb::handle text) {
    Utf8View source = utf8_of(str_argument(text, "offset_seconds", "text"));
    return tunelo::without_gil([&] { return tunelo::lrc::offset_seconds(source.text); });
}

// The word-timing operations of LRCParser.
void bind_word_timing(nb::handle parser) {
    nb::cpp_function_def(
        &parse_words, nb::scope(parser), nb::name("parse_words"), "text"_a.none(),
        nb::sig("def parse_words(text: str) -> list[WordLine]"),
        "Parse LRC text as people write it into a list of WordLine sorted by time, one per "
        "time: lenient stamps ([m:ss], [mm:ss.x], [mm:ss:xx], [h:mm:ss.xx], 1 to 3 minute "
        "digits), ID tags before a stamp, blank timed lines as pauses (empty text, no words), "
        "word stamps (<mm:ss.xx>, or [mm:ss.xx] inside a line) taken out of the text, white "
        "space collapsed. Each line has its words (their texts joined are the text), and its "
        "translation (a line written at the same time), voice (a v1:/v2: prefix) and "
        "background ([bg: ...]) or None.");
    nb::cpp_function_def(
        &offset_seconds, nb::scope(parser), nb::name("offset_seconds"), "text"_a.none(),
        nb::sig("def offset_seconds(text: str) -> float"),
        "The [offset:+N] tag in seconds as written (N ms / 1000; the last usable tag wins), "
        "0.0 without one. Positive means lyrics are due sooner: the host compares "
        "position + offset with the line times. Non-integer values and values over 60000 ms "
        "in size are ignored.");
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
    bind_word_timing(nb::type<LRCParser>());
}

} // namespace

NB_MODULE(lrc_reader, m) {
    lyric_line_type = tunelo::lyric_line_type(nb::cast<const char*>(m.attr("__name__")));
    if (!lyric_line_type) throw nb::python_error();
    m.attr("LyricLine") = nb::handle(reinterpret_cast<PyObject*>(lyric_line_type));
    if (!make_word_line_type(nb::cast<const char*>(m.attr("__name__")))) throw nb::python_error();
    m.attr("WordLine") = nb::handle(reinterpret_cast<PyObject*>(word_line_type));
    tunelo::bind_type_once<LRCParser>(m, "LRCParser", bind_lrc_parser);
}
