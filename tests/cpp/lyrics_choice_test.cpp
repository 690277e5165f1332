// Choosing among search results: the duration window first, then the title, then the nearest
// length, then the order received; and how alike titles read.
#include "core/lyrics/choice.hpp"

#include <doctest/doctest.h>

#include <optional>
#include <vector>

namespace choice = tunelo::lyrics::choice;

// Every pair here differs only in letter case (accented Latin, Polish, Greek and Cyrillic
// included), in punctuation, or by a trailing " - Remastered 2015" note, so each must score
// exactly 1.0; two different one-letter titles score 0.0, and two empty titles still count as
// identical.
TEST_CASE("title similarity sets case, punctuation and edition notes aside") {
    CHECK(choice::title_similarity("Hey Jude", "hey jude") == 1.0);
    CHECK(choice::title_similarity("Hey Jude", "Hey, Jude!") == 1.0);
    CHECK(choice::title_similarity("Hey Jude - Remastered 2015", "Hey Jude") == 1.0);
    CHECK(choice::title_similarity("ÉTÉ ÇA", "été ça") == 1.0);
    CHECK(choice::title_similarity("ŁÓDŹ", "łódź") == 1.0);
    CHECK(choice::title_similarity("ΣΟΦΙΑ", "σοφια") == 1.0);
    CHECK(choice::title_similarity("Ночь", "НОЧЬ") == 1.0);
    CHECK(choice::title_similarity("x", "y") == 0.0);
    CHECK(choice::title_similarity("", "") == 1.0);
    // Nearer titles score higher.
    double typo = choice::title_similarity("Kleine Laterne", "Kleine Laterna");
    double other = choice::title_similarity("Kleine Laterne", "Große Laterne");
    double unrelated = choice::title_similarity("Kleine Laterne", "Luz de Agosto");
    // Only the order of the three scores is checked, not their values: one changed letter must
    // beat one changed word, which must beat titles with no word in common.
    CHECK(typo > other);
    CHECK(other > unrelated);
    // Swapping the arguments must give the same score, checked with titles whose words come in
    // opposite orders.
    CHECK(choice::title_similarity("a b", "b a") == choice::title_similarity("b a", "a b"));
}

TEST_CASE("choice among candidates") {
    using C = choice::Candidate;
    struct Case {
        const char* what;
        std::vector<C> candidates;
        double duration;
        std::optional<size_t> expected;
    };
    // Worked cases: for 214.0 the lengths 223.0, 214.5 and 260.0 are 9, 0.5 and 46 s away, so only
    // index 1 is within 2 s. Outside the window "Other" loses on its title, and of the two "Song"
    // entries 240.0 is 40 s away against 60 s, so index 2 wins. With a length of 0.0, "Sang" loses
    // on its title and the two "Song" entries tie, so the earlier one (index 1) wins.
    const Case cases[] = {
        {"no candidates", {}, 200, std::nullopt},
        {"the one within 2 s, not the first",
         {{"Song", 223.0}, {"Song", 214.5}, {"Song", 260.0}},
         214.0,
         1},
        {"2 s exactly is within", {{"Song", 190.0}, {"Song", 202.0}}, 200.0, 1},
        {"within the window the title decides",
         {{"Song (Live)", 200.5}, {"Song", 201.5}, {"Other", 200.0}},
         200.0,
         1},
        {"outside the window the title decides, then the nearest length",
         {{"Other", 230.0}, {"Song", 260.0}, {"Song", 240.0}},
         200.0,
         2},
        {"an unknown length is never within the window",
         {{"Song", -1.0}, {"Song", 199.0}},
         200.0,
         1},
        {"the track's length unknown: the title alone, then the order",
         {{"Sang", 199.0}, {"Song", 100.0}, {"Song", 300.0}},
         0.0,
         1},
        {"equal in every way: the first received", {{"Song", 200.0}, {"Song", 200.0}}, 200.0, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        // choose answers with an index into the candidates, or nullopt when there are none; "Song"
        // is the wanted title in every case.
        CHECK(choice::choose(c.candidates, "Song", c.duration) == c.expected);
    }
}
