// src.line_translator: TranslationService, which translates single lyric lines on background
// workers through the web endpoint (a direct request, then curl) and keeps every translation in
// its own table of the shared cache database.
#include "core/net/backoff.hpp"
#include "core/net/json_doc.hpp"
#include "core/store/cache_table.hpp"
#include "core/text/form_encode.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/utf8_valid.hpp"
#include "core/translate/answer.hpp"
#include "core/translate/batch.hpp"
#include "py/convert.hpp"
#include "py/nb_once.hpp"
#include "py/runtime.hpp"
#include "py/service_py.hpp"
#include "py/store_py.hpp"
#include "py/web_fetch_py.hpp"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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
constexpr tunelo::store::cache::Table kTranslationTable{
    R"(CREATE TABLE IF NOT EXISTS translation_cache (
                source_text TEXT PRIMARY KEY,
                target_lang TEXT,
                translated_text TEXT
            ))",
    "SELECT translated_text FROM translation_cache WHERE source_text = ? AND target_lang = ?",
    "INSERT OR REPLACE INTO translation_cache (source_text, target_lang, translated_text) "
    "VALUES (?, ?, ?)",
    2, tunelo::store::cache::Stamp::None};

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
    return {tunelo::utf8_surrogatepass(str), false};
}

nb::str decode(std::string_view bytes, bool encodable = true) {
    return encodable ? tunelo::str_from_utf8(bytes) : tunelo::str_from_utf8_surrogatepass(bytes);
}

// "There is a callback": the argument is true (None, or a callable that is false, is none).
bool has_callback(nb::handle callback) {
    int truth = PyObject_IsTrue(callback.ptr());
    if (truth < 0) throw nb::python_error();
    return truth == 1;
}

// ---- the extraction rule ----

