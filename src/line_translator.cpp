// src.line_translator: TranslationService, which translates single lyric lines on background
// workers through the web endpoint (a direct request, then curl) and keeps every translation in
// its own table of the shared cache database.
#include "core/cache_table.hpp"
#include "core/form_encode.hpp"
#include "core/json_doc.hpp"
#include "core/py_strip.hpp"
#include "py/nb_once.hpp"
#include "py/runtime.hpp"
#include "py/service_py.hpp"
#include "py/store_py.hpp"
#include "py/web_fetch_py.hpp"

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nb = nanobind;
using namespace nb::literals;

namespace {

constexpr const char* kBaseUrl = "https://translate.googleapis.com";
constexpr const char* kRequestPath = "/translate_a/single?";
constexpr const char* kUserAgent = "Mozilla/5.0";
// Bounds each stage: the direct request's waits on the network, and the whole curl run.
constexpr long kTimeLimitSeconds = 4;

// The module whose settings (CACHE_DIR, DB_PATH) the class reads.
tunelo::BoundModule bound_module;

// The key is the source text alone: a store for another language replaces the row, while the
// lookup matches both columns.
constexpr tunelo::cache::Table kTranslationTable{
    R"(CREATE TABLE IF NOT EXISTS translation_cache (
                source_text TEXT PRIMARY KEY,
                target_lang TEXT,
                translated_text TEXT
            ))",
    "SELECT translated_text FROM translation_cache WHERE source_text = ? AND target_lang = ?",
    "INSERT OR REPLACE INTO translation_cache (source_text, target_lang, translated_text) "
    "VALUES (?, ?, ?)",
    2, tunelo::cache::Stamp::None};

struct TranslationService {
    nb::object ssl_ctx; // `_ssl_ctx`
};

// ---- Python values (GIL held) ----

// A line of text as UTF-8 bytes that can be trimmed without the GIL. Lone surrogates are
// carried with "surrogatepass", so such a line still comes back to the callback unchanged.
struct LineBytes {
    std::string bytes;
    bool encodable = true; // false: holds lone surrogates
};

LineBytes line_bytes(nb::handle str) {
    if (std::optional<std::string> utf8 = tunelo::utf8_if_encodable(str))
        return {std::move(*utf8), true};
    nb::object raw = nb::steal(PyUnicode_AsEncodedString(str.ptr(), "utf-8", "surrogatepass"));
    if (!raw.is_valid()) throw nb::python_error();
    return {
        std::string(PyBytes_AS_STRING(raw.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(raw.ptr()))),
        false};
}

nb::str decode(std::string_view bytes, bool encodable = true) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                          encodable ? nullptr : "surrogatepass");
    if (!text) throw nb::python_error();
    return nb::steal<nb::str>(text);
}

// "There is a callback": the argument is true (None, or a callable that is false, is none).
bool has_callback(nb::handle callback) {
    int truth = PyObject_IsTrue(callback.ptr());
    if (truth < 0) throw nb::python_error();
    return truth == 1;
}

// ---- the extraction rule ----

// The heads of the segments listed in data[0], joined. The rule does not apply (NotAnswered:
// the next stage is asked) when data is not an array with a present first element (present: not
// null, false, 0, "", [] or {}), or when the answer has another shape: a first element that is
// not an array, a present segment that is not an array, a present segment head that is not a
// string. Written twice, over the parsed document (no GIL) and over json.loads' value (for the
// texts only Python reads); the two agree.
tunelo::Reading extract_translation(tunelo::json::Value data, tunelo::PyText& out) {
    using tunelo::json::Kind;
    if (data.kind() != Kind::Array || !data.present()) return tunelo::Reading::NotAnswered;
    tunelo::json::Value segments = data.first_element();
    if (!segments.present() || segments.kind() != Kind::Array) return tunelo::Reading::NotAnswered;
    std::string joined;
    bool applies = segments.each_element([&](tunelo::json::Value segment) {
        if (!segment.present()) return true;
        if (segment.kind() != Kind::Array) return false;
        tunelo::json::Value head = segment.first_element(); // a present array has one
        if (!head.present()) return true;
        if (head.kind() != Kind::String) return false;
        joined += head.as_string();
        return true;
    });
    if (!applies) return tunelo::Reading::NotAnswered;
    out = tunelo::PyText(std::move(joined));
    return tunelo::Reading::Answered;
}

