// One web request of the services, in its two stages: the built-in HTTP client
// (core/net/http_client.hpp), then the `curl` tool (core/net/curl_tool.hpp). The order and the
// way each stage is made are written here once; which stage's answer settles a request is the
// service's rule. Plain C++, no GIL needed: call it with the GIL released (py/web_fetch_py.hpp
// does, stage by stage, for the services that read answers with Python too).
//
//     for (net::Stages stages(request); std::optional<net::StageReply> reply = stages.next();)
//         if (reply->document && ...) break;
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
    // curl reports the status too (`-w`); its output then counts as the built-in client's body
    // does, for a 2xx status only.
    bool curl_reports_status = false;
};

enum class Stage { BuiltIn, Curl };

// What one stage received.
struct StageReply {
    Stage stage = Stage::BuiltIn;
    // The HTTP status of the final answer; 0 when no answer arrived, and for curl unless
    // Request::curl_reports_status.
    long status = 0;
    std::optional<std::string> retry_after; // the built-in client's Retry-After header
    // The body of a 2xx answer, or what curl printed (exit status 0, not blank) when it does
    // not report the status, parsed. nullopt when the stage got no such text.
    std::optional<json::Document> document;
};

// The stages of one request in their order, the built-in client then curl. Each next() makes
// the next stage's request (blocking) and gives what it received; nullopt once both have run.
// A caller stops as soon as a stage's reply settles its request.
class Stages {
  public:
    explicit Stages(const Request& request) : request_(request) {}
    std::optional<StageReply> next();

  private:
    const Request& request_;
    int made_ = 0;
};

} // namespace tunelo::net
