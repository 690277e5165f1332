// Whole songs in few requests: the distinct lines of a call, packing by encoded query length and
// line count, answers split back into lines, and one pack's request flow against a scripted
// endpoint (refusals backed off, misaligned answers asked line by line).
#include "core/translate/batch.hpp"

#include "core/text/form_encode.hpp"

#include <doctest/doctest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace batch = tunelo::translate;
using Outcome = batch::Answer::Outcome;
using Strings = std::vector<std::string>;

namespace {

// Rebuilds the form-encoded query that a pack's request carries, with its fields in this order, so
// that a test can measure its length against kMaxQueryChars. `pack` holds indices into `lines`,
// and they are joined in the order given.
std::string query_of(const Strings& lines, const std::vector<size_t>& pack,
                     const std::string& lang) {
    Strings packed;
    for (size_t i : pack)
        packed.push_back(lines[i]);
    return tunelo::text::form_encode({{"client", "gtx"},
                                      {"sl", "auto"},
                                      {"tl", lang},
                                      {"dt", "t"},
                                      {"q", batch::join_lines(packed)}});
}

// An endpoint that answers from a script, then by translating each line ("x" -> "<x>"), and
// records what was asked of it.
struct ScriptedEndpoint {
    std::deque<batch::Answer> script; // answered first, in order
    // Each wait callback returns this value. Setting it to false makes a wait end early, and
    // translate_pack is then expected to send nothing more.
    bool waits_complete = true;
    // Every text sent, in order, and every requested delay in milliseconds. Tests compare these
    // with the expected request flow.
    Strings texts;
    std::vector<long long> waits_ms;

    // Wraps each line-feed-separated line in angle brackets: "a\nb" becomes "<a>\n<b>". An empty
    // text, or a trailing line feed, yields a final "<>".
    static std::string translated(const std::string& text) {
        std::string out;
        size_t start = 0;
        // Each pass copies one line and moves start past its line feed. The text after the last
        // line feed is added on the return line.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out += "<" + text.substr(start, end - start) + ">\n";
        return out + "<" + text.substr(start) + ">";
    }

    // Both callbacks capture `this`, so the endpoint must outlive the Transport it returns. The
    // first callback sends a text and the second waits.
    batch::Transport transport() {
        return {[this](const std::string& text) {
                    texts.push_back(text);
                    // Once the script is used up, every request is answered Translated, with no
                    // Retry-After.
                    if (script.empty())
                        return batch::Answer{Outcome::Translated, translated(text), {}};
                    batch::Answer answer = script.front();
                    script.pop_front();
                    return answer;
                },
                [this](std::chrono::milliseconds delay) {
                    waits_ms.push_back(delay.count());
                    return waits_complete;
                }};
    }
};

// A refusal with no Retry-After, so the pack's own backoff applies: 750, 1500, then 3000 ms in the
// tests below.
const batch::Answer kTooMany{Outcome::SlowDown, "", std::nullopt};
const batch::Answer kFailed{Outcome::Failed, "", std::nullopt};

// The Retry-After value is given as text in seconds. "2" leads to a 2000 ms wait below.
batch::Answer too_many_retry_after(const char* value) {
    return {Outcome::SlowDown, "", std::string(value)};
}

} // namespace

// Lines that trim to nothing map to kBlank. The others map to the index of their first trimmed
// form, so "\xE3\x80\x80Hola\n" loses its U+3000 and line feed and shares index 0 with "  Hola ".
TEST_CASE("a call's lines come down to their distinct trimmed texts") {
    const Strings lines = {"  Hola ", "", "adiós", " \t", "Hola", "\xE3\x80\x80Hola\n", "hola"};
    batch::Plan plan = batch::plan_lines(lines);
    CHECK(plan.sources == Strings{"Hola", "adiós", "hola"}); // letter case is kept apart
    const size_t blank = batch::Plan::kBlank;
    CHECK(plan.source_of == std::vector<size_t>{0, blank, 1, blank, 0, 0, 2});
}