bool extract_translation_python(nb::handle data, tunelo::PyText& out) {
    auto present = [](PyObject* value) { return PyObject_IsTrue(value) == 1; };
    if (!PyList_Check(data.ptr()) || PyList_GET_SIZE(data.ptr()) == 0) return false;
    PyObject* segments = PyList_GET_ITEM(data.ptr(), 0);
    if (!present(segments) || !PyList_Check(segments)) return false;
    nb::list heads;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(segments); ++i) {
        PyObject* segment = PyList_GET_ITEM(segments, i);
        if (!present(segment)) continue;
        if (!PyList_Check(segment)) return false;
        PyObject* head = PyList_GET_ITEM(segment, 0); // a present list has a first item
        if (!present(head)) continue;
        if (!PyUnicode_Check(head)) return false;
        heads.append(nb::handle(head));
    }
    PyObject* joined = PyUnicode_Join(nb::str("").ptr(), heads.ptr());
    if (!joined) throw nb::python_error();
    out = tunelo::PyText::of(nb::steal(joined));
    return true;
}

// ---- the endpoint request ----

// The request of a line, with the settings read from the instance as the request is made:
// BASE_URL, the request path and the form-encoded query; the instance's `_ssl_ctx`. nullopt
// when BASE_URL holds lone surrogates (no stage can send it). GIL held.
std::optional<tunelo::web::Request> endpoint_request(nb::handle service, const std::string& text,
                                                     const std::string& target_lang) {
    std::optional<std::string> url =
        tunelo::str_setting(service, "BASE_URL", "TranslationService.BASE_URL");
    if (!url) return std::nullopt;
    *url += kRequestPath;
    *url += tunelo::form_encode(
        {{"client", "gtx"}, {"sl", "auto"}, {"tl", target_lang}, {"dt", "t"}, {"q", text}});
    return tunelo::web::Request{std::move(*url), kUserAgent, kUserAgent, kTimeLimitSeconds,
                                tunelo::service_tls<TranslationService>(service)};
}

// `_fetch_translation_api`'s two stages for a request already made: the direct request, then
// curl. The rule's result stands even when it is empty (curl is then not tried); empty too
// when no stage answered.
tunelo::PyText fetch_translation(tunelo::GilSteps& gil, const tunelo::web::Request& request) {
    std::optional<tunelo::PyText> translation = tunelo::fetch_answer<tunelo::PyText>(
        gil, request, extract_translation, extract_translation_python);
    return std::move(translation).value_or(tunelo::PyText());
}

// ---- the worker ----

// What a worker keeps of its translate_text call.
struct TranslationJob {
    tunelo::WorkerRef service, callback;
    LineBytes text;
    std::optional<std::string> target_lang;  // nullopt: holds lone surrogates
    std::optional<tunelo::StorePaths> paths; // as they were when the request was made

    // Lets go of the Python objects while the GIL is held anyway.
    void release() {
        service.reset();
        callback.reset();
    }
};

// Calls callback(source, translation) when there is a callback, then lets go of the job's
// objects (also when the callback raised). GIL held.
void call_back(TranslationJob& job, nb::handle source, nb::handle translation) {
    struct Release {
        TranslationJob& job;
        ~Release() { job.release(); }
    } release{job};
    if (has_callback(job.callback.get())) job.callback.get()(source, translation);
}

// The worker: one GIL section for a cache hit; for a miss one to make the request (whose
// answers are read without the GIL), one before the save and one to call back.
void run_translation(TranslationJob& job) {
    tunelo::WorkerGil gil;
    const std::string_view source = tunelo::py_strip(job.text.bytes);
    // A line that SQLite and the query cannot carry has no translation.
    const bool encodable = job.text.encodable && job.target_lang.has_value();
    const std::string source_text(source);

    std::string cached;
    if (encodable && job.paths)
        gil.without([&] {
            cached = tunelo::cache::get(kTranslationTable, job.paths->db_path,
                                        {source_text, *job.target_lang});
        });
    if (!cached.empty()) {
        gil.with([&] { call_back(job, decode(source), decode(cached)); });
        return;
    }

    tunelo::PyText translation;
    if (encodable) {
        std::optional<tunelo::web::Request> request;
        gil.with(
            [&] { request = endpoint_request(job.service.get(), source_text, *job.target_lang); });
        if (request) translation = fetch_translation(gil, *request);
    }
    // An answer equal to the line itself (exact, case-sensitive) is no translation; a str
    // without UTF-8 (lone surrogates) never equals an encodable line.
    const std::string* translated = translation.utf8();
    if (translated && (translated->empty() || *translated == source_text))
        translation = tunelo::PyText();

    if (!translation.empty() && translated) { // text SQLite cannot take is not stored
        std::optional<tunelo::StorePaths> paths;
        // The paths as they are when the store runs, as a module-level store reads them.
        gil.with([&] { paths = bound_module.store_paths(); });
        // Stored before the callback runs, so that a callback consulting the cache finds it.
        if (paths)
            gil.without([&] {
                tunelo::cache::save(kTranslationTable, paths->cache_dir, paths->db_path,
                                    {source_text, *job.target_lang}, *translated);
            });
    }
    gil.with([&] {
        nb::object result = translation.empty() ? nb::str("") : translation.to_python();
        translation.release();
        call_back(job, decode(source, job.text.encodable), result);
    });
}

