// src.line_translator: TranslationService, which translates single lyric lines on background
// workers through the web endpoint (a direct request, then curl) and keeps every translation in
// its own table of the shared cache database.
#include "core/backoff.hpp"
#include "core/curl_get.hpp"
#include "core/form_encode.hpp"
#include "core/gil_steps.hpp"
#include "core/http_client.hpp"
#include "core/json_py.hpp"
#include "core/nb_once.hpp"
#include "core/py_strip.hpp"
#include "core/py_worker.hpp"
#include "core/service_py.hpp"
#include "core/store_py.hpp"
#include "core/tls_context_py.hpp"
#include "core/translate_batch.hpp"
#include "core/translation_cache.hpp"
#include "core/utf8_valid.hpp"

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

struct TranslationService {
    nb::object ssl_ctx; // `_ssl_ctx`
};

// ---- Python values (GIL held) ----

// Arguments must be str (a subclass will do); checked before anything else happens.
void require_str(nb::handle value, const char* function, const char* name) {
    if (PyUnicode_Check(value.ptr())) return;
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %.200s", function, name,
                 Py_TYPE(value.ptr())->tp_name);
    throw nb::python_error();
}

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

// A JSON value is present unless it is null, false, 0, "", [] or {}: its truth, for the values
// json.loads makes.
bool present(PyObject* value) {
    return PyObject_IsTrue(value) == 1;
}

// The extraction rule: the heads of the segments listed in data[0], joined. nullopt when the
// rule does not apply: data is not an array with a present first element, or the answer has
// another shape (a first element that is not an array, a present segment that is not an
// array, a present segment head that is not a string).
std::optional<nb::str> extract_translation(nb::handle data) {
    if (!PyList_Check(data.ptr()) || PyList_GET_SIZE(data.ptr()) == 0) return std::nullopt;
    PyObject* segments = PyList_GET_ITEM(data.ptr(), 0);
    if (!present(segments) || !PyList_Check(segments)) return std::nullopt;
    nb::list heads;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(segments); ++i) {
        PyObject* segment = PyList_GET_ITEM(segments, i);
        if (!present(segment)) continue;
        if (!PyList_Check(segment)) return std::nullopt;
        PyObject* head = PyList_GET_ITEM(segment, 0); // a present list has a first item
        if (!present(head)) continue;
        if (!PyUnicode_Check(head)) return std::nullopt;
        heads.append(nb::handle(head));
    }
    PyObject* joined = PyUnicode_Join(nb::str("").ptr(), heads.ptr());
    if (!joined) throw nb::python_error();
    return nb::steal<nb::str>(joined);
}

// ---- settings, read when used (GIL held) ----

// The request URL: TranslationService.BASE_URL, the request path and the form-encoded query.
std::string request_url(const std::string& text, const std::string& target_lang) {
    nb::object base_url = nb::type<TranslationService>().attr("BASE_URL");
    if (!PyUnicode_Check(base_url.ptr())) {
        PyErr_Format(PyExc_TypeError, "TranslationService.BASE_URL must be str, not %.200s",
                     Py_TYPE(base_url.ptr())->tp_name);
        throw nb::python_error();
    }
    std::optional<std::string> url = tunelo::utf8_if_encodable(base_url);
    if (!url) {
        PyErr_SetString(PyExc_ValueError, "TranslationService.BASE_URL holds lone surrogates");
        throw nb::python_error();
    }
    *url += kRequestPath;
    *url += tunelo::form_encode(
        {{"client", "gtx"}, {"sl", "auto"}, {"tl", target_lang}, {"dt", "t"}, {"q", text}});
    return std::move(*url);
}

// The TLS context in the service's `_ssl_ctx`; null when it holds something else (then the
// direct request refuses https).
std::shared_ptr<const tunelo::TlsContext> service_tls(nb::handle service) {
    return tunelo::tls_context_of(nb::inst_ptr<TranslationService>(service)->ssl_ctx);
}

// ---- the endpoint request ----

