#include "core/lyrics/lrclib_client.hpp"

#include "core/lyrics/lrclib_answer.hpp"
#include "core/net/curl_tool.hpp"
#include "core/net/http_client.hpp"

namespace tunelo::lyrics::lrclib {
namespace {

constexpr long kNotFound = 404;

Reply classify(std::string body) {
    Answer answer = read_answer(body);
    if (answer.shape == Shape::Invalid) return {Reply::Status::Failed, {}};
    if (answer.shape == Shape::Error)
        return {answer.error_code == kNotFound ? Reply::Status::NotFound : Reply::Status::Failed,
                {}};
    return {Reply::Status::Answer, std::move(body)};
}

} // namespace

Reply request(const net::Request& request) {
    if (request.agent_latin1) {
        std::optional<net::http::Reply> response =
            net::http::get_reply(request.url, {"User-Agent", *request.agent_latin1},
                                 request.timeout_seconds, request.tls.get());
        if (response && response->status == kNotFound) return {Reply::Status::NotFound, {}};
        if (response && response->status >= 200 && response->status <= 299) {
            Reply reply = classify(std::move(response->body));
            if (reply.status != Reply::Status::Failed) return reply;
        }
    }
    if (!request.agent_utf8) return {Reply::Status::Failed, {}};
    std::optional<std::string> out = net::curl_get(request.url, *request.agent_utf8,
                                                   static_cast<double>(request.timeout_seconds));
    if (!out) return {Reply::Status::Failed, {}};
    return classify(std::move(*out));
}

} // namespace tunelo::lyrics::lrclib
