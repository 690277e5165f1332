// src.lyric_fetcher: the lyrics cache store and LyricsService, which finds a track's synced
// lyrics through the cache and the LRCLIB lookups (core/lyrics/ladder.hpp), each request made by
// the built-in HTTP client and, failing that, by curl, on one background worker per fetch.
#include "core/lrc/offset.hpp"
#include "core/lyrics/ladder.hpp"
#include "core/lyrics/lookups.hpp"
#include "core/lyrics/lrclib_answer.hpp"
#include "core/lyrics/sync_nudges.hpp"
#include "core/lyrics/title_clean.hpp"
#include "core/net/json_doc.hpp"
#include "core/store/cache_table.hpp"
#include "py/convert.hpp"
#include "py/nb_once.hpp"
#include "py/runtime.hpp"
#include "py/service_py.hpp"
#include "py/store_py.hpp"
#include "py/web_fetch_py.hpp"

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nb = nanobind;
using namespace nb::literals;

namespace {

constexpr const char* kBaseUrl = "https://lrclib.net/api";
constexpr const char* kUserAgent = "Tunelo/2.0 (https://github.com/tunelo/tunelo)";
constexpr long kRequestTimeoutSeconds = 8;

// The module whose settings (CACHE_DIR, DB_PATH) the class reads.
tunelo::BoundModule bound_module;

// ---- Python values as the lookups need them (GIL held) ----

// Strict UTF-8 of a str (UnicodeEncodeError for lone surrogates).
std::string utf8_of(nb::handle str) {
    return tunelo::utf8_strict(str);
}

// A query value as urllib's urlencode takes it: a str as UTF-8, bytes as they are, anything
// else as its str().
std::string form_value(nb::handle value) {
    if (PyUnicode_Check(value.ptr())) return utf8_of(value);
    if (PyBytes_Check(value.ptr()))
        return std::string(PyBytes_AS_STRING(value.ptr()),
                           static_cast<size_t>(PyBytes_GET_SIZE(value.ptr())));
    return utf8_of(nb::str(value));
}

// str(int(duration)): the integer part, truncated toward zero, in decimal digits.
std::string duration_text(nb::handle duration) {
    nb::object whole = nb::steal(PyNumber_Long(duration.ptr()));
    if (!whole.is_valid()) throw nb::python_error();
    return utf8_of(nb::str(whole));
}

// ---- the cache table and the settings ----

constexpr tunelo::store::cache::Table kLyricsTable{
    // Laid out over several lines, as the table's schema text keeps it.
    R"(CREATE TABLE IF NOT EXISTS lyrics_cache (
                track_key TEXT PRIMARY KEY,
                lrc_content TEXT,
                fetched_at TIMESTAMP
            ))",
    "SELECT lrc_content FROM lyrics_cache WHERE track_key = ?",
    "INSERT OR REPLACE INTO lyrics_cache (track_key, lrc_content, fetched_at) VALUES (?, ?, ?)", 1,
    tunelo::store::cache::Stamp::LocalTime};

struct LyricsService {
    nb::object ssl_ctx; // `_ssl_ctx`
};

// What the lookups of one fetch read from the instance, when the first one is made.
struct RequestSettings {
    std::optional<std::string> base_url;     // BASE_URL; nullopt: no request can carry it
    std::optional<std::string> agent_latin1; // USER_AGENT as the built-in client sends it
    std::optional<std::string> agent_utf8;   // USER_AGENT as curl's argument
    std::shared_ptr<const tunelo::net::TlsContext> tls; // null when _ssl_ctx is no TLS context
};

RequestSettings read_request_settings(nb::handle service) {
    RequestSettings settings;
    settings.base_url = tunelo::str_setting(service, "BASE_URL", "LyricsService.BASE_URL");
    nb::object agent = service.attr("USER_AGENT");
    if (!PyUnicode_Check(agent.ptr())) tunelo::raise_not_str("LyricsService.USER_AGENT", agent);
    // Python's HTTP client sends header values as Latin-1; one that is not fails that stage.
    if (PyObject* latin1 = PyUnicode_AsLatin1String(agent.ptr())) {
        settings.agent_latin1.emplace(PyBytes_AS_STRING(latin1),
                                      static_cast<size_t>(PyBytes_GET_SIZE(latin1)));
        Py_DECREF(latin1);
    } else {
        PyErr_Clear();
    }
    settings.agent_utf8 = tunelo::utf8_if_encodable(agent);
    settings.tls = tunelo::service_tls<LyricsService>(service);
    return settings;
}

tunelo::net::Request web_request(const RequestSettings& settings, std::string url) {
    return {std::move(url), settings.agent_latin1, settings.agent_utf8, kRequestTimeoutSeconds,
            settings.tls};
}

// ---- what the lookups read of LRCLIB's answers ----

