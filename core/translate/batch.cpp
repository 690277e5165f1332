/*
 * Turns a call's lines into few endpoint requests and the answers back into per-line translations.
 * plan_lines reduces the lines to distinct trimmed texts, and pack_lines groups indices so that
 * each query stays within the character and line limits. translate_pack sends one pack's joined
 * text through ask(), which tries again while the endpoint asks to slow down. split_answer maps
 * the answer back onto the lines, and when the line count does not match, each line is asked
 * alone.
 */
#include "core/translate/batch.hpp"

#include "core/text/form_encode.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/utf8.hpp"

#include <unordered_map>
#include <utility>

namespace tunelo::translate {
namespace {

// "\n" form-encoded: what joining costs per line.
constexpr size_t kEncodedSeparatorChars = 3;

// Measures by encoding into a scratch string, so the count is exactly what form_encode adds to the
// query.
size_t encoded_size(std::string_view text) {
    std::string encoded;
    text::form_encode_append(encoded, text);
    return encoded.size();
}

// Where str.splitlines() would split: a line holding one of these could come back as two.
bool holds_line_break(std::string_view line) {
    for (size_t i = 0, len = 0; i < line.size(); i += len) {
        // decode sets len, so i steps over a whole code point, or over one byte of a malformed
        // sequence.
        switch (text::utf8::decode(line, i, len)) {
        case U'\n':
        case U'\r':
        case U'\v':
        case U'\f':
        case U'\x1c':
        case U'\x1d':
        case U'\x1e':
        case U'\x85':
        case U'\u2028':
        case U'\u2029':
            return true;
        default:
            break;
        }
    }
    return false;
}

// How one text fared at the endpoint.
enum class Asked {
    Answered, // the extraction rule applied (its result may be "")
    NoAnswer, // both stages failed
    GaveUp,   // the endpoint kept asking to slow down, or the wait was cut short
};

struct Reply {
    Asked how;
    std::string text;
};

Reply ask(const std::string& text, const Transport& transport, const net::backoff::Policy& policy) {
    // refusals counts this text's slow-down answers and is passed to the policy; the loop ends on
    // an answer or a failure, or when no delay is given or the wait is cut short.
    for (int refusals = 0;;) {
        Answer answer = transport.fetch(text);
        if (answer.outcome == Answer::Outcome::Translated)
            return {Asked::Answered, std::move(answer.translation)};
        if (answer.outcome == Answer::Outcome::Failed) return {Asked::NoAnswer, {}};
        // Asked to slow down: the same request again later.
        std::optional<std::chrono::milliseconds> delay = net::backoff::delay_before_retry(
            policy, ++refusals, answer.retry_after, std::chrono::system_clock::now());
        if (!delay || !transport.wait(*delay)) return {Asked::GaveUp, {}};
    }
}

// An answer equal to its line (exact, case-sensitive) is no translation.
std::string unless_unchanged(std::string translation, const std::string& line) {
    return translation == line ? std::string() : std::move(translation);
}

} // namespace

Plan plan_lines(const std::vector<std::string>& lines) {
    Plan plan;
    plan.source_of.reserve(lines.size());
    std::unordered_map<std::string, size_t> index_of;
    for (const std::string& line : lines) {
        std::string_view trimmed = text::py_strip(line);
        if (trimmed.empty()) {
            plan.source_of.push_back(Plan::kBlank);
            continue;
        }
        // A repeated trimmed text keeps the index it was first given: [" a", "b", "a ", ""] gives
        // sources [a, b] and source_of [0, 1, 0, kBlank].
        auto [it, added] = index_of.try_emplace(std::string(trimmed), plan.sources.size());
        if (added) plan.sources.push_back(it->first);
        plan.source_of.push_back(it->second);
    }
    return plan;
}

std::vector<std::vector<size_t>> pack_lines(const std::vector<std::string>& lines,
                                            std::string_view target_lang, PackLimits limits) {
    // This is the query with an empty text: for tl "de" it is 32 characters, which leaves a budget
    // of 1468 under the default limit.
    const size_t fixed_chars =
        text::form_encode(
            {{"client", "gtx"}, {"sl", "auto"}, {"tl", target_lang}, {"dt", "t"}, {"q", ""}})
            .size();
    // Clamped at zero instead of wrapping around when the limit is smaller than the fixed part.
    const size_t budget =
        limits.max_query_chars > fixed_chars ? limits.max_query_chars - fixed_chars : 0;

    std::vector<std::vector<size_t>> packs;
    std::vector<size_t> pack;
    size_t pack_chars = 0;
    auto close_pack = [&] {
        if (!pack.empty()) packs.push_back(std::move(pack));
        pack.clear();
        pack_chars = 0;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t chars = encoded_size(lines[i]);
        // The open pack is closed first, so the packs keep the lines in their order.
        if (chars > budget || holds_line_break(lines[i])) {
            close_pack();
            packs.push_back({i});
            continue;
        }
        // With a budget of 1468 and a pack at 1460, a 6-character line would need 1460+3+6 = 1469,
        // so it starts a new pack.
        if (!pack.empty() && (pack.size() >= limits.max_lines ||
                              pack_chars + kEncodedSeparatorChars + chars > budget))
            close_pack();
        // The first line of a pack needs no separator.
        pack_chars += (pack.empty() ? 0 : kEncodedSeparatorChars) + chars;
        pack.push_back(i);
    }
    close_pack();
    return packs;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

std::optional<std::vector<std::string>> split_answer(std::string_view answer, size_t count) {
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        // For the last piece end is npos, and substr clamps the length to the rest of the answer.
        const size_t end = answer.find('\n', start);
        pieces.emplace_back(text::py_strip(answer.substr(start, end - start)));
        // Stops as soon as there are too many pieces; a trailing newline counts, so "a\nb\n" for
        // two lines gives nullopt.
        if (pieces.size() > count) return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (pieces.size() != count) return std::nullopt;
    return pieces;
}

std::vector<std::string> translate_pack(const std::vector<std::string>& lines,
                                        const Transport& transport,
                                        const net::backoff::Policy& policy) {
    std::vector<std::string> translations(lines.size());
    if (lines.empty()) return translations;
    Reply reply = ask(join_lines(lines), transport, policy);
    // A failed or given-up request leaves every line of the pack with "".
    if (reply.how != Asked::Answered) return translations;
    if (lines.size() == 1) { // the answer whole, as a request for the line alone gives it
        translations[0] = unless_unchanged(std::move(reply.text), lines[0]);
        return translations;
    }
    if (std::optional<std::vector<std::string>> pieces = split_answer(reply.text, lines.size())) {
        for (size_t i = 0; i < lines.size(); ++i)
            translations[i] = unless_unchanged(std::move((*pieces)[i]), lines[i]);
        return translations;
    }
    // The endpoint merged or split lines: which piece belongs to which line is unknown.
    for (size_t i = 0; i < lines.size(); ++i) {
        Reply one = ask(lines[i], transport, policy);
        // The lines after a given-up one keep "" as well.
        if (one.how == Asked::GaveUp) break; // no more requests to an endpoint refusing them
        if (one.how == Asked::Answered)
            translations[i] = unless_unchanged(std::move(one.text), lines[i]);
    }
    return translations;
}

} // namespace tunelo::translate