TEST_CASE("packing by the whole query's encoded length and by line count") {
    SUBCASE("short lines: the line count bounds a request") {
        // The counts expected below are 2 × kMaxLinesPerRequest + 20 = 120, which means the line
        // limit is 50.
        Strings lines(120, "la");
        auto packs = batch::pack_lines(lines, "en");
        REQUIRE(packs.size() == 3);
        CHECK(packs[0].size() == batch::kMaxLinesPerRequest);
        CHECK(packs[1].size() == batch::kMaxLinesPerRequest);
        CHECK(packs[2].size() == 20);
    }
    SUBCASE("long lines: the encoded length bounds a request, filled as far as it goes") {
        Strings lines;
        for (int i = 0; i < 40; ++i) // about 75 encoded characters each: 6 per "é"
            lines.push_back("canción número " + std::to_string(i) + " — él está aquí, és");
        auto packs = batch::pack_lines(lines, "de");
        REQUIRE(packs.size() > 1);
        size_t next = 0;
        for (size_t p = 0; p < packs.size(); ++p) {
            CAPTURE(p);
            for (size_t i : packs[p])
                CHECK(i == next++); // in order, each line once
            CHECK(query_of(lines, packs[p], "de").size() <= batch::kMaxQueryChars);
            // The packer fills greedily: adding the next pack's first line to this pack must push
            // the query over the limit.
            if (p + 1 < packs.size()) { // the next line would not have fitted
                std::vector<size_t> more = packs[p];
                more.push_back(packs[p + 1].front());
                CHECK(query_of(lines, more, "de").size() > batch::kMaxQueryChars);
            }
        }
        CHECK(next == lines.size());
    }
    SUBCASE("a line too long for any request, or with a line break of its own, goes alone") {
        const Strings lines = {"a",
                               "b",
                               std::string(1600, 'x'),
                               "c",
                               "one\ntwo",
                               "d",
                               "e\xE2\x80\xA8"
                               "f",
                               "g"}; // U+2028 splits lines too
        auto packs = batch::pack_lines(lines, "en");
        CHECK(packs == std::vector<std::vector<size_t>>{{0, 1}, {2}, {3}, {4}, {5}, {6}, {7}});
    }
    SUBCASE("the language is part of the query") {
        // Two 700-character lines fit in one query under "en". A 100-character language code
        // pushes the same pair past the limit.
        const Strings lines(2, std::string(700, 'a'));
        CHECK(batch::pack_lines(lines, "en").size() == 1);
        CHECK(batch::pack_lines(lines, std::string(100, 'l')).size() == 2);
    }
    SUBCASE("limits of one's own") {
        const Strings lines = {"aa", "bb", "cc"};
        // The second limit caps each pack at two lines, so the third line starts a new pack.
        batch::PackLimits limits{1500, 2};
        CHECK(batch::pack_lines(lines, "en", limits) ==
              std::vector<std::vector<size_t>>{{0, 1}, {2}});
        // No lines give no packs.
        CHECK(batch::pack_lines({}, "en").empty());
    }
}

TEST_CASE("an answer split back into its lines, or found not to fit") {
    struct Case {
        const char* answer;
        size_t count;
        std::optional<Strings> expected;
    };
    // Each line is trimmed, and an empty line keeps its place. A count that does not match,
    // including one caused by a trailing line feed, gives nullopt. An empty answer for one line is
    // one empty line.
    const Case cases[] = {
        {"A\nB", 2, Strings{"A", "B"}}, {"A \n B\n\tC ", 3, Strings{"A", "B", "C"}},
        {"\nB", 2, Strings{"", "B"}}, // a line without translation keeps its place
        {"A\nB\nC", 2, std::nullopt},   {"A B", 2, std::nullopt},
        {"A\nB\n", 2, std::nullopt},    {"", 1, Strings{""}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.answer);
        CHECK(batch::split_answer(c.answer, c.count) == c.expected);
    }
}