// Answers are read as LRCLIB gives them: any JSON value answers the request, and only its
// "syncedLyrics" members are looked at. An answer of another shape (a "syncedLyrics" that is not
// a string, a search result that is not an object) is a failed lookup, like a failed request:
// the fetch goes on to its next step and its callback comes, so that a broken or hostile server
// cannot end the worker and leave the host waiting. A document simdjson took is read by the
// service's reader (core/lyrics/lrclib_answer.hpp); json.loads' value, for the texts only Python
// reads, by the same rules here.

// The answer of "/get?": an object with at least one member.
tunelo::Reading read_exact(tunelo::net::json::Value data, tunelo::PyText& found) {
    namespace lrclib = tunelo::lyrics::lrclib;
    lrclib::Answer answer = lrclib::read_answer(data);
    if (answer.shape == lrclib::Shape::Record && !answer.records.front().synced_wrong)
        found = tunelo::PyText(std::move(answer.records.front().synced));
    return tunelo::Reading::Answered;
}

// The answer of "/search?": the first element, in the order received, with synced lyrics. An
// element of the wrong shape before it fails the lookup.
tunelo::Reading read_search(tunelo::net::json::Value results, tunelo::PyText& found) {
    namespace lrclib = tunelo::lyrics::lrclib;
    lrclib::Answer answer = lrclib::read_answer(results);
    if (answer.shape != lrclib::Shape::Records) return tunelo::Reading::Answered;
    for (lrclib::Record& record : answer.records) {
        if (record.not_object || record.synced_wrong) break;
        if (!record.synced.empty()) {
            found = tunelo::PyText(std::move(record.synced));
            break;
        }
    }
    return tunelo::Reading::Answered;
}

// The "syncedLyrics" member of a json.loads object: Text when it is present (None, "" and the
// other false values count as absent) and a str.
enum class Synced { Absent, Text, WrongShape };

Synced synced_member(nb::handle object, tunelo::PyText& found) {
    PyObject* value = PyDict_GetItemString(object.ptr(), "syncedLyrics");
    if (!value) return Synced::Absent;
    int present = PyObject_IsTrue(value);
    if (present < 0) throw nb::python_error();
    if (!present) return Synced::Absent;
    if (!PyUnicode_Check(value)) return Synced::WrongShape;
    found = tunelo::PyText::of(value);
    return Synced::Text;
}

bool read_exact_python(nb::handle data, tunelo::PyText& found) {
    if (PyDict_Check(data.ptr()) && PyDict_GET_SIZE(data.ptr()) > 0) synced_member(data, found);
    return true;
}

bool read_search_python(nb::handle results, tunelo::PyText& found) {
    if (!PyList_Check(results.ptr())) return true;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(results.ptr()); ++i) {
        nb::handle item = PyList_GET_ITEM(results.ptr(), i);
        if (!PyDict_Check(item.ptr()) || synced_member(item, found) != Synced::Absent) break;
    }
    return true;
}

// ---- the requests and the lookups ----

// One lookup: the LRC text its answer holds (empty when none, or when no stage answered).
tunelo::PyText lookup(tunelo::GilSteps& gil, const RequestSettings& settings,
                      const tunelo::lyrics::Lookup& step) {
    if (!settings.base_url) return {};
    std::optional<tunelo::PyText> found =
        step.search() ? tunelo::fetch_answer<tunelo::PyText>(gil, web_request(settings, step.url),
                                                             read_search, read_search_python)
                      : tunelo::fetch_answer<tunelo::PyText>(gil, web_request(settings, step.url),
                                                             read_exact, read_exact_python);
    return std::move(found).value_or(tunelo::PyText());
}

// `_make_request`: the decoded JSON value of the first stage whose answer is JSON, or None.
nb::object make_request(tunelo::GilSteps& gil, const RequestSettings& settings,
                        const std::string& url) {
    std::optional<nb::object> value = tunelo::fetch_answer<nb::object>(
        gil, web_request(settings, url),
        [](tunelo::net::json::Value, nb::object&) { return tunelo::Reading::AskPython; },
        [](nb::handle data, nb::object& out) {
            out = nb::borrow(data);
            return true;
        });
    return value ? std::move(*value) : nb::none();
}

nb::object found_or_empty(const tunelo::PyText& found) {
    if (found.empty()) return nb::str("");
    return found.to_python();
}

// ---- the fetch worker ----

// One fetch: the call's arguments, and what the worker reads of them without the GIL.
struct FetchJob {
    tunelo::WorkerRef service, track, artist, album, duration, callback;
    tunelo::WorkerRef parser; // LRCParser of the bare-named lrc_reader
    bool names_read = false;  // track, artist and key below are filled in
    std::string track_utf8, artist_utf8, key;
    std::optional<tunelo::StorePaths> paths; // as they were when the fetch was asked for

    // Drops every Python reference at once, in the worker's last GIL section (GIL held).
    void release() {
        for (tunelo::WorkerRef* ref :
             {&service, &track, &artist, &album, &duration, &callback, &parser})
            ref->reset();
    }
};

