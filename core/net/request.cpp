#include "core/net/request.hpp"

#include "core/net/curl_tool.hpp"
#include "core/net/http_client.hpp"

#include <utility>

namespace tunelo::net {

std::optional<net::json::Document> fetch(const Request& request, Stage stage) {
    std::optional<std::string> text;
    if (stage == Stage::BuiltIn) {
        if (request.agent_latin1)
            text = net::http::get(request.url, {"User-Agent", *request.agent_latin1},
                                  request.timeout_seconds, request.tls.get());
    } else if (request.agent_utf8) {
        text = curl_get(request.url, *request.agent_utf8,
                        static_cast<double>(request.timeout_seconds));
    }
    if (!text) return std::nullopt;
    return net::json::Document::parse(std::move(*text));
}

std::optional<Reply> fetch_reply(const Request& request) {
    if (!request.agent_latin1) return std::nullopt;
    std::optional<net::http::Reply> answer =
        net::http::get_reply(request.url, {"User-Agent", *request.agent_latin1},
                             request.timeout_seconds, request.tls.get());
    if (!answer) return std::nullopt;
    Reply reply;
    reply.status = answer->status;
    reply.retry_after = std::move(answer->retry_after);
    if (answer->status >= 200 && answer->status <= 299)
        reply.document = net::json::Document::parse(std::move(answer->body));
    return reply;
}

} // namespace tunelo::net
