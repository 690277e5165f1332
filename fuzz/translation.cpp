// The translation endpoint's answers: the extraction rule over the parsed document
// (core/translate/answer), the split of a joined answer back into lines, and the planning and
// packing of a song's lines that decides what each answer must split into
// (core/translate/batch). The input is one answer body; its lines are also taken as a song.
#include "check.hpp"

#include "core/net/json_doc.hpp"
#include "core/text/form_encode.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/utf8_valid.hpp"
#include "core/translate/answer.hpp"
#include "core/translate/batch.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tunelo::fuzz::check;
namespace translate = tunelo::translate;

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// An answer splits into exactly as many lines as it has, each trimmed; never into another count.
void check_split(std::string_view answer, bool utf8) {
    const std::vector<std::string> lines = lines_of(answer);
    const std::optional<std::vector<std::string>> pieces =
        translate::split_answer(answer, lines.size());
    check(pieces.has_value(), "an answer splits into its own line count");
    check(!translate::split_answer(answer, lines.size() + 1), "no more lines than written");
    check(lines.size() == 1 || !translate::split_answer(answer, lines.size() - 1),
          "no fewer lines than written");
    check(!translate::split_answer(answer, 0), "never no lines");
    if (!utf8) return;
    for (size_t i = 0; i < lines.size(); ++i)
        check((*pieces)[i] == tunelo::text::py_strip(lines[i]), "each piece is its line trimmed");
}

size_t query_size(const std::string& text) {
    return tunelo::text::form_encode(
               {{"client", "gtx"}, {"sl", "auto"}, {"tl", "en"}, {"dt", "t"}, {"q", text}})
        .size();
}

// The plan keeps each distinct trimmed line once; the packs hold every source once, in order,
// within the request limits, and their joined text splits back into their lines.
void check_plan_and_packs(const std::vector<std::string>& lines) {
    const translate::Plan plan = translate::plan_lines(lines);
    check(plan.source_of.size() == lines.size(), "one plan entry per line");
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view trimmed = tunelo::text::py_strip(lines[i]);
        if (plan.source_of[i] == translate::Plan::kBlank) {
            check(trimmed.empty(), "only blank lines are blank");
        } else {
            check(plan.source_of[i] < plan.sources.size() &&
                      plan.sources[plan.source_of[i]] == trimmed,
                  "a line's source is its trimmed text");
        }
    }
    const std::vector<std::vector<size_t>> packs = translate::pack_lines(plan.sources, "en");
    size_t next = 0;
    for (const std::vector<size_t>& pack : packs) {
        check(!pack.empty() && pack.size() <= translate::kMaxLinesPerRequest, "packs are sized");
        std::vector<std::string> texts;
        for (size_t index : pack) {
            check(index == next++, "every source once, in order");
            texts.push_back(plan.sources[index]);
        }
        const std::string joined = translate::join_lines(texts);
        if (pack.size() > 1) {
            check(query_size(joined) <= translate::kMaxQueryChars, "a shared request fits");
            check(translate::split_answer(joined, texts.size()) == texts,
                  "joined lines split back into themselves");
        }
    }
    check(next == plan.sources.size(), "every source is packed");
}

// One pack asked of an endpoint that answers `answer` to everything.
void check_pack_flow(const std::vector<std::string>& lines, const std::string& answer) {
    translate::Transport transport;
    size_t requests = 0;
    transport.fetch = [&](const std::string&) {
        ++requests;
        translate::Answer reply;
        reply.outcome = translate::Answer::Outcome::Translated;
        reply.translation = answer;
        return reply;
    };
    transport.wait = [](std::chrono::milliseconds) { return false; };
    const std::vector<std::string> out = translate::translate_pack(lines, transport);
    check(out.size() == lines.size(), "one translation per line");
    check(requests <= lines.size() + 1, "at most one request per line after the pack's own");
    for (size_t i = 0; i < lines.size(); ++i)
        check(out[i].empty() || out[i] != lines[i], "a translation equal to its line is none");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body = tunelo::fuzz::text_of(data, size);
    const bool utf8 = tunelo::text::utf8::is_valid(body);

    const tunelo::net::json::Document document =
        tunelo::net::json::Document::parse(std::string(body));
    std::optional<std::string> translation;
    if (document.status() == tunelo::net::json::Status::Valid)
        translation = translate::read_translation(document.root());
    if (translation) {
        check(tunelo::text::utf8::is_valid(*translation), "a translation is UTF-8");
        check(translation->size() <= body.size(), "a translation is read from the answer");
        check_split(*translation, true);
    }
    check_split(body, utf8);

    std::vector<std::string> lines = lines_of(body);
    if (lines.size() > 200) lines.resize(200); // a song, not a book: keeps each run quick
    if (utf8) check_plan_and_packs(lines);
    std::vector<std::string> pack(lines.begin(), lines.begin() + std::min<size_t>(lines.size(), 8));
    check_pack_flow(pack, translation.value_or(std::string(body)));
    return 0;
}