// One stage's answer through the extraction rule, with the GIL: true when the rule applied
// (its result then in `out`); an answer that is not UTF-8 or not JSON does not apply.
bool extract_from(const tunelo::json::Document& document, tunelo::WorkerRef& out) {
    nb::object data = document.to_python();
    if (!data.is_valid()) return false;
    std::optional<nb::str> translation = extract_translation(data);
    if (!translation) return false;
    out = tunelo::WorkerRef(*translation);
    return true;
}

// `_fetch_translation_api` for a text and language already taken as UTF-8: the direct
// request, then curl. The translation (a str), or nothing for "".
tunelo::WorkerRef fetch_translation(tunelo::GilSteps& gil, const tunelo::TlsContext* tls,
                                    const std::string& text, const std::string& target_lang) {
    std::string url;
    gil.with([&] { url = request_url(text, target_lang); });
    tunelo::WorkerRef translation;
    std::optional<tunelo::json::Document> document;
    gil.without([&] {
        std::optional<std::string> body =
            tunelo::http::get(url, {"User-Agent", kUserAgent}, kTimeLimitSeconds, tls);
        if (body) document = tunelo::json::Document::parse(std::move(*body));
    });
    bool applied = false;
    // The rule's result stands even when it is empty: curl is then not tried.
    if (document) gil.with([&] { applied = extract_from(*document, translation); });
    if (applied) return translation;

    document.reset();
    gil.without([&] {
        std::optional<std::string> out = tunelo::curl_get(url, kUserAgent, kTimeLimitSeconds);
        if (out) document = tunelo::json::Document::parse(std::move(*out));
    });
    if (document) gil.with([&] { extract_from(*document, translation); });
    return translation;
}

// ---- the worker ----

// What a worker keeps of its translate_text call. Nothing of the service object itself, so
// that nothing of it is left behind when the process exits mid-request.
struct TranslationJob {
    tunelo::WorkerRef callback;
    LineBytes text;
    std::optional<std::string> target_lang;        // nullopt: holds lone surrogates
    std::optional<tunelo::StorePaths> paths;       // as they were when the request was made
    std::shared_ptr<const tunelo::TlsContext> tls; // of the service's `_ssl_ctx`
};

// Calls callback(source, translation) when there is a callback, and lets go of the callback
// while the GIL is held anyway. GIL held.
void call_back(TranslationJob& job, nb::handle source, nb::handle translation) {
    tunelo::WorkerRef callback = std::move(job.callback);
    if (has_callback(callback.get())) callback.get()(source, translation);
}

void run_translation(TranslationJob& job) {
    tunelo::WorkerGil gil;
    const std::string_view source = tunelo::py_strip(job.text.bytes);
    // A line that SQLite and the query cannot carry has no translation.
    const bool encodable = job.text.encodable && job.target_lang.has_value();
    const std::string source_text(source);

    std::string cached;
    if (encodable && job.paths)
        gil.without([&] {
            cached =
                tunelo::translation_cache::get(job.paths->db_path, source_text, *job.target_lang);
        });
    if (!cached.empty()) {
        gil.with([&] { call_back(job, decode(source), decode(cached)); });
        return;
    }

    tunelo::WorkerRef translation;
    if (encodable)
        translation = fetch_translation(gil, job.tls.get(), source_text, *job.target_lang);

    tunelo::WorkerRef source_str;
    std::optional<std::string> to_store;
    std::optional<tunelo::StorePaths> paths;
    gil.with([&] {
        source_str = tunelo::WorkerRef(decode(source, job.text.encodable));
        nb::handle translated = translation.get();
        // An answer equal to the line itself (exact, case-sensitive) is no translation.
        if (translated.is_valid() && PyUnicode_GET_LENGTH(translated.ptr()) > 0 &&
            PyUnicode_Compare(source_str.get().ptr(), translated.ptr()) != 0) {
            to_store =
                tunelo::utf8_if_encodable(translated); // text SQLite cannot take is not stored
            paths = tunelo::read_store_paths(bound_module.get());
        } else {
            translation.reset();
        }
    });
    // Stored before the callback runs, so that a callback consulting the cache finds it.
    if (to_store && paths)
        gil.without([&] {
            tunelo::translation_cache::save(paths->cache_dir, paths->db_path, source_text,
                                            *job.target_lang, *to_store);
        });
    gil.with([&] {
        tunelo::WorkerRef source_ref = std::move(source_str),
                          translation_ref = std::move(translation);
        nb::handle translated = translation_ref.get();
        call_back(job, source_ref.get(), translated.is_valid() ? translated : nb::str(""));
    });
}

