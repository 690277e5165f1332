// One web request of the caching services, in its two stages: the built-in HTTP client
// (core/net/http_client.hpp), then the `curl` tool (core/net/curl_tool.hpp), each answering with
// the JSON document of what it received. Which stage's answer counts is the service's rule; the
// sequence is written once in py/web_fetch_py.hpp. Plain C++, no GIL needed: call it with the GIL
// released.
#pragma once

#include "core/net/json_doc.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tunelo::net {
class TlsContext;
}

namespace tunelo::net {

struct Request {
    std::string url;
    // The User-Agent header: as the built-in client sends it (Python's client sends header
    // values as Latin-1), and as curl's argument (UTF-8). nullopt: that stage cannot send it and
    // fails.
    std::optional<std::string> agent_latin1;
    std::optional<std::string> agent_utf8;
    long timeout_seconds;                  // for connecting and each wait; the whole run of curl
    std::shared_ptr<const TlsContext> tls; // null: the built-in client refuses https
};

enum class Stage { BuiltIn, Curl };
constexpr Stage kStages[] = {Stage::BuiltIn, Stage::Curl};

// The document of one stage's answer: the body of a 2xx answer, or what curl printed (exit
// status 0, not blank), parsed. nullopt when the stage failed before there was a text.
std::optional<net::json::Document> fetch(const Request& request, Stage stage);

// The built-in client's final answer whatever its status, for a service that must tell an
// endpoint's "come back later" (HTTP 429, 503) from other failures.
struct Reply {
    long status = 0;
    std::optional<std::string> retry_after;      // the answer's Retry-After header, when it has one
    std::optional<net::json::Document> document; // the body, parsed, when the status is 2xx
};

// nullopt when no answer arrived (every failure of the built-in stage but the status).
std::optional<Reply> fetch_reply(const Request& request);

} // namespace tunelo::net
