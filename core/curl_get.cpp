/*
 * Fetches a URL by running the curl program with the given user agent and a capped output size.
 * The body is returned only when curl exits with 0, stays within the size limit, has valid UTF-8
 * on stdout and stderr, and is not all whitespace by Python's strip rules. Every failure, thrown
 * or reported, becomes nullopt.
 */
#include "core/curl_get.hpp"

#include "core/child_process.hpp"
#include "core/http_client.hpp"
#include "core/py_strip.hpp"
#include "core/utf8_valid.hpp"

#include <exception>

namespace tunelo {

std::optional<std::string> curl_get(const std::string& url, const std::string& user_agent,
                                    double timeout_seconds) {
    ChildResult result;
    try {
        result = run_child({"curl", "-s", "-H", "User-Agent: " + user_agent, url}, timeout_seconds,
                           ChildOutput::Capture, http::kMaxBodyBytes);
    } catch (const std::exception&) { // not found, time limit, too much output, no resources,
                                      // NUL in an argument
        return std::nullopt;
    }
    if (result.exit_status != 0 || result.out.size() > http::kMaxBodyBytes) return std::nullopt;
    if (!utf8::is_valid(result.out) || !utf8::is_valid(result.err)) return std::nullopt;
    if (py_strip(result.out).empty()) return std::nullopt;
    return std::move(result.out);
}

} // namespace tunelo
