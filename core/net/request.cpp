/*
 * Runs one Request's two stages in order: Stages::next counts its calls in made_ and gives the
 * built-in client's reply, then curl's, then nullopt. A stage that fails still returns a
 * StageReply naming its stage, with status 0 and no document, so the caller can go on to the next
 * one.
 */
#include "core/net/request.hpp"

#include "core/net/curl_tool.hpp"
#include "core/net/http_client.hpp"

#include <utility>

namespace tunelo::net {
namespace {

bool successful(long status) {
    return status >= 200 && status <= 299;
}

StageReply built_in(const Request& request) {
    StageReply reply{Stage::BuiltIn};
    // With no agent the stage sends nothing and returns an empty reply.
    if (!request.agent_latin1) return reply;
    std::optional<http::Reply> answer =
        http::get_reply(request.url, {"User-Agent", *request.agent_latin1}, request.timeout_seconds,
                        request.tls.get());
    if (!answer) return reply;
    reply.status = answer->status;
    reply.retry_after = std::move(answer->retry_after);
    // Status and Retry-After are kept for any answer, such as a 429; only a 2xx body is parsed.
    if (successful(answer->status)) reply.document = json::Document::parse(std::move(answer->body));
    return reply;
}

StageReply curl(const Request& request) {
    StageReply reply{Stage::Curl};
    if (!request.agent_utf8) return reply;
    std::optional<std::string> out =
        curl_get(request.url, *request.agent_utf8, static_cast<double>(request.timeout_seconds),
                 request.curl_reports_status ? &reply.status : nullptr);
    // When curl does not report the status, any output it gives is parsed.
    if (out && (!request.curl_reports_status || successful(reply.status)))
        reply.document = json::Document::parse(std::move(*out));
    return reply;
}

} // namespace

std::optional<StageReply> Stages::next() {
    switch (made_++) {
    case 0:
        return built_in(request_);
    case 1:
        return curl(request_);
    default:
        return std::nullopt;
    }
}

} // namespace tunelo::net