void translate_text(nb::pointer_and_handle<TranslationService> self, nb::handle text,
                    nb::handle target_lang, nb::handle callback) {
    require_str(text, "translate_text", "text");
    require_str(target_lang, "translate_text", "target_lang");
    LineBytes line = line_bytes(text);
    if (tunelo::py_strip(line.bytes).empty()) { // blank: answered at once, on this thread
        if (has_callback(callback)) callback(text, nb::str(""));
        return;
    }
    auto job = std::make_shared<TranslationJob>();
    job->callback = tunelo::WorkerRef(callback);
    job->text = std::move(line);
    job->target_lang = tunelo::utf8_if_encodable(target_lang);
    job->paths = tunelo::read_store_paths(bound_module.get());
    job->tls = service_tls(self.h);
    tunelo::spawn_worker([job] {
        try {
            run_translation(*job);
        } catch (const tunelo::WorkerStop&) {
        }
    });
}

nb::str fetch_translation_api(nb::pointer_and_handle<TranslationService> self, nb::handle text,
                              nb::handle target_lang) {
    require_str(text, "_fetch_translation_api", "text");
    require_str(target_lang, "_fetch_translation_api", "target_lang");
    std::optional<std::string> text_utf8 = tunelo::utf8_if_encodable(text);
    std::optional<std::string> lang_utf8 = tunelo::utf8_if_encodable(target_lang);
    if (!text_utf8 || !lang_utf8) return nb::str("");
    tunelo::CallerGil gil;
    std::shared_ptr<const tunelo::TlsContext> tls = service_tls(self.h);
    tunelo::WorkerRef translation = fetch_translation(gil, tls.get(), *text_utf8, *lang_utf8);
    if (!translation.get().is_valid()) return nb::str("");
    return nb::borrow<nb::str>(translation.get());
}

// ---- whole songs: translate_lines ----

// One translate_lines call, shared by the workers that serve it.
struct SongJob {
    tunelo::WorkerRef callback;             // empty: there is no callback
    tunelo::WorkerRef lines;                // the lines as given (a tuple)
    std::vector<std::string> texts;         // each line as UTF-8 (lone surrogates carried)
    std::optional<std::string> target_lang; // nullopt: holds lone surrogates (nothing is sent)
    std::optional<tunelo::StorePaths> paths;
    std::shared_ptr<const tunelo::TlsContext> tls;
    // Set up by the first worker, before any other starts.
    tunelo::translate_batch::Plan plan;
    std::vector<size_t> readers;            // per source: how many lines read it
    std::vector<std::vector<size_t>> packs; // sources the cache did not know, per request
    std::atomic<size_t> next_pack{0};
    std::atomic<size_t> workers_left{1};
    std::atomic<bool> ended{false}; // the callback raised, or the interpreter is exiting
};

// The extraction rule over one stage's answer, as UTF-8 (lone surrogates carried), or nullopt
// when the rule does not apply. GIL held.
std::optional<std::string> translation_bytes(const tunelo::json::Document& document) {
    nb::object data = document.to_python();
    if (!data.is_valid()) return std::nullopt;
    std::optional<nb::str> translation = extract_translation(data);
    if (!translation) return std::nullopt;
    return line_bytes(*translation).bytes;
}

