// src.lrc_reader: LRC text to timed lines, and the current line for a playback position.
#include "core/lrc_offset.hpp"
#include "core/lrc_parse.hpp"
#include "core/lrc_words.hpp"
#include "core/lyric_line_object.hpp"
#include "core/nb_once.hpp"
#include "core/py_worker.hpp"

#include <nanobind/nanobind.h>

#include <memory>
#include <new>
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

// The words of one parse_words call, kept as C++ data until a line's words are first read: a
// host reads them for the line being sung only, so most lines never build their tuples.
struct WordStore {
    nb::object owner;      // holds the UTF-8 bytes that `utf8` views
    std::string_view utf8; // the parsed text
    const char* errors;
    std::vector<tunelo::lrc::TimedWord> words;
};

// WordLine: a line with its words, each a (start seconds, text) tuple. Fields are read-only.
class WordLine {
  public:
    WordLine(double time, nb::str text, nb::list words)
        : time_(time), text_(std::move(text)), words_(std::move(words)) {}
    WordLine(double time, nb::object text, std::shared_ptr<const WordStore> store, size_t first,
             size_t count)
        : time_(time), text_(std::move(text)), store_(std::move(store)), first_(first),
          count_(count) {}

    double time() const { return time_; }
    nb::object text() const { return text_; }

    // The same list on every read, built on the first.
    nb::object words() {
        if (words_.is_valid()) return words_;
        nb::object built = build_words();
        // Building allocates, which may run other Python code that already built them.
        if (!words_.is_valid()) {
            words_ = std::move(built);
            store_.reset();
        }
        return words_;
    }

    // GC support: the list is the Python's to fill, with anything.
    int traverse(visitproc visit, void* arg) {
        Py_VISIT(words_.ptr());
        return 0;
    }
    void clear() { words_.reset(); }

  private:
    nb::object build_words() const {
        nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(count_)));
        if (!list.is_valid()) throw nb::python_error();
        for (size_t i = 0; i < count_; ++i) {
            const tunelo::lrc::TimedWord& w = store_->words[first_ + i];
            nb::object time = nb::steal(PyFloat_FromDouble(w.time));
            nb::object text = nb::steal(PyUnicode_DecodeUTF8(store_->utf8.data() + w.text_begin,
                                                             static_cast<Py_ssize_t>(w.text_size),
                                                             store_->errors));
            if (!time.is_valid() || !text.is_valid()) throw nb::python_error();
            PyObject* pair = PyTuple_Pack(2, time.ptr(), text.ptr());
            if (!pair) throw nb::python_error();
            PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), pair);
        }
        return list;
    }

    double time_;
    nb::object text_;
    std::shared_ptr<const WordStore> store_; // until the words are built
    size_t first_ = 0;
    size_t count_ = 0;
    nb::object words_; // unset until first read
};

int word_line_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0; // before or while its C++ constructor runs
    return nb::inst_ptr<WordLine>(self)->traverse(visit, arg);
}

int word_line_clear(PyObject* self) {
    if (nb::inst_ready(self)) nb::inst_ptr<WordLine>(self)->clear();
    return 0;
}

PyType_Slot word_line_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(word_line_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(word_line_clear)},
    {0, nullptr},
};

// WordLine(12.00, 'Hola mundo', [(12.2, 'Ho'), (12.5, 'la '), (13.0, 'mundo')])
nb::str word_line_repr(WordLine& line) {
    nb::object time = nb::steal(PyFloat_FromDouble(line.time()));
    if (!time.is_valid()) throw nb::python_error();
    nb::object formatted = nb::steal(PyObject_Format(time.ptr(), nb::str(".2f").ptr()));
    if (!formatted.is_valid()) throw nb::python_error();
    nb::object words = line.words();
    PyObject* repr = PyUnicode_FromFormat("WordLine(%U, %R, %R)", formatted.ptr(),
                                          line.text().ptr(), words.ptr());
    if (!repr) throw nb::python_error();
    return nb::steal<nb::str>(repr);
}