void import_parser(FetchJob& job);

// The call's arguments, kept by the worker for its whole run (GIL held).
std::shared_ptr<FetchJob> new_fetch_job(nb::handle service, nb::handle track, nb::handle artist,
                                        nb::handle album, nb::handle duration,
                                        nb::handle callback) {
    auto job = std::make_shared<FetchJob>();
    job->service = tunelo::WorkerRef(service);
    job->track = tunelo::WorkerRef(track);
    job->artist = tunelo::WorkerRef(artist);
    job->album = tunelo::WorkerRef(album);
    job->duration = tunelo::WorkerRef(duration);
    job->callback = tunelo::WorkerRef(callback);
    // The parser's module is imported here, on the caller's thread, never on a worker: a host
    // that forks while a worker of ours is inside an import would leave its child with a
    // half-imported module whose lock no thread there will ever release. A failed import is
    // left to the worker, which reports it as before.
    try {
        import_parser(*job);
    } catch (nb::python_error&) {
    }
    return job;
}

// A str name interned once (GIL held), for the lookups the worker repeats.
PyObject* interned(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (!name) throw nb::python_error();
    return name; // kept for the life of the process
}

// name.lower() as UTF-8. A plain ASCII str is lower-cased here, as str.lower() would do it
// (A-Z only); anything else, a str subclass included, by its own lower().
std::string lower_utf8(nb::handle name) {
    if (PyUnicode_CheckExact(name.ptr()) && PyUnicode_IS_ASCII(name.ptr())) {
        std::string text(static_cast<const char*>(PyUnicode_DATA(name.ptr())),
                         static_cast<size_t>(PyUnicode_GET_LENGTH(name.ptr())));
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }
    static PyObject* const lower = interned("lower");
    nb::object lowered = nb::steal(PyObject_CallMethodNoArgs(name.ptr(), lower));
    if (!lowered.is_valid()) throw nb::python_error();
    return utf8_of(lowered);
}

// The cache key and the names' UTF-8: both names lower-cased as str.lower() does it, nothing
// else normalised. A name that is not a str (or cannot be encoded) raises.
void read_names(FetchJob& job) {
    nb::handle track = job.track.get(), artist = job.artist.get();
    if (!PyUnicode_Check(track.ptr())) tunelo::raise_not_str("track_name", track);
    if (!PyUnicode_Check(artist.ptr())) tunelo::raise_not_str("artist_name", artist);
    std::string lower_track = lower_utf8(track);
    std::string lower_artist = lower_utf8(artist);
    job.track_utf8 = utf8_of(track);
    job.artist_utf8 = utf8_of(artist);
    job.key = lower_track + "|" + lower_artist;
    job.names_read = true;
}

// The package this module was loaded from ("src" for src.lyric_fetcher), "" for none.
std::string own_package() {
    nb::handle module = bound_module.get();
    if (module.is_none()) return "";
    nb::object name = nb::steal(PyObject_GetAttrString(module.ptr(), "__name__"));
    if (!name.is_valid() || !PyUnicode_Check(name.ptr())) {
        PyErr_Clear();
        return "";
    }
    std::string qualified = utf8_of(name);
    size_t dot = qualified.rfind('.');
    return dot == std::string::npos ? "" : qualified.substr(0, dot);
}

// LRCParser of the sibling module lrc_reader: from the package this module was loaded from, so
// that a host with only the package's parent on sys.path gets it, else by its bare name (the
// import statement's own path, sys.modules first).
void import_parser(FetchJob& job) {
    if (job.parser.get().is_valid()) return;
    static PyObject* const bare_name = interned("lrc_reader");
    static PyObject* const class_name = interned("LRCParser");
    nb::object module;
    if (std::string package = own_package(); !package.empty()) {
        module = nb::steal(PyImport_ImportModule((package + ".lrc_reader").c_str()));
        if (!module.is_valid()) {
            if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw nb::python_error();
            PyErr_Clear();
        }
    }
    if (!module.is_valid())
        module =
            nb::steal(PyImport_ImportModuleLevelObject(bare_name, nullptr, nullptr, nullptr, 0));
    if (!module.is_valid()) throw nb::python_error();
    nb::object parser = nb::steal(PyObject_GetAttr(module.ptr(), class_name));
    if (!parser.is_valid()) throw nb::python_error();
    job.parser = tunelo::WorkerRef(parser);
}

// LRCParser.parse(text).
nb::object parse_lrc(nb::handle parser, nb::handle text) {
    static PyObject* const parse = interned("parse");
    nb::object lines = nb::steal(PyObject_CallMethodOneArg(parser.ptr(), parse, text.ptr()));
    if (!lines.is_valid()) throw nb::python_error();
    return lines;
}

