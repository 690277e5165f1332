// One LRCLIB request, telling apart the three outcomes that decide whether a miss may be
// remembered: an answer (read once, core/lyrics/lrclib_answer.hpp), a definite "not found", or
// a failure. The request's stages are the services' own (core/net/request.hpp). Plain C++, no
// GIL needed: call it with the GIL released.
#pragma once

#include "core/lyrics/lrclib_answer.hpp"
#include "core/net/request.hpp"

#include <functional>
#include <string>

namespace tunelo::lyrics::lrclib {

struct Reply {
    enum class Status {
        Answer,   // a JSON answer (in `answer`) that is not an error
        NotFound, // the service said so: HTTP 404, whatever the body
        Failed,   // no usable answer from either stage: the network, a time-out, another error
                  // status (5xx, 400, 429, ...), a body that is not JSON
    };
    Status status = Status::Failed;
    Answer answer;
};

// How a request is made; a test gives one of its own.
using Fetch = std::function<Reply(const std::string& url)>;

// Each stage's answer counts by its HTTP status (curl is asked to report it): a 2xx JSON answer
// is taken; a 404 is a definite "not found" (curl is not asked the same again); anything else
// from the built-in client goes to curl, and from curl is a failure.
Reply request(const net::Request& request);

} // namespace tunelo::lyrics::lrclib
