// The second request stage of the web lookups: the `curl` tool, found on PATH and run without a
// shell as `curl -s -H "User-Agent: <agent>" <url>` (with `-w "\n%{http_code}"` after `-s` when
// the caller asks for the status), within a time limit. Plain C++, no GIL needed: call it with
// the GIL released.
#pragma once

#include <optional>
#include <string>

namespace tunelo::net {

// curl's standard output, when curl ended in time with exit status 0, both its outputs are
// strict UTF-8 (Python reads both as UTF-8 text), the output is not blank (str.strip()) and not
// larger than the HTTP client's body limit. nullopt otherwise, also when curl is missing.
// `user_agent` is the header value as UTF-8 bytes. With `status`, curl also reports the HTTP
// status of the answer, which is stored there (0 when no answer came) and cut off the output.
std::optional<std::string> curl_get(const std::string& url, const std::string& user_agent,
                                    double timeout_seconds, long* status = nullptr);

} // namespace tunelo::net
