#include "core/lyrics/lrclib_client.hpp"

#include <optional>
#include <utility>

namespace tunelo::lyrics::lrclib {
namespace {

constexpr long kNotFound = 404;

} // namespace

Reply request(const net::Request& request) {
    net::Stages stages(request);
    while (std::optional<net::StageReply> reply = stages.next()) {
        if (reply->stage == net::Stage::BuiltIn && reply->status == kNotFound)
            return {Reply::Status::NotFound, {}};
        if (!reply->document || reply->document->status() != net::json::Status::Valid) continue;
        Answer answer = read_answer(reply->document->root());
        if (answer.shape != Shape::Error) return {Reply::Status::Answer, std::move(answer)};
        if (answer.error_code == kNotFound) return {Reply::Status::NotFound, {}};
    }
    return {Reply::Status::Failed, {}};
}

} // namespace tunelo::lyrics::lrclib
