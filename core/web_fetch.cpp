#include "core/web_fetch.hpp"

#include "core/curl_get.hpp"
#include "core/http_client.hpp"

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
    if (!text) return std::nullopt;
    return json::Document::parse(std::move(*text));
}

} // namespace tunelo::web
