/*
 * Fetches a URL and parses the body as JSON. fetch picks the built-in client or curl by stage,
 * each needing its own form of agent; fetch_reply uses only the built-in client and also keeps the
 * status and retry hint.
 */
#include "core/web_fetch.hpp"

#include "core/curl_get.hpp"
#include "core/http_client.hpp"

#include <utility>

namespace tunelo::web {

std::optional<json::Document> fetch(const Request& request, Stage stage) {
    std::optional<std::string> text;
    if (stage == Stage::BuiltIn) {
        if (request.agent_latin1)
            text = http::get(request.url, {"User-Agent", *request.agent_latin1},
                             request.timeout_seconds, request.tls.get());
    } else if (request.agent_utf8) {
        text = curl_get(request.url, *request.agent_utf8,
                        static_cast<double>(request.timeout_seconds));
    }
    // No agent for the chosen path, or a failed request, gives nullopt rather than an empty
    // document.
    if (!text) return std::nullopt;
    return json::Document::parse(std::move(*text));
}

std::optional<Reply> fetch_reply(const Request& request) {
    if (!request.agent_latin1) return std::nullopt;
    std::optional<http::Reply> answer =
        http::get_reply(request.url, {"User-Agent", *request.agent_latin1}, request.timeout_seconds,
                        request.tls.get());
    if (!answer) return std::nullopt;
    Reply reply;
    reply.status = answer->status;
    reply.retry_after = std::move(answer->retry_after);
    // A non-2xx reply still returns its status and retry hint, with no body parsed.
    if (answer->status >= 200 && answer->status <= 299)
        reply.document = json::Document::parse(std::move(answer->body));
    return reply;
}

} // namespace tunelo::web