// The rule over the parsed document (no GIL; core/translate/answer.hpp) and over json.loads'
// value (for the texts only Python reads), written twice; the two agree.
tunelo::Reading extract_translation(tunelo::net::json::Value data, tunelo::PyText& out) {
    std::optional<std::string> joined = tunelo::translate::read_translation(data);
    if (!joined) return tunelo::Reading::NotAnswered;
    out = tunelo::PyText(std::move(*joined));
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

// The request of a text to the endpoint at `base_url`. No GIL needed.
tunelo::net::Request request_at(const std::string& base_url, const std::string& text,
                                const std::string& target_lang,
                                std::shared_ptr<const tunelo::net::TlsContext> tls) {
    std::string url = base_url + kRequestPath;
    url += tunelo::text::form_encode(
        {{"client", "gtx"}, {"sl", "auto"}, {"tl", target_lang}, {"dt", "t"}, {"q", text}});
    return tunelo::net::Request{std::move(url), kUserAgent, kUserAgent, kTimeLimitSeconds,
                                std::move(tls)};
}

// The request of a line, with the settings read from the instance as the request is made:
// BASE_URL, the request path and the form-encoded query; the instance's `_ssl_ctx`. nullopt
// when BASE_URL holds lone surrogates (no stage can send it). GIL held.
std::optional<tunelo::net::Request> endpoint_request(nb::handle service, const std::string& text,
                                                     const std::string& target_lang) {
    std::optional<std::string> base_url =
        tunelo::str_setting(service, "BASE_URL", "TranslationService.BASE_URL");
    if (!base_url) return std::nullopt;
    return request_at(*base_url, text, target_lang,
                      tunelo::service_tls<TranslationService>(service));
}

// `_fetch_translation_api`'s two stages for a request already made: the direct request, then
// curl. The rule's result stands even when it is empty (curl is then not tried); empty too
// when no stage answered.
tunelo::PyText fetch_translation(tunelo::GilSteps& gil, const tunelo::net::Request& request) {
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
    const std::string_view source = tunelo::text::py_strip(job.text.bytes);
    // A line that SQLite and the query cannot carry has no translation.
    const bool encodable = job.text.encodable && job.target_lang.has_value();
    const std::string source_text(source);

    std::string cached;
    if (encodable && job.paths)
        gil.without([&] {
            cached = tunelo::store::cache::get(kTranslationTable, job.paths->db_path,
                                               {source_text, *job.target_lang});
        });
    if (!cached.empty()) {
        gil.with([&] { call_back(job, decode(source), decode(cached)); });
        return;
    }

    tunelo::PyText translation;
    if (encodable) {
        std::optional<tunelo::net::Request> request;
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
                tunelo::store::cache::save(kTranslationTable, paths->cache_dir, paths->db_path,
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
    tunelo::require_callable(callback, "translate_text", "callback", true);
    LineBytes line = line_bytes(text);
    if (tunelo::text::py_strip(line.bytes).empty()) { // blank: answered at once, on this thread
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
    std::optional<tunelo::net::Request> request = endpoint_request(self.h, *text_utf8, *lang_utf8);
    if (!request) return nb::str("");
    tunelo::CallerGil gil;
    tunelo::PyText translation = fetch_translation(gil, *request);
    if (translation.empty()) return nb::str("");
    return nb::borrow<nb::str>(translation.to_python());
}

// ---- whole songs: translate_lines ----

// One translate_lines call, shared by the workers that serve it.
struct SongJob {
    tunelo::WorkerRef callback;              // empty: there is no callback
    tunelo::WorkerRef lines;                 // the lines as given (a tuple)
    std::vector<std::string> texts;          // each line as UTF-8 (lone surrogates carried)
    std::optional<std::string> target_lang;  // nullopt: holds lone surrogates (nothing is sent)
    std::optional<tunelo::StorePaths> paths; // for the lookups; a save reads them again
    std::optional<std::string> base_url;     // nullopt: holds lone surrogates (nothing is sent)
    std::shared_ptr<const tunelo::net::TlsContext> tls;
    // Set up by the first worker, before any other starts.
    tunelo::translate::Plan plan;
    std::vector<size_t> readers;            // per source: how many lines read it
    std::vector<std::vector<size_t>> packs; // sources the cache did not know, per request
    std::atomic<size_t> next_pack{0};
    std::atomic<size_t> workers_left{1};
    std::atomic<bool> ended{false}; // the callback raised, or the interpreter is exiting
};

// The endpoint as the pack flow uses it: the request's stages, the built-in client's "come back
// later" (HTTP 429, 503) ending them, and waits that end when the interpreter does. Only for a
// job with a target language and a base URL (there are no packs without them).
tunelo::translate::Transport song_transport(tunelo::GilSteps& gil, const SongJob& job) {
    using tunelo::translate::Answer;
    auto fetch = [&gil, &job](const std::string& text) {
        Answer answer;
        auto slow_down = [&answer](const tunelo::net::StageReply& reply) {
            if (!tunelo::net::backoff::asks_to_slow_down(reply.status)) return false;
            answer.outcome = Answer::Outcome::SlowDown;
            answer.retry_after = reply.retry_after;
            return true;
        };
        std::optional<tunelo::PyText> found = tunelo::fetch_answer<tunelo::PyText>(
            gil, request_at(*job.base_url, text, *job.target_lang, job.tls), extract_translation,
            extract_translation_python, slow_down);
        if (!found) return answer;
        answer.outcome = Answer::Outcome::Translated;
        if (const std::string* utf8 = found->utf8()) {
            answer.translation = *utf8;
        } else { // lone surrogates, carried as line bytes are
            gil.with([&] {
                answer.translation = line_bytes(found->to_python()).bytes;
                found->release();
            });
        }
        return answer;
    };
    auto wait = [](std::chrono::milliseconds delay) {
        return tunelo::net::backoff::wait_unless(delay,
                                                 [] { return !tunelo::interpreter_alive(); });
    };
    return {fetch, wait};
}

// Calls back for each line of the answered sources (source index, translation). GIL held.
void call_back_lines(SongJob& job, const std::vector<std::pair<size_t, std::string>>& answered) {
    for (const auto& [source, translation] : answered) {
        nb::str source_str = decode(job.plan.sources[source], false);
        nb::str translation_str = decode(translation, false);
        for (size_t calls = job.readers[source]; calls > 0; --calls) // once per line
            job.callback.get()(source_str, translation_str);
    }
}

// Takes packs until none is left: one request each (more when refused or misaligned), the
// translations stored in one transaction, then called back. The last worker to finish says
// that all are done with callback(None, None).
void serve_packs(const std::shared_ptr<SongJob>& shared_job) {
    SongJob& job = *shared_job;
    tunelo::WorkerGil gil;
    try {
        std::optional<tunelo::translate::Transport> transport; // made for the first pack
        for (size_t p; !job.ended && (p = job.next_pack++) < job.packs.size();) {
            if (!transport) transport = song_transport(gil, job);
            std::vector<std::string> texts;
            for (size_t source : job.packs[p])
                texts.push_back(job.plan.sources[source]);
            std::vector<std::string> translations =
                tunelo::translate::translate_pack(texts, *transport);
            std::vector<tunelo::store::cache::Row> rows; // what SQLite can hold
            for (size_t i = 0; i < texts.size(); ++i)
                if (!translations[i].empty() && tunelo::text::utf8::is_valid(translations[i]))
                    rows.push_back({{texts[i], *job.target_lang}, translations[i]});
            // Stored before the callback runs, so that a callback consulting the cache finds it;
            // the paths as they are when the store runs, as a module-level store reads them.
            std::optional<tunelo::StorePaths> paths;
            if (!rows.empty()) gil.with([&] { paths = bound_module.store_paths(); });
            if (paths)
                gil.without([&] {
                    tunelo::store::cache::save_all(kTranslationTable, paths->cache_dir,
                                                   paths->db_path, rows);
                });
            std::vector<std::pair<size_t, std::string>> answered;
            for (size_t i = 0; i < texts.size(); ++i)
                answered.emplace_back(job.packs[p][i], std::move(translations[i]));
            if (job.callback.get().is_valid()) gil.with([&] { call_back_lines(job, answered); });
        }
    } catch (const tunelo::WorkerStop&) {
        job.ended = true;
    }
    if (job.workers_left.fetch_sub(1) != 1 || job.ended || !job.callback.get().is_valid()) return;
    try {
        gil.with([&] { job.callback.get()(nb::none(), nb::none()); });
    } catch (const tunelo::WorkerStop&) {
    }
}

// The first worker: blank, unsendable and cached lines answered at once, the rest packed into
// requests served by up to kMaxRequestsAtOnce workers, this one among them.
void run_song(const std::shared_ptr<SongJob>& shared_job) {
    namespace batch = tunelo::translate;
    SongJob& job = *shared_job;
    tunelo::WorkerGil gil;
    job.plan = batch::plan_lines(job.texts);
    job.readers.resize(job.plan.sources.size());
    for (size_t line = 0; line < job.texts.size(); ++line)
        if (job.plan.source_of[line] != batch::Plan::kBlank)
            ++job.readers[job.plan.source_of[line]];

    std::vector<std::pair<size_t, std::string>> answered;
    std::vector<size_t> misses;
    gil.without([&] {
        for (size_t source = 0; source < job.plan.sources.size(); ++source) {
            const std::string& text = job.plan.sources[source];
            // A line that SQLite and the query cannot carry has no translation.
            if (!job.target_lang || !job.base_url || !tunelo::text::utf8::is_valid(text)) {
                answered.emplace_back(source, "");
                continue;
            }
            std::string cached =
                job.paths ? tunelo::store::cache::get(kTranslationTable, job.paths->db_path,
                                                      {text, *job.target_lang})
                          : std::string();
            if (cached.empty())
                misses.push_back(source);
            else
                answered.emplace_back(source, std::move(cached));
        }
    });
    if (job.callback.get().is_valid())
        gil.with([&] {
            for (size_t line = 0; line < job.texts.size(); ++line)
                if (job.plan.source_of[line] ==
                    batch::Plan::kBlank) // as given, like translate_text
                    job.callback.get()(nb::handle(PyTuple_GET_ITEM(job.lines.get().ptr(), line)),
                                       nb::str(""));
            call_back_lines(job, answered);
        });

    if (!misses.empty()) {
        std::vector<std::string> miss_texts;
        for (size_t source : misses)
            miss_texts.push_back(job.plan.sources[source]);
        for (std::vector<size_t>& pack : batch::pack_lines(miss_texts, *job.target_lang)) {
            for (size_t& i : pack)
                i = misses[i];
            job.packs.push_back(std::move(pack));
        }
    }
    const size_t workers = std::min(batch::kMaxRequestsAtOnce, job.packs.size());
    for (size_t w = 1; w < workers; ++w) {
        job.workers_left.fetch_add(1);
        try {
            tunelo::spawn_worker([shared_job] { serve_packs(shared_job); });
        } catch (const std::system_error&) { // no thread to be had: fewer requests at once
            job.workers_left.fetch_sub(1);
        }
    }
    serve_packs(shared_job);
}

void translate_lines(nb::pointer_and_handle<TranslationService> self, nb::handle lines,
                     nb::handle target_lang, nb::handle callback) {
    PyObject* given = lines.ptr();
    if (PyUnicode_Check(given) || PyBytes_Check(given) || PyByteArray_Check(given) ||
        !PySequence_Check(given)) {
        PyErr_Format(PyExc_TypeError,
                     "translate_lines() argument 'lines' must be a sequence of str, not %.200s",
                     Py_TYPE(given)->tp_name);
        throw nb::python_error();
    }
    tunelo::require_str(target_lang, "translate_lines", "target_lang");
    tunelo::require_callable(callback, "translate_lines", "callback", true);
    // A snapshot: the caller may change its list while the workers run.
    nb::object items = nb::steal(PySequence_Tuple(given));
    if (!items.is_valid()) throw nb::python_error();
    auto job = std::make_shared<SongJob>();
    const Py_ssize_t count = PyTuple_GET_SIZE(items.ptr());
    job->texts.reserve(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.ptr(), i);
        if (!PyUnicode_Check(item)) {
            PyErr_Format(PyExc_TypeError,
                         "translate_lines() argument 'lines' must hold only str, not %.200s "
                         "(at index %zd)",
                         Py_TYPE(item)->tp_name, i);
            throw nb::python_error();
        }
        job->texts.push_back(line_bytes(item).bytes);
    }
    if (has_callback(callback)) job->callback = tunelo::WorkerRef(callback);
    job->lines = tunelo::WorkerRef(items);
    job->target_lang = tunelo::utf8_if_encodable(target_lang);
    job->paths = bound_module.store_paths();
    job->base_url = tunelo::str_setting(self.h, "BASE_URL", "TranslationService.BASE_URL");
    job->tls = tunelo::service_tls<TranslationService>(self.h);
    tunelo::spawn_worker([job] {
        try {
            run_song(job);
        } catch (const tunelo::WorkerStop&) {
        }
    });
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
             "none.")
        .def("translate_lines", &translate_lines, "lines"_a.none(), "target_lang"_a.none() = "en",
             "callback"_a.none() = nb::none(),
             "Translates a song's lines in few requests on background workers: cached lines "
             "from the cache, the others joined into requests of at most 1,500 encoded "
             "characters. Calls callback(source, translation) once per line (translation \"\" "
             "for none; a blank line as given, with \"\"), in any order, then callback(None, "
             "None) once. Returns None.");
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
