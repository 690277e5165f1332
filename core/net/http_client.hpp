// The in-process HTTP client of the web lookups (libcurl): one GET with one added header,
// redirects followed, a time-out for connecting and for each wait on the network, an overall
// deadline of kDeadlineFactor time-outs, TLS through a TlsContext. Plain http:// URLs work too.
// Plain C++, no GIL needed: call it with the GIL released; any number of threads may call it at
// once (one easy handle per request).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunelo::net {
class TlsContext;
}

namespace tunelo::net::http {

// A larger body counts as a failed request, so a broken or hostile server cannot exhaust memory.
constexpr size_t kMaxBodyBytes = size_t{16} << 20;

// The whole request, redirects included, must end within this many time-outs.
constexpr long kDeadlineFactor = 4;

struct Header {
    std::string_view name;
    std::string_view value; // bytes as sent (Python's client sends header values as Latin-1)
};

// GETs `url` and returns the body of the final answer when its status is 2xx. Any failure
// gives nullopt: a URL Python's client would refuse (non-ASCII, blanks, control characters), a
// header value holding a line break, name resolution, connection, TLS (with `tls` null, https
// is refused), no progress for `timeout_seconds` while connecting or waiting for data, the
// request still running after kDeadlineFactor * `timeout_seconds`, an HTTP error status, more
// than ten redirects, a body over kMaxBodyBytes, or the process exiting.
std::optional<std::string> get(const std::string& url, Header header, long timeout_seconds,
                               const TlsContext* tls);

// The final answer of a request, whatever its status.
struct Reply {
    long status = 0;
    std::string body;
    std::optional<std::string> retry_after; // its Retry-After header, when it has one
};

// As get(), for a caller that must tell an endpoint's "come back later" (429, 503) from other
// failures: the final answer whatever its status; nullopt only when no answer arrived (or the
// request was refused before sending, or its body went over kMaxBodyBytes).
std::optional<Reply> get_reply(const std::string& url, Header header, long timeout_seconds,
                               const TlsContext* tls);

} // namespace tunelo::net::http