nb::object parse_lrc(nb::handle parser, const std::string& lrc_text) {
    return parse_lrc(parser, tunelo::str_from_utf8(lrc_text));
}

// The worker. Its Python steps come in as few GIL sections as the order allows: one for a
// cache hit; for a miss one before the lookups (which read their answers without the GIL), one
// to parse, one to call back. The import of LRCParser is done after the cache read, which
// nothing outside can tell apart from doing it first: a failing import still ends the worker
// before any request and any callback.
void run_fetch(FetchJob& job) {
    tunelo::WorkerGil gil;
    if (!job.names_read) // names the caller could not take as plain strings: errors come here
        gil.with([&] {
            import_parser(job);
            read_names(job);
        });

    std::string cached;
    if (job.paths)
        gil.without([&] {
            cached = tunelo::store::cache::get(kLyricsTable, job.paths->db_path, {job.key});
        });
    if (!cached.empty()) {
        gil.with([&] {
            import_parser(job);
            job.callback.get()(parse_lrc(job.parser.get(), cached));
            job.release();
        });
        return;
    }

    RequestSettings settings;
    tunelo::lyrics::Track track;
    gil.with([&] {
        import_parser(job);
        settings = read_request_settings(job.service.get());
        track = {settings.base_url.value_or(""), job.track_utf8, job.artist_utf8,
                 form_value(job.album.get()), duration_text(job.duration.get())};
    });
    std::vector<tunelo::lyrics::Lookup> lookups;
    gil.without([&] { lookups = tunelo::lyrics::ladder(track, tunelo::lyrics::Policy::Synced); });
    tunelo::PyText raw;
    for (const tunelo::lyrics::Lookup& step : lookups)
        if (!(raw = lookup(gil, settings, step)).empty()) break;

    tunelo::WorkerRef lines;
    std::optional<tunelo::StorePaths> paths;
    gil.with([&] {
        if (raw.empty()) {
            lines = tunelo::WorkerRef(nb::list());
            return;
        }
        lines = tunelo::WorkerRef(parse_lrc(job.parser.get(), raw.to_python()));
        // The paths as they are when the save runs, as a module-level save reads them.
        paths = bound_module.store_paths();
    });
    // Saved before the callback runs, so that a callback consulting the cache finds it. Text
    // SQLite cannot take (lone surrogates) is not stored.
    if (paths && raw.utf8())
        gil.without([&] {
            tunelo::store::cache::save(kLyricsTable, paths->cache_dir, paths->db_path, {job.key},
                                       *raw.utf8());
        });
    gil.with([&] {
        job.callback.get()(lines.get());
        lines.reset();
        raw.release();
        job.release();
    });
}

// What a worker would refuse, refused at the call: the names must be str, the length a real
// number, the callback callable. The album may be anything (its str() is sent; None and "" for
// none).
void check_fetch_arguments(const char* function, nb::handle track_name, nb::handle artist_name,
                           nb::handle duration, nb::handle callback) {
    tunelo::require_str(track_name, function, "track_name");
    tunelo::require_str(artist_name, function, "artist_name");
    tunelo::require_real(duration, function, "duration");
    tunelo::require_callable(callback, function, "callback");
}

void fetch_lyrics(nb::pointer_and_handle<LyricsService> self, nb::handle track_name,
                  nb::handle artist_name, nb::handle album_name, nb::handle duration,
                  nb::handle callback) {
    check_fetch_arguments("fetch_lyrics", track_name, artist_name, duration, callback);
    std::shared_ptr<FetchJob> job =
        new_fetch_job(self.h, track_name, artist_name, album_name, duration, callback);
    // Plain str names are read here, where the GIL is held anyway, so that a cache hit takes it
    // only once on the worker. Anything else (str subclasses, lone surrogates) is left to the
    // worker, which reports its errors.
    if (PyUnicode_CheckExact(track_name.ptr()) && PyUnicode_CheckExact(artist_name.ptr())) {
        try {
            read_names(*job);
        } catch (nb::python_error&) {
            job->names_read = false;
        }
    }
    job->paths = bound_module.store_paths();
    tunelo::spawn_worker([job] {
        try {
            run_fetch(*job);
        } catch (const tunelo::WorkerStop&) {
        }
    });
}

// ---- fetch_lyrics_detailed: the kind of lyrics, their words and offset, remembered misses ----
//
// The lookups themselves are plain C++ (core/lyrics/lookups.hpp) and run without the GIL; the
// worker takes it to read its arguments and settings, and to build the result and call back.

// What fetch_lyrics_detailed hands to its callback.
struct LyricsResult {
    nb::str kind;   // "synced", "plain", "instrumental", "none" or "failed"
    nb::list lines; // the lines of `words` as LyricLine
    nb::list words; // LRCParser.parse_words of the synced text
    nb::str plain_text;
    double offset;  // seconds, from the synced text's [offset:] tag
    nb::str source; // the lookup that found it (core/lyrics/lookups.hpp)
};

