#include "core/http_client.hpp"

#include "core/tls_context.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace tunelo::http {
namespace {

// Plain atomics (no destructor): requests may still run while the process exits.
std::atomic<bool> exiting{false};
std::atomic<int> active_requests{0};

// Runs before OpenSSL's own exit clean-up (registered after it, and exit handlers run in
// reverse): running transfers are told to stop and given a moment to leave OpenSSL, so that
// none is inside a TLS call while the library frees its state.
void stop_requests_at_exit() {
    exiting.store(true);
    for (int waited_ms = 0; active_requests.load() > 0 && waited_ms < 1500; ++waited_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT); // also initialises OpenSSL
        std::atexit(stop_requests_at_exit);
    });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct ActiveRequest {
    ActiveRequest() { active_requests.fetch_add(1); }
    ~ActiveRequest() { active_requests.fetch_sub(1); }
};

// Python's http.client refuses these in a request line.
bool url_acceptable(const std::string& url) {
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    return !url.empty();
}

bool header_value_acceptable(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    size_t bytes = size * count;
    if (body->size() + bytes > kMaxBodyBytes) return 0; // makes curl fail the transfer
    body->append(data, bytes);
    return bytes;
}

// The time-out bounds each wait on the network, as a socket time-out does: the clock restarts
// whenever a connection is ready to send the request and whenever header or body bytes arrive.
// Connecting itself is bounded by CURLOPT_CONNECTTIMEOUT.
struct IdleClock {
    std::chrono::steady_clock::duration limit;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t body_bytes = 0;

    void restart() { last_activity = std::chrono::steady_clock::now(); }
};

int restart_on_request(void* clock, char*, char*, int, int) {
    static_cast<IdleClock*>(clock)->restart();
    return CURL_PREREQFUNC_OK;
}

size_t restart_on_header(char*, size_t size, size_t count, void* clock) {
    static_cast<IdleClock*>(clock)->restart();
    return size * count;
}

// Called at least about once a second: stops the transfer when the process exits or when
// nothing has arrived for the whole time-out.
int check_progress(void* user, curl_off_t, curl_off_t body_now, curl_off_t, curl_off_t) {
    if (exiting.load()) return 1;
    auto* clock = static_cast<IdleClock*>(user);
    if (body_now != clock->body_bytes) {
        clock->body_bytes = body_now;
        clock->restart();
        return 0;
    }
    return std::chrono::steady_clock::now() - clock->last_activity > clock->limit ? 1 : 0;
}

CURLcode install_trust_store(CURL*, void* ssl_ctx, void* user) {
    static_cast<const TlsContext*>(user)->install_trust_store(ssl_ctx);
    return CURLE_OK;
}

} // namespace

std::optional<std::string> get(const std::string& url, Header header, long timeout_seconds,
                               const TlsContext* tls) {
    std::optional<Response> response = get_response(url, header, timeout_seconds, tls);
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    return std::move(response->body);
}

std::optional<Response> get_response(const std::string& url, Header header, long timeout_seconds,
                                     const TlsContext* tls) {
    if (!url_acceptable(url) || !header_value_acceptable(header.value)) return std::nullopt;
    global_init_once();
    if (exiting.load()) return std::nullopt;
    ActiveRequest counted;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::nullopt;
    CURL* h = easy.get();

    // "Name: value"; curl drops a header given with an empty value unless written "Name;".
    std::string line(header.name);
    if (header.value.empty()) {
        line += ';';
    } else {
        line += ": ";
        line += header.value;
    }
    curl_slist* headers = curl_slist_append(nullptr, line.c_str());
    std::unique_ptr<curl_slist, SlistDeleter> header_list(headers);
    // The one added header: curl's own default Accept line is not sent.
    if (!headers || !curl_slist_append(headers, "Accept:")) return std::nullopt;

    std::string body;
    IdleClock idle{std::chrono::seconds(timeout_seconds)};
    const char* protocols = tls ? "http,https" : "http";
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              // Threads must not get SIGALRM from name resolution time-outs.
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK && // as Python's client
              curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout_seconds) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, restart_on_request) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PREREQDATA, &idle) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, restart_on_header) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERDATA, &idle) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                               static_cast<curl_off_t>(kMaxBodyBytes)) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_progress) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFODATA, &idle) == CURLE_OK &&
              // The trust store comes from the TlsContext, loaded once; curl's own CA file is not
              // read again for every request.
              curl_easy_setopt(h, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    if (!ok) return std::nullopt;
    if (tls && tls->verifies()) {
        ok = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, install_trust_store) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, tls) == CURLE_OK;
    } else {
        ok = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
    }
    if (!ok || curl_easy_perform(h) != CURLE_OK) return std::nullopt;

    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return std::nullopt;
    return Response{status, std::move(body)};
}

} // namespace tunelo::http