nb::object word_line_eq(WordLine& a, nb::handle other) {
    if (!nb::isinstance<WordLine>(other)) return nb::borrow(Py_NotImplemented);
    WordLine& b = nb::cast<WordLine&>(other);
    return nb::bool_(a.time() == b.time() && a.text().equal(b.text()) &&
                     a.words().equal(b.words()));
}

void bind_word_line(nb::module_& m) {
    nb::class_<WordLine>(m, "WordLine", nb::type_slots(word_line_slots),
                         "A line of lyrics with its timestamp and its timed words.")
        .def(nb::init<double, nb::str, nb::list>(), "time"_a, "text"_a, "words"_a)
        .def_prop_ro("time", &WordLine::time,
                     "Start of the line in seconds from the beginning of the track.")
        .def_prop_ro("text", &WordLine::text, "The words of the line, word stamps removed.")
        .def_prop_ro("words", &WordLine::words,
                     "(start seconds, text) of each word in line order, empty without word "
                     "stamps; the texts joined and trimmed give `text`.")
        .def("__repr__", &word_line_repr)
        .def("__eq__", &word_line_eq, nb::is_operator())
        .attr("__hash__") = nb::none(); // equality looks at a mutable list
}

// The str argument named `name`, or a TypeError saying what came instead.
nb::str str_argument(nb::handle value, const char* function, const char* name) {
    if (!PyUnicode_Check(value.ptr()))
        throw nb::type_error((std::string(function) + "() argument '" + name +
                              "' must be str, not " + Py_TYPE(value.ptr())->tp_name)
                                 .c_str());
    return nb::borrow<nb::str>(value);
}

nb::list parse_words(nb::handle text) {
    nb::str lrc = str_argument(text, "parse_words", "text");
    Utf8View source = utf8_of(lrc);
    // Like parse: the text is immutable and held here, so other threads run meanwhile.
    tunelo::lrc::WordLines parsed =
        tunelo::without_gil([&] { return tunelo::lrc::parse_words(source.text); });

    auto store = std::make_shared<const WordStore>(
        WordStore{source.keep_alive.is_valid() ? source.keep_alive : nb::object(lrc), source.text,
                  source.errors, std::move(parsed.words)});
    nb::handle type = nb::type<WordLine>();
    nb::list result = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(parsed.lines.size())));
    if (!result.is_valid()) throw nb::python_error();
    std::string scratch;
    for (size_t i = 0; i < parsed.lines.size(); ++i) {
        const tunelo::lrc::WordTimedLine& line = parsed.lines[i];
        const std::string_view line_text =
            tunelo::lrc::line_text(line, store->words, source.text, scratch);
        nb::object decoded = nb::steal(PyUnicode_DecodeUTF8(
            line_text.data(), static_cast<Py_ssize_t>(line_text.size()), source.errors));
        if (!decoded.is_valid()) throw nb::python_error();
        nb::object record = nb::inst_alloc(type);
        new (nb::inst_ptr<WordLine>(record))
            WordLine(line.time, std::move(decoded), line.word_count ? store : nullptr,
                     line.first_word, line.word_count);
        nb::inst_mark_ready(record);
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), record.release().ptr());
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
        "Parse LRC text into a list of WordLine sorted by time: the lines of parse (also with "
        "[mm:ss:xx] stamps), each with its text without word stamps (<mm:ss.xx>) and its "
        "words. Text before the first word stamp is a word at the line's time; a malformed "
        "<...> stays text.");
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
        .def_static("current_line_index", &current_line_index, "position"_a, "lines"_a.none(),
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
    tunelo::bind_type_once<WordLine>(m, "WordLine", bind_word_line);
    tunelo::bind_type_once<LRCParser>(m, "LRCParser", bind_lrc_parser);
}