// The lists are the caller's to fill with anything, the result itself included.
PyType_Slot* lyrics_result_gc_slots() {
    struct Gc {
        static int traverse(PyObject* self, visitproc visit, void* arg) {
            if (!nb::inst_ready(self)) return 0;
            Py_VISIT(nb::inst_ptr<LyricsResult>(self)->lines.ptr());
            Py_VISIT(nb::inst_ptr<LyricsResult>(self)->words.ptr());
            Py_VISIT(Py_TYPE(self));
            return 0;
        }
        static int clear(PyObject* self) {
            // Empty lists rather than none: a finalizer of the cycle may still read them.
            if (!nb::inst_ready(self)) return 0;
            nb::inst_ptr<LyricsResult>(self)->lines = nb::list();
            nb::inst_ptr<LyricsResult>(self)->words = nb::list();
            return 0;
        }
    };
    static PyType_Slot slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(&Gc::traverse)},
                                  {Py_tp_clear, reinterpret_cast<void*>(&Gc::clear)},
                                  {0, nullptr}};
    return slots;
}

void bind_lyrics_result(nb::module_& m) {
    nb::class_<LyricsResult>(m, "LyricsResult", "What fetch_lyrics_detailed found for a track.",
                             nb::type_slots(lyrics_result_gc_slots()))
        .def_ro("kind", &LyricsResult::kind,
                "\"synced\", \"plain\" (unsynced lyrics only), \"instrumental\", \"none\" (the "
                "service knows no lyrics) or \"failed\" (the service could not be asked).")
        .def_ro("lines", &LyricsResult::lines,
                "The lines of `words` as LyricLine (time, text), pauses (empty text) included.")
        .def_ro("words", &LyricsResult::words,
                "The synced lines with their timed words, as LRCParser.parse_words gives them.")
        .def_ro("plain_text", &LyricsResult::plain_text,
                "The unsynced lyrics of a \"plain\" result, else \"\".")
        .def_ro("offset", &LyricsResult::offset,
                "The synced text's [offset:] in seconds: compare position + offset with the "
                "line times.")
        .def_ro("source", &LyricsResult::source,
                "Which lookup found it: \"cache\" (the cache or a remembered miss), \"exact\", "
                "\"cleaned\", \"no_album\", \"search\"; \"\" when nothing was found.")
        .def("__repr__", [](const LyricsResult& r) {
            return nb::str("LyricsResult(kind={!r}, source={!r}, lines={}, offset={})")
                .format(r.kind, r.source, nb::len(r.lines), r.offset);
        });
}