TEST_CASE("one request for a pack, its answer line for line") {
    ScriptedEndpoint endpoint;
    // The three lines go out as one request, joined by line feeds.
    CHECK(batch::translate_pack({"uno", "dos", "tres"}, endpoint.transport()) ==
          Strings{"<uno>", "<dos>", "<tres>"});
    CHECK(endpoint.texts == Strings{"uno\ndos\ntres"});

    // An answer equal to its line is none; a single line's answer is taken whole.
    endpoint.script = {{Outcome::Translated, "Hello\nadiós", {}},
                       {Outcome::Translated, " whole\nanswer ", {}}};
    // "adiós" came back unchanged, so it counts as untranslated and becomes "". The one-line pack
    // keeps its answer untrimmed and unsplit.
    CHECK(batch::translate_pack({"hola", "adiós"}, endpoint.transport()) == Strings{"Hello", ""});
    CHECK(batch::translate_pack({"solo"}, endpoint.transport()) == Strings{" whole\nanswer "});
}

TEST_CASE("refusals are backed off and asked again") {
    SUBCASE("refused twice, then answered") {
        ScriptedEndpoint endpoint;
        endpoint.script = {kTooMany, kTooMany};
        // Two refusals, then the default translation: three sends, with the wait doubling from 750
        // ms.
        CHECK(batch::translate_pack({"a", "b"}, endpoint.transport()) == Strings{"<a>", "<b>"});
        CHECK(endpoint.texts == Strings(3, "a\nb"));
        CHECK(endpoint.waits_ms == std::vector<long long>{750, 1500});
    }
    SUBCASE("refused on every try: no translations") {
        ScriptedEndpoint endpoint;
        // Only four sends and three waits are expected: after the third backoff fails,
        // translate_pack gives up, and the rest of the script goes unused.
        endpoint.script.assign(10, kTooMany);
        CHECK(batch::translate_pack({"a", "b"}, endpoint.transport()) == Strings{"", ""});
        CHECK(endpoint.texts.size() == 4);
        CHECK(endpoint.waits_ms == std::vector<long long>{750, 1500, 3000});
    }
    SUBCASE("Retry-After is honoured; one longer than we wait ends the tries") {
        ScriptedEndpoint endpoint;
        // Retry-After "2" is waited as 2000 ms. "3600" is longer than translate_pack waits, so it
        // stops without waiting, after two sends.
        endpoint.script = {too_many_retry_after("2"), too_many_retry_after("3600")};
        CHECK(batch::translate_pack({"a"}, endpoint.transport()) == Strings{""});
        CHECK(endpoint.waits_ms == std::vector<long long>{2000});
        CHECK(endpoint.texts.size() == 2);
    }
    SUBCASE("a wait cut short sends nothing more") {
        ScriptedEndpoint endpoint;
        endpoint.waits_complete = false;
        // The only wait ends early, so the refused request is never repeated.
        endpoint.script = {kTooMany};
        CHECK(batch::translate_pack({"a", "b"}, endpoint.transport()) == Strings{"", ""});
        CHECK(endpoint.texts.size() == 1);
    }
}

TEST_CASE("a request no stage answered is not asked again") {
    ScriptedEndpoint endpoint;
    // A Failed outcome is neither retried nor split line by line.
    endpoint.script = {kFailed};
    CHECK(batch::translate_pack({"a", "b"}, endpoint.transport()) == Strings{"", ""});
    CHECK(endpoint.texts == Strings{"a\nb"});
}

TEST_CASE("an answer with the wrong number of lines is asked again line by line") {
    ScriptedEndpoint endpoint;
    // "A B C" is one line for three, so each line is asked alone. The script is then empty and the
    // defaults answer.
    endpoint.script = {{Outcome::Translated, "A B C", {}}};
    CHECK(batch::translate_pack({"a", "b", "c"}, endpoint.transport()) ==
          Strings{"<a>", "<b>", "<c>"});
    CHECK(endpoint.texts == Strings{"a\nb\nc", "a", "b", "c"});

    // Once the endpoint refuses one line for good, the rest is not asked.
    ScriptedEndpoint refusing;
    // The merged answer does not fit, so the lines are asked one by one. "a" gets "A", and "b" is
    // refused four times, as in the every-try case. "c" is never sent, which makes 1 + 1 + 4
    // sends.
    refusing.script = {{Outcome::Translated, "merged", {}}, {Outcome::Translated, "A", {}}};
    refusing.script.insert(refusing.script.end(), 4, kTooMany);
    CHECK(batch::translate_pack({"a", "b", "c"}, refusing.transport()) == Strings{"A", "", ""});
    CHECK(refusing.texts.size() == 1 + 1 + 4);
}