void translate_text(nb::pointer_and_handle<TranslationService> self, nb::handle text,
                    nb::handle target_lang, nb::handle callback) {
    tunelo::require_str(text, "translate_text", "text");
    tunelo::require_str(target_lang, "translate_text", "target_lang");
    LineBytes line = line_bytes(text);
    if (tunelo::py_strip(line.bytes).empty()) { // blank: answered at once, on this thread
        if (has_callback(callback)) callback(text, nb::str(""));
        return;
    }
    auto job = std::make_shared<TranslationJob>();
    job->service = tunelo::WorkerRef(self.h);
    job->callback = tunelo::WorkerRef(callback);
    job->text = std::move(line);
    job->target_lang = tunelo::utf8_if_encodable(target_lang);
    job->paths = bound_module.store_paths();
    tunelo::spawn_worker([job] {
        try {
            run_translation(*job);
        } catch (const tunelo::WorkerStop&) {
        }
    });
}

nb::str fetch_translation_api(nb::pointer_and_handle<TranslationService> self, nb::handle text,
                              nb::handle target_lang) {
    tunelo::require_str(text, "_fetch_translation_api", "text");
    tunelo::require_str(target_lang, "_fetch_translation_api", "target_lang");
    std::optional<std::string> text_utf8 = tunelo::utf8_if_encodable(text);
    std::optional<std::string> lang_utf8 = tunelo::utf8_if_encodable(target_lang);
    if (!text_utf8 || !lang_utf8) return nb::str("");
    std::optional<tunelo::web::Request> request = endpoint_request(self.h, *text_utf8, *lang_utf8);
    if (!request) return nb::str("");
    tunelo::CallerGil gil;
    tunelo::PyText translation = fetch_translation(gil, *request);
    if (translation.empty()) return nb::str("");
    return nb::borrow<nb::str>(translation.to_python());
}

// ---- bindings ----

void bind_translation_service(nb::module_& m) {
    auto cls = tunelo::bind_caching_service<TranslationService>(
        m, bound_module, kTranslationTable, "TranslationService",
        "Translates lyric lines asynchronously with persistent SQLite caching.",
        "Builds the TLS context and makes sure the cache database and its table exist.");
    cls.def("translate_text", &translate_text, "text"_a.none(), "target_lang"_a.none() = "en",
            "callback"_a.none() = nb::none(),
            "Translates text on a background worker and calls callback(source, translation) "
            "there (translation \"\" for none); a blank text is answered at once. Returns "
            "None.")
        .def("_fetch_translation_api", &fetch_translation_api, "text"_a.none(),
             "target_lang"_a.none(),
             "The endpoint's translation of text: the direct request, then curl; \"\" for "
             "none.");
    cls.attr("BASE_URL") = kBaseUrl;
}

} // namespace

NB_MODULE(line_translator, m) {
    m.doc() = "The translation service: lyric lines translated through the web endpoint on "
              "background workers, cached in the table translation_cache.";
    tunelo::bind_caching_module(m);
    tunelo::bind_store_functions<2>(
        m, kTranslationTable,
        {"_init_trans_db",
         "Makes sure the data directory, the database file and the translation_cache table "
         "exist.",
         "_get_cached_translation",
         "The cached translation of text into target_lang, or \"\".",
         "_save_cached_translation",
         "Stores the translation as the single row of text; never "
         "fails.",
         {"text", "target_lang"},
         "translated"});
    tunelo::bind_type_once<TranslationService>(m, "TranslationService", bind_translation_service);
}
