// Whole songs in few requests to a rate-limited translation endpoint: the lines of a call
// reduced to the distinct ones, packed into requests the endpoint takes (lines joined with
// "\n" as one text), each answer split back into lines, and the request flow of one pack:
// refused tries backed off, an answer whose
// line count does not match asked again line by line. Plain C++, no GIL needed: the caller
// supplies the requests themselves (Transport).
#pragma once

#include "core/net/backoff.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelo::translate {

// The endpoint's limits on one request, kept well inside what it takes: the whole encoded
// query text, and the lines of one text (more lines, more ways for an answer to lose one).
constexpr size_t kMaxQueryChars = 1500;
constexpr size_t kMaxLinesPerRequest = 50;
// Requests of one call in flight at once.
constexpr size_t kMaxRequestsAtOnce = 3;

// What a call's lines (UTF-8 bytes) come down to: the distinct trimmed lines that are not
// blank, in the order first seen, and for each line the index of its trimmed text among them
// (kBlank for a blank line, which is answered without a request).
struct Plan {
    static constexpr size_t kBlank = static_cast<size_t>(-1);
    std::vector<std::string> sources;
    std::vector<size_t> source_of;
};
Plan plan_lines(const std::vector<std::string>& lines);

struct PackLimits {
    size_t max_query_chars = kMaxQueryChars;
    size_t max_lines = kMaxLinesPerRequest;
};

// Groups the lines, in order, into requests: each group's query (the five pairs, its lines
// joined with "\n" as the text) within max_query_chars, and at most max_lines lines. A line
// too long for any request, or holding a line break of its own (its answer could not be told
// from two lines), goes in a group of its own. Each group lists indices into `lines`.
std::vector<std::vector<size_t>> pack_lines(const std::vector<std::string>& lines,
                                            std::string_view target_lang, PackLimits limits = {});

// The lines as the text of one request: joined with "\n".
std::string join_lines(const std::vector<std::string>& lines);

// An answer to `count` joined lines split back at "\n", each piece trimmed of the white space
// the joining may leave around it; nullopt when the answer does not have `count` lines.
std::optional<std::vector<std::string>> split_answer(std::string_view answer, size_t count);

// One request for a text, both its stages (core/net/request.hpp), as the pack's flow needs to
// know it.
struct Answer {
    enum class Outcome {
        Translated, // a stage's answer the extraction rule applied to: `translation`
        SlowDown,   // the built-in client got HTTP 429 or 503: try again later; curl was not
                    // asked, as it would only be refused as well and count against us
        Failed,     // no stage gave an answer the rule applied to
    };
    Outcome outcome = Outcome::Failed;
    std::string translation;
    std::optional<std::string> retry_after; // SlowDown: the answer's Retry-After, if any
};

struct Transport {
    // The request for a text.
    std::function<Answer(const std::string& text)> fetch;
    // Waits between tries; false when the wait was cut short (nothing more is sent then).
    std::function<bool(std::chrono::milliseconds)> wait;
};

// The translation of each line of one pack, in order ("" for none): one request for the joined
// lines, backed off and tried again while the endpoint asks to slow down (a request given up
// then leaves its lines without a translation). An answer that does not split into the pack's lines
// is asked again line by line, until the endpoint gives up on one. A translation equal to its line
// is none.
std::vector<std::string> translate_pack(const std::vector<std::string>& lines,
                                        const Transport& transport,
                                        const net::backoff::Policy& policy = {});

} // namespace tunelo::translate