// The endpoint as the pack flow uses it: the built-in client (telling "come back later" from
// other failures), curl, and waits that end when the interpreter does. Only for a job with a
// target language (there are no packs without one).
tunelo::translate_batch::Transport song_transport(tunelo::GilSteps& gil, const SongJob& job) {
    using tunelo::translate_batch::DirectAnswer;
    const tunelo::TlsContext* tls = job.tls.get();
    const std::string& lang = *job.target_lang;
    auto direct = [&gil, tls, &lang](const std::string& text) {
        std::string url;
        gil.with([&] { url = request_url(text, lang); });
        std::optional<tunelo::http::Reply> reply;
        std::optional<tunelo::json::Document> document;
        gil.without([&] {
            reply =
                tunelo::http::get_reply(url, {"User-Agent", kUserAgent}, kTimeLimitSeconds, tls);
            if (reply && reply->status >= 200 && reply->status <= 299)
                document = tunelo::json::Document::parse(std::move(reply->body));
        });
        DirectAnswer answer;
        if (reply && tunelo::backoff::asks_to_slow_down(reply->status)) {
            answer.outcome = DirectAnswer::Outcome::SlowDown;
            answer.retry_after = std::move(reply->retry_after);
        } else if (document) {
            gil.with([&] {
                if (std::optional<std::string> translation = translation_bytes(*document)) {
                    answer.outcome = DirectAnswer::Outcome::Translated;
                    answer.translation = std::move(*translation);
                }
            });
        }
        return answer;
    };
    auto second_stage = [&gil, &lang](const std::string& text) {
        std::string url;
        gil.with([&] { url = request_url(text, lang); });
        std::optional<tunelo::json::Document> document;
        gil.without([&] {
            std::optional<std::string> out = tunelo::curl_get(url, kUserAgent, kTimeLimitSeconds);
            if (out) document = tunelo::json::Document::parse(std::move(*out));
        });
        std::optional<std::string> translation;
        if (document) gil.with([&] { translation = translation_bytes(*document); });
        return translation;
    };
    auto wait = [](std::chrono::milliseconds delay) {
        return tunelo::backoff::wait_unless(delay, [] { return !tunelo::interpreter_alive(); });
    };
    return {direct, second_stage, wait};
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
        std::optional<tunelo::translate_batch::Transport> transport; // made for the first pack
        for (size_t p; !job.ended && (p = job.next_pack++) < job.packs.size();) {
            if (!transport) transport = song_transport(gil, job);
            std::vector<std::string> texts;
            for (size_t source : job.packs[p])
                texts.push_back(job.plan.sources[source]);
            std::vector<std::string> translations =
                tunelo::translate_batch::translate_pack(texts, *transport);
            std::vector<std::pair<std::string, std::string>> rows; // what SQLite can hold
            std::vector<std::pair<size_t, std::string>> answered;
            for (size_t i = 0; i < texts.size(); ++i) {
                if (!translations[i].empty() && tunelo::utf8::is_valid(translations[i]))
                    rows.emplace_back(texts[i], translations[i]);
                answered.emplace_back(job.packs[p][i], std::move(translations[i]));
            }
            // Stored before the callback runs, so that a callback consulting the cache finds it.
            if (job.paths && !rows.empty())
                gil.without([&] {
                    tunelo::translation_cache::save_all(job.paths->cache_dir, job.paths->db_path,
                                                        *job.target_lang, rows);
                });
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
    namespace batch = tunelo::translate_batch;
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
            if (!job.target_lang || !tunelo::utf8::is_valid(text)) {
                answered.emplace_back(source, "");
                continue;
            }
            std::string cached = job.paths ? tunelo::translation_cache::get(job.paths->db_path,
                                                                            text, *job.target_lang)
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
    require_str(target_lang, "translate_lines", "target_lang");
    if (!callback.is_none() && !PyCallable_Check(callback.ptr())) {
        PyErr_Format(PyExc_TypeError,
                     "translate_lines() argument 'callback' must be callable or None, not %.200s",
                     Py_TYPE(callback.ptr())->tp_name);
        throw nb::python_error();
    }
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
    job->paths = tunelo::read_store_paths(bound_module.get());
    job->tls = service_tls(self.h);
    tunelo::spawn_worker([job] {
        try {
            run_song(job);
        } catch (const tunelo::WorkerStop&) {
        }
    });
}

// ---- the store, for Python ----

void init_trans_db(nb::handle module) {
    std::string cache_dir = tunelo::fs_path_or_raise(module.attr("CACHE_DIR"));
    std::string db_path = tunelo::fs_path_or_raise(module.attr("DB_PATH"));
    tunelo::run_store_operation([&] { tunelo::translation_cache::init_db(cache_dir, db_path); });
}

nb::str get_cached_translation(nb::handle module, nb::handle text, nb::handle target_lang) {
    require_str(text, "_get_cached_translation", "text");
    require_str(target_lang, "_get_cached_translation", "target_lang");
    std::optional<tunelo::StorePaths> paths = tunelo::read_store_paths(module);
    std::optional<std::string> text_utf8 = tunelo::utf8_if_encodable(text);
    std::optional<std::string> lang_utf8 = tunelo::utf8_if_encodable(target_lang);
    std::string cached;
    if (paths && text_utf8 && lang_utf8) {
        cached = tunelo::without_gil(
            [&] { return tunelo::translation_cache::get(paths->db_path, *text_utf8, *lang_utf8); });
    }
    return decode(cached);
}

void save_cached_translation(nb::handle module, nb::handle text, nb::handle target_lang,
                             nb::handle translated) {
    require_str(text, "_save_cached_translation", "text");
    require_str(target_lang, "_save_cached_translation", "target_lang");
    require_str(translated, "_save_cached_translation", "translated");
    std::optional<tunelo::StorePaths> paths = tunelo::read_store_paths(module);
    std::optional<std::string> text_utf8 = tunelo::utf8_if_encodable(text);
    std::optional<std::string> lang_utf8 = tunelo::utf8_if_encodable(target_lang);
    std::optional<std::string> translated_utf8 = tunelo::utf8_if_encodable(translated);
    if (!paths || !text_utf8 || !lang_utf8 || !translated_utf8) return; // as a failed store
    tunelo::without_gil([&] {
        tunelo::translation_cache::save(paths->cache_dir, paths->db_path, *text_utf8, *lang_utf8,
                                        *translated_utf8);
    });
}

// ---- bindings ----

void bind_translation_service(nb::module_& m) {
    bound_module.bind(m);
    nb::class_<TranslationService>(
        m, "TranslationService",
        "Translates lyric lines asynchronously with persistent SQLite caching.",
        nb::type_slots(tunelo::service_gc_slots<TranslationService>()))
        .def(
            "__init__",
            [](TranslationService* self) {
                nb::object ssl_ctx = nb::cast(tunelo::create_tls_context_object());
                init_trans_db(bound_module.get());
                new (self) TranslationService{std::move(ssl_ctx)};
            },
            "Builds the TLS context and makes sure the cache database and its table exist.")
        .def_rw("_ssl_ctx", &TranslationService::ssl_ctx, nb::for_setter(nb::arg("value").none()))
        .def_static("shared", &tunelo::shared_service<TranslationService>,
                    "The single instance, made on the first call.")
        .def("translate_text", &translate_text, "text"_a.none(), "target_lang"_a.none() = "en",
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
    nb::handle cls = nb::type<TranslationService>();
    cls.attr("BASE_URL") = kBaseUrl;
    cls.attr("_instance") = nb::none();
}

} // namespace

NB_MODULE(line_translator, m) {
    m.doc() = "The translation service: lyric lines translated through the web endpoint on "
              "background workers, cached in the table translation_cache.";
    tunelo::watch_interpreter_exit();

    tunelo::set_default_store_paths(m);

    // Module-level operations read this module's CACHE_DIR and DB_PATH when they run.
    PyObject* module = m.ptr();
    m.def(
        "_init_trans_db", [module] { init_trans_db(module); },
        "Makes sure the data directory, the database file and the translation_cache table "
        "exist.");
    m.def(
        "_get_cached_translation",
        [module](nb::handle text, nb::handle target_lang) {
            return get_cached_translation(module, text, target_lang);
        },
        "text"_a.none(), "target_lang"_a.none(),
        "The cached translation of text into target_lang, or \"\".");
    m.def(
        "_save_cached_translation",
        [module](nb::handle text, nb::handle target_lang, nb::handle translated) {
            save_cached_translation(module, text, target_lang, translated);
        },
        "text"_a.none(), "target_lang"_a.none(), "translated"_a.none(),
        "Stores the translation as the single row of text; never fails.");
    m.def(
        "_create_ssl_context", [] { return tunelo::create_tls_context_object(); },
        "The TLS client context: the default trust store with verification, or no "
        "verification when that store holds no CA certificate.");

    tunelo::bind_type_once<tunelo::TlsContextObject>(m, "TlsContext", tunelo::bind_tls_context);
    tunelo::bind_type_once<TranslationService>(m, "TranslationService", bind_translation_service);
}
