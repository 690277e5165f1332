#include "core/net/curl_tool.hpp"

#include "core/base/child_process.hpp"
#include "core/net/http_client.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/utf8_valid.hpp"

#include <exception>

namespace tunelo::net {

std::optional<std::string> curl_get(const std::string& url, const std::string& user_agent,
                                    double timeout_seconds) {
    base::ChildResult result;
    try {
        result =
            base::run_child({"curl", "-s", "-H", "User-Agent: " + user_agent, url}, timeout_seconds,
                            base::ChildOutput::Capture, net::http::kMaxBodyBytes);
    } catch (const std::exception&) { // not found, time limit, too much output, no resources,
                                      // NUL in an argument
        return std::nullopt;
    }
    if (result.exit_status != 0 || result.out.size() > net::http::kMaxBodyBytes)
        return std::nullopt;
    if (!text::utf8::is_valid(result.out) || !text::utf8::is_valid(result.err)) return std::nullopt;
    if (text::py_strip(result.out).empty()) return std::nullopt;
    return std::move(result.out);
}

} // namespace tunelo::net
