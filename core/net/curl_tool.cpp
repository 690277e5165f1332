/*
 * Runs curl as a child process with its output captured, optionally asking it to append the HTTP
 * status. It then cuts that trailer off and accepts the body only when curl exited 0, the body
 * fits the size limit, both streams are valid UTF-8 and the body is not blank.
 */
#include "core/net/curl_tool.hpp"

#include "core/base/child_process.hpp"
#include "core/net/http_client.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/utf8_valid.hpp"

#include <exception>
#include <vector>

namespace tunelo::net {

namespace {

// The "\n<three digits>" that `-w "\n%{http_code}"` writes after the body, cut off `out`;
// nullopt when it is not there.
std::optional<long> cut_status(std::string& out) {
    // Given "body\n200", this yields status 200 and leaves "body". Output with no newline four
    // bytes from the end, or with a non-digit among the last three bytes, gives nullopt.
    constexpr size_t kTrailer = 4;
    if (out.size() < kTrailer || out[out.size() - kTrailer] != '\n') return std::nullopt;
    long status = 0;
    for (size_t i = out.size() - 3; i < out.size(); ++i) {
        if (out[i] < '0' || out[i] > '9') return std::nullopt;
        status = status * 10 + (out[i] - '0');
    }
    out.resize(out.size() - kTrailer);
    return status;
}

} // namespace

std::optional<std::string> curl_get(const std::string& url, const std::string& user_agent,
                                    double timeout_seconds, long* status) {
    std::vector<std::string> args{"curl", "-s"};
    if (status) args.insert(args.end(), {"-w", "\n%{http_code}"});
    args.insert(args.end(), {"-H", "User-Agent: " + user_agent, url});
    base::ChildResult result;
    try {
        // The capture limit allows four bytes beyond the body limit so that the status trailer
        // fits; the body itself is checked once the trailer is cut off.
        result = base::run_child(args, timeout_seconds, base::ChildOutput::Capture,
                                 net::http::kMaxBodyBytes + 4);
    } catch (const std::exception&) { // not found, time limit, too much output, no resources,
                                      // NUL in an argument
        return std::nullopt;
    }
    if (result.exit_status != 0) return std::nullopt;
    if (status) {
        std::optional<long> code = cut_status(result.out);
        if (!code) return std::nullopt;
        *status = *code;
    }
    if (result.out.size() > net::http::kMaxBodyBytes) return std::nullopt;
    if (!text::utf8::is_valid(result.out) || !text::utf8::is_valid(result.err)) return std::nullopt;
    if (text::py_strip(result.out).empty()) return std::nullopt;
    return std::move(result.out);
}

} // namespace tunelo::net
