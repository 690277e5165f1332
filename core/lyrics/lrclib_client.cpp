/*
 * Tries a request's stages in turn until one gives a 404 or a valid JSON document, and turns that
 * into a Reply.
 */
#include "core/lyrics/lrclib_client.hpp"

#include <optional>
#include <utility>

namespace tunelo::lyrics::lrclib {
namespace {

constexpr long kNotFound = 404;

} // namespace

Reply request(const net::Request& request) {
    net::Request with_status = request;
    with_status.curl_reports_status = true;
    net::Stages stages(with_status);
    while (std::optional<net::StageReply> reply = stages.next()) {
        // Checked before the body, so a 404 carrying JSON still means not found.
        if (reply->status == kNotFound) return {Reply::Status::NotFound, {}};
        if (reply->document && reply->document->status() == net::json::Status::Valid)
            return {Reply::Status::Answer, read_answer(reply->document->root())};
    }
    // Every stage gave neither a 404 nor valid JSON.
    return {Reply::Status::Failed, {}};
}

} // namespace tunelo::lyrics::lrclib
