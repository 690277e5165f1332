#include "core/net/http_client.hpp"

#include "core/base/fork_fence.hpp"
#include "core/base/library_gate.hpp"
#include "core/net/openssl_use.hpp"
#include "core/net/tls_context.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

namespace tunelo::net::http {
namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); }); // also OpenSSL's init
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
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

// Called at least about once a second: stops the transfer when nothing has arrived for the
// whole time-out.
int check_progress(void* user, curl_off_t, curl_off_t body_now, curl_off_t, curl_off_t) {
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

// curl_easy_perform, but the wait also ends when the process exits (base::library_gate::wake_fd): a
// worker's request then gives up at once rather than at its time-out.
CURLcode perform(CURL* easy) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            break;
        }
        curl_waitfd wake{base::library_gate::wake_fd(), CURL_WAIT_POLLIN, 0};
        unsigned extra = wake.fd >= 0 ? 1 : 0;
        // curl shortens the wait to its own next deadline (connect time-out, progress calls).
        // Between its calls curl and OpenSSL hold no lock: a fork may go ahead while we wait.
        CURLMcode waited;
        {
            base::fork_fence::Outside waiting;
            waited = curl_multi_poll(multi.get(), extra ? &wake : nullptr, extra, 1000, nullptr);
        }
        if (waited != CURLM_OK) break;
        if (wake.revents != 0 || base::library_gate::waits_must_end()) break;
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

} // namespace

std::optional<std::string> get(const std::string& url, Header header, long timeout_seconds,
                               const TlsContext* tls) {
    std::optional<Reply> reply = get_reply(url, header, timeout_seconds, tls);
    if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
    return std::move(reply->body);
}

std::optional<Reply> get_reply(const std::string& url, Header header, long timeout_seconds,
                               const TlsContext* tls) {
    if (!url_acceptable(url) || !header_value_acceptable(header.value)) return std::nullopt;
    OpenSslUse openssl_use; // from the first curl call to the last (declared first, ends last)
    global_init_once();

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
              // A server that drips its answer keeps every wait short: the whole request has a
              // deadline as well.
              curl_easy_setopt(h, CURLOPT_TIMEOUT, kDeadlineFactor * timeout_seconds) == CURLE_OK &&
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
    if (!ok || perform(h) != CURLE_OK) return std::nullopt;

    Reply reply;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status) != CURLE_OK)
        return std::nullopt;
    reply.body = std::move(body);
    curl_header* retry_after = nullptr;
    // Request -1: the final answer's headers, not those of a redirect on the way.
    if (curl_easy_header(h, "Retry-After", 0, CURLH_HEADER, -1, &retry_after) == CURLHE_OK)
        reply.retry_after = retry_after->value;
    return reply;
}

} // namespace tunelo::net::http