// A time-to-live setting of the class, in seconds.
double miss_ttl(nb::handle service, const char* name) {
    nb::object value = service.attr(name);
    double seconds = PyFloat_AsDouble(value.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "LyricsService.%s must be a number of seconds, not %.200s",
                     name, Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    return seconds;
}

// The length in seconds; unknown (-1) when it is no number.
double duration_seconds(nb::handle duration) {
    double seconds = PyFloat_AsDouble(duration.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) PyErr_Clear();
    return seconds;
}

// The length as LRCLIB takes it, a decimal number (240.852175; 200 for a whole number), so that
// its window of two seconds either side is measured from the length itself.
std::string decimal_text(double seconds) {
    char* text = PyOS_double_to_string(seconds, 'r', 0, 0, nullptr);
    if (!text) throw nb::python_error();
    std::string decimal(text);
    PyMem_Free(text);
    return decimal;
}

nb::str str_of_utf8(const std::string& text) {
    return tunelo::str_from_utf8(text);
}

// LyricLine(time, text) of each WordLine: one reading of the text for both lists.
nb::list lyric_lines(nb::handle parser, nb::handle words) {
    // From the module the parser came from, however it was found (see import_parser).
    nb::object module = nb::module_::import_(nb::str(parser.attr("__module__")).c_str());
    nb::object line_type = module.attr("LyricLine");
    nb::list lines;
    for (nb::handle word_line : words)
        lines.append(line_type(word_line.attr("time"), word_line.attr("text")));
    return lines;
}

nb::object make_result(nb::handle parser, const tunelo::lyrics::Outcome& outcome) {
    using Kind = tunelo::lyrics::Kind;
    LyricsResult result{nb::str(tunelo::lyrics::kind_name(outcome.kind)),
                        nb::list(),
                        nb::list(),
                        nb::str(""),
                        0.0,
                        nb::str(outcome.source)};
    if (outcome.kind == Kind::Synced) {
        nb::str text = str_of_utf8(outcome.text);
        if (!text.is_valid()) throw nb::python_error();
        result.words = nb::cast<nb::list>(parser.attr("parse_words")(text));
        result.lines = lyric_lines(parser, result.words);
        result.offset = tunelo::lrc::offset_seconds(outcome.text);
    } else if (outcome.kind == Kind::Plain) {
        result.plain_text = str_of_utf8(outcome.text);
        if (!result.plain_text.is_valid()) throw nb::python_error();
    }
    return nb::cast(std::move(result));
}

void run_fetch_detailed(FetchJob& job) {
    tunelo::WorkerGil gil;
    tunelo::lyrics::Track track;
    tunelo::lyrics::MissTtl ttl{};
    RequestSettings settings;
    gil.with([&] {
        import_parser(job);
        if (!job.names_read) read_names(job);
        nb::handle service = job.service.get();
        settings = read_request_settings(service);
        double seconds = duration_seconds(job.duration.get());
        track = {settings.base_url.value_or(""),
                 job.track_utf8,
                 job.artist_utf8,
                 job.album.get().is_none() ? std::string() : form_value(job.album.get()),
                 decimal_text(seconds),
                 seconds,
                 job.key};
        ttl = {miss_ttl(service, "MISS_TTL_NONE"), miss_ttl(service, "MISS_TTL_INSTRUMENTAL"),
               miss_ttl(service, "MISS_TTL_PLAIN")};
    });
    tunelo::lyrics::Outcome outcome;
    gil.without([&] {
        std::optional<tunelo::lyrics::Store> store;
        if (job.paths) {
            const tunelo::StorePaths& paths = *job.paths;
            store = tunelo::lyrics::Store{
                paths.cache_dir, paths.db_path,
                [&](const std::string& key) {
                    return tunelo::store::cache::get(kLyricsTable, paths.db_path, {key});
                },
                [&](const std::string& key, const std::string& lrc) {
                    tunelo::store::cache::save(kLyricsTable, paths.cache_dir, paths.db_path, {key},
                                               lrc);
                }};
        }
        outcome = tunelo::lyrics::find(
            track, store ? &*store : nullptr, ttl, [&](const std::string& url) {
                // A BASE_URL no request can carry: every lookup
                // fails, as in fetch_lyrics.
                if (!settings.base_url) return tunelo::lyrics::lrclib::Reply{};
                return tunelo::lyrics::lrclib::request(web_request(settings, url));
            });
    });
    gil.with([&] {
        job.callback.get()(make_result(job.parser.get(), outcome));
        job.release();
    });
}

void fetch_lyrics_detailed(nb::pointer_and_handle<LyricsService> self, nb::handle track_name,
                           nb::handle artist_name, nb::handle album_name, nb::handle duration,
                           nb::handle callback) {
    check_fetch_arguments("fetch_lyrics_detailed", track_name, artist_name, duration, callback);
    std::shared_ptr<FetchJob> job =
        new_fetch_job(self.h, track_name, artist_name, album_name, duration, callback);
    job->paths = bound_module.store_paths();
    tunelo::spawn_worker([job] {
        try {
            run_fetch_detailed(*job);
        } catch (const tunelo::WorkerStop&) {
        }
    });
}

// ---- sync that sticks: a song's nudge and the device delay (core/lyrics/sync_nudges.hpp) ----

// The song's key in the store, as the lyrics cache builds it.
std::string song_key(nb::handle track_name, nb::handle artist_name) {
    if (!PyUnicode_Check(track_name.ptr())) tunelo::raise_not_str("track_name", track_name);
    if (!PyUnicode_Check(artist_name.ptr())) tunelo::raise_not_str("artist_name", artist_name);
    return lower_utf8(track_name) + "|" + lower_utf8(artist_name);
}

// Seconds given by the host as the milliseconds stored: TypeError for what is not a number,
// ValueError for what is not finite or over the limit.
long milliseconds_argument(nb::handle seconds, const char* name) {
    if (PyUnicode_Check(seconds.ptr()) || PyBytes_Check(seconds.ptr()) ||
        PyBool_Check(seconds.ptr())) {
        PyErr_Format(PyExc_TypeError, "%s must be a number of seconds, not %.200s", name,
                     Py_TYPE(seconds.ptr())->tp_name);
        throw nb::python_error();
    }
    const double value = PyFloat_AsDouble(seconds.ptr());
    if (value == -1.0 && PyErr_Occurred()) throw nb::python_error();
    const std::optional<long> milliseconds = tunelo::lyrics::sync::milliseconds_of(value);
    if (!milliseconds) {
        PyErr_Format(PyExc_ValueError, "%s must be finite and at most %ld s in size, not %R", name,
                     tunelo::lyrics::sync::kLargestMs / 1000, seconds.ptr());
        throw nb::python_error();
    }
    return *milliseconds;
}

double seconds_of_ms(long milliseconds) {
    return static_cast<double>(milliseconds) / 1000.0;
}

// The stored nudge and delay in ms, 0 when the store paths are unusable (GIL held; read
// without it).
long nudge_ms(const std::string& key) {
    std::optional<tunelo::StorePaths> paths = bound_module.store_paths();
    if (!paths) return 0;
    return tunelo::without_gil(
        [&] { return tunelo::lyrics::sync::read_nudge(paths->db_path, key); });
}

long device_delay_ms() {
    std::optional<tunelo::StorePaths> paths = bound_module.store_paths();
    if (!paths) return 0;
    return tunelo::without_gil(
        [&] { return tunelo::lyrics::sync::read_device_delay(paths->db_path); });
}

double sync_nudge(LyricsService&, nb::handle track_name, nb::handle artist_name) {
    return seconds_of_ms(nudge_ms(song_key(track_name, artist_name)));
}

// Makes the store first, so that a data directory or database that cannot be made raises.
void set_sync_nudge(LyricsService&, nb::handle track_name, nb::handle artist_name,
                    nb::handle seconds) {
    const std::string key = song_key(track_name, artist_name);
    const long milliseconds = milliseconds_argument(seconds, "seconds");
    tunelo::init_store(bound_module.get(), tunelo::lyrics::sync::kNudgeTable);
    std::optional<tunelo::StorePaths> paths = bound_module.store_paths();
    if (!paths) return;
    tunelo::without_gil([&] {
        tunelo::lyrics::sync::save_nudge(paths->cache_dir, paths->db_path, key, milliseconds);
    });
}

void clear_sync_nudge(LyricsService&, nb::handle track_name, nb::handle artist_name) {
    const std::string key = song_key(track_name, artist_name);
    std::optional<tunelo::StorePaths> paths = bound_module.store_paths();
    if (!paths) return;
    tunelo::without_gil([&] { tunelo::lyrics::sync::clear_nudge(paths->db_path, key); });
}

double device_delay(LyricsService&) {
    return seconds_of_ms(device_delay_ms());
}

void set_device_delay(LyricsService&, nb::handle seconds) {
    const long milliseconds = milliseconds_argument(seconds, "seconds");
    tunelo::init_store(bound_module.get(), tunelo::lyrics::sync::kDeviceTable);
    std::optional<tunelo::StorePaths> paths = bound_module.store_paths();
    if (!paths) return;
    tunelo::without_gil([&] {
        tunelo::lyrics::sync::save_device_delay(paths->cache_dir, paths->db_path, milliseconds);
    });
}

// The file's offset, the song's nudge and the device delay as one number to add to the
// position, in milliseconds first, so that it is exact to the millisecond.
double total_offset(LyricsService&, nb::handle track_name, nb::handle artist_name,
                    nb::handle file_offset) {
    const std::string key = song_key(track_name, artist_name);
    const long file_ms = milliseconds_argument(file_offset, "file_offset");
    return seconds_of_ms(file_ms + nudge_ms(key) - device_delay_ms());
}

void bind_sync(nb::class_<LyricsService>& cls) {
    cls.def("sync_nudge", &sync_nudge, "track_name"_a.none(), "artist_name"_a.none(),
            "The song's remembered sync nudge in seconds (positive: lyrics sooner), 0.0 "
            "without one.")
        .def("set_sync_nudge", &set_sync_nudge, "track_name"_a.none(), "artist_name"_a.none(),
             "seconds"_a.none(),
             "Remembers the song's sync nudge (seconds, to the millisecond, at most 60 in "
             "size) in the cache database, for every later play of the song.")
        .def("clear_sync_nudge", &clear_sync_nudge, "track_name"_a.none(), "artist_name"_a.none(),
             "Forgets the song's sync nudge.")
        .def("device_delay", &device_delay,
             "How late the audio device plays, in seconds (0.0 unless set): lyrics are shown "
             "that much later for every song.")
        .def("set_device_delay", &set_device_delay, "seconds"_a.none(),
             "Remembers the audio device's delay (seconds, to the millisecond, at most 60 in "
             "size; Bluetooth output lags 0.2 to 0.5 s).")
        .def("total_offset", &total_offset, "track_name"_a.none(), "artist_name"_a.none(),
             "file_offset"_a.none() = 0.0,
             "file_offset + the song's nudge - the device delay, in seconds: the host compares "
             "position + total_offset with the line times.");
}

// ---- title cleaning, for Python ----

// Cleaning for a title holding lone surrogates (PCRE2 takes only well-formed UTF-8): Python's
// re itself, with the same two patterns.
nb::object clean_with_python_re(nb::str name) {
    nb::object re = nb::module_::import_("re");
    nb::object flags = re.attr("IGNORECASE");
    nb::object step1 =
        re.attr("sub")(tunelo::lyrics::kEditionSuffixPattern, "", name, "flags"_a = flags)
            .attr("strip")();
    nb::object step2 =
        re.attr("sub")(tunelo::lyrics::kBracketedNotePattern, "", step1, "flags"_a = flags)
            .attr("strip")();
    return nb::len(step2) > 0 ? step2 : nb::object(name);
}

nb::object clean_track_name(nb::str name) {
    std::optional<std::string> text = tunelo::utf8_if_encodable(name);
    if (!text) return clean_with_python_re(name);
    std::string clean = tunelo::lyrics::clean_track_name(*text);
    if (clean == *text) return name;
    return tunelo::str_from_utf8(clean);
}

// ---- bindings ----

void bind_lyrics_service(nb::module_& m) {
    auto cls = tunelo::bind_caching_service<LyricsService>(
        m, bound_module, kLyricsTable, "LyricsService",
        "Fetches lyrics from the LRCLIB API with multi-stage fallback and SQLite caching.",
        "Builds the TLS context and makes sure the cache database exists.");
    cls.def("fetch_lyrics", &fetch_lyrics, "track_name"_a.none(), "artist_name"_a.none(),
            "album_name"_a.none(), "duration"_a.none(), "callback"_a.none(),
            "Starts one background worker that finds the track's synced lyrics and calls "
            "callback(lines) on it; returns at once.")
        .def("fetch_lyrics_detailed", &fetch_lyrics_detailed, "track_name"_a.none(),
             "artist_name"_a.none(), "album_name"_a.none(), "duration"_a.none(),
             "callback"_a.none(),
             "As fetch_lyrics, but calls callback(result) with a LyricsResult: the kind of "
             "lyrics (synced, plain, instrumental, none, failed), the lines and their words, the "
             "plain text, the offset and the lookup that found them. Misses are remembered "
             "(lyrics_misses) for the MISS_TTL_* seconds.")
        .def(
            "_make_request",
            [](nb::pointer_and_handle<LyricsService> self, nb::str url) {
                tunelo::CallerGil gil;
                RequestSettings settings = read_request_settings(self.h);
                std::optional<std::string> target = tunelo::utf8_if_encodable(url);
                if (!target) return nb::none(); // no stage can send it: a failed request
                return make_request(gil, settings, *target);
            },
            "url"_a, "The decoded JSON answer for url, or None when both request stages fail.")
        .def(
            "_clean_track_name",
            [](LyricsService&, nb::str name) { return clean_track_name(name); }, "name"_a,
            "The title without edition suffixes and bracketed notes.")
        .def(
            "_try_fetch_raw",
            [](nb::pointer_and_handle<LyricsService> self, nb::handle track_name,
               nb::handle artist_name, nb::handle album_name, nb::handle duration) {
                tunelo::CallerGil gil;
                RequestSettings settings = read_request_settings(self.h);
                std::string url = tunelo::lyrics::get_url(
                    settings.base_url.value_or(""), form_value(track_name), form_value(artist_name),
                    form_value(album_name), duration_text(duration));
                return found_or_empty(
                    lookup(gil, settings, {tunelo::lyrics::kFromExact, "", std::move(url)}));
            },
            "track_name"_a.none(), "artist_name"_a.none(), "album_name"_a.none(),
            "duration"_a.none(), "The synced LRC text of the exact lookup, or \"\".")
        .def(
            "_search_raw",
            [](nb::pointer_and_handle<LyricsService> self, nb::handle track_name,
               nb::handle artist_name) {
                tunelo::CallerGil gil;
                RequestSettings settings = read_request_settings(self.h);
                std::string url =
                    tunelo::lyrics::search_url(settings.base_url.value_or(""),
                                               form_value(track_name), form_value(artist_name));
                return found_or_empty(
                    lookup(gil, settings, {tunelo::lyrics::kFromSearch, "", std::move(url)}));
            },
            "track_name"_a.none(), "artist_name"_a.none(),
            "The synced LRC text of the first search result that has one, or \"\".");
    bind_sync(cls);
    cls.attr("BASE_URL") = kBaseUrl;
    cls.attr("USER_AGENT") = kUserAgent;
    // How long a remembered miss spares the service: a track may get lyrics on the service
    // later, an instrumental stays one.
    cls.attr("MISS_TTL_NONE") = 7 * 86400.0;
    cls.attr("MISS_TTL_INSTRUMENTAL") = 30 * 86400.0;
    cls.attr("MISS_TTL_PLAIN") = 7 * 86400.0;
}

} // namespace

NB_MODULE(lyric_fetcher, m) {
    m.doc() = "The lyrics cache store and the lyrics service (LRCLIB lookups with a curl "
              "fallback, on background workers).";
    tunelo::bind_caching_module(m);
    tunelo::bind_store_functions<1>(
        m, kLyricsTable,
        {"_init_sqlite_db",
         "Makes sure the data directory, the database file and the lyrics_cache table exist.",
         "_get_cached_lrc",
         "The cached LRC text for the key, or \"\".",
         "_save_cached_lrc",
         "Stores or replaces the LRC text for the key.",
         {"track_key"},
         "lrc_content"});
    tunelo::bind_type_once<LyricsResult>(m, "LyricsResult", bind_lyrics_result);
    tunelo::bind_type_once<LyricsService>(m, "LyricsService", bind_lyrics_service);
}
