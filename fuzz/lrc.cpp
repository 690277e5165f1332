// The LRC readers over any bytes: the timed lines (parse), the word-timed lines (parse_words)
// and the offset tag. Every reader gets the same text and its own checks; the readers that must
// agree are compared on the texts where they must. A further reader is one more entry in
// kReaders (and, if it must agree with another on strict input, one more in kAgreements).
#include "check.hpp"

#include "core/lrc/offset.hpp"
#include "core/lrc/parse.hpp"
#include "core/lrc/words.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/utf8_valid.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tunelo::fuzz::check;

// A line as the caller sees it: its time and its text.
struct SeenLine {
    double time;
    std::string text;
    bool operator==(const SeenLine& other) const {
        return time == other.time && text == other.text;
    }
};

bool in_text(size_t begin, size_t size, std::string_view text) {
    return begin <= text.size() && size <= text.size() - begin;
}

// What every line reader promises: times finite, not negative and in order; each text inside
// the input, on one line, and (for well-formed UTF-8) trimmed.
void check_lines(const std::vector<SeenLine>& lines, bool utf8) {
    for (size_t i = 0; i < lines.size(); ++i) {
        check(std::isfinite(lines[i].time) && lines[i].time >= 0, "a line time is a real time");
        check(i == 0 || lines[i - 1].time <= lines[i].time, "lines are sorted by time");
        check(lines[i].text.find_first_of("\r\n") == std::string::npos,
              "a line's text holds no line end");
        if (utf8) check(tunelo::text::py_strip(lines[i].text) == lines[i].text, "texts trimmed");
    }
}

std::vector<SeenLine> read_parse(std::string_view text) {
    std::vector<SeenLine> seen;
    for (const tunelo::lrc::TimedLine& line : tunelo::lrc::parse(text)) {
        check(in_text(line.text_begin, line.text_size, text), "parse: text range in the input");
        check(line.text_size > 0, "parse: no line without words");
        seen.push_back({line.time, std::string(text.substr(line.text_begin, line.text_size))});
    }
    return seen;
}

std::vector<SeenLine> read_words(std::string_view text) {
    const tunelo::lrc::WordLines read = tunelo::lrc::parse_words(text);
    std::vector<SeenLine> seen;
    std::string scratch;
    for (const tunelo::lrc::WordTimedLine& line : read.lines) {
        check(in_text(line.text_begin, line.text_size, text), "words: line range in the input");
        check(line.first_word <= read.words.size() &&
                  line.word_count <= read.words.size() - line.first_word,
              "words: a line's words exist");
        for (size_t i = 0; i < line.word_count; ++i) {
            const tunelo::lrc::TimedWord& word = read.words[line.first_word + i];
            check(in_text(word.text_begin, word.text_size, text), "words: word range in input");
            check(std::isfinite(word.time), "words: a word time is finite");
        }
        seen.push_back(
            {line.time, std::string(tunelo::lrc::line_text(line, read.words, text, scratch))});
    }
    return seen;
}

// Whether any "[" is followed by two colons before its "]": the only line stamps parse_words
// takes that parse refuses ("[mm:ss:xx]"). Without one, both read the same lines.
bool has_colon_fraction_stamp(std::string_view text) {
    for (size_t open = text.find('['); open != std::string_view::npos;
         open = text.find('[', open + 1)) {
        const size_t close = text.find(']', open);
        std::string_view inside = text.substr(open, close - open);
        size_t first = inside.find(':');
        if (first != std::string_view::npos &&
            inside.find(':', first + 1) != std::string_view::npos)
            return true;
    }
    return false;
}

bool strict_for_parse_words(std::string_view text) {
    return !has_colon_fraction_stamp(text);
}

struct Reader {
    const char* name;
    std::vector<SeenLine> (*read)(std::string_view text);
};

constexpr Reader kReaders[] = {
    {"parse", read_parse},
    {"parse_words", read_words},
};

// A stricter reader and a more lenient one (indices into kReaders), and the texts on which the
// lenient one must find the strict one's lines: same times, and the same text for every line
// that holds no word stamp ("<").
struct Agreement {
    size_t strict, lenient;
    bool (*is_strict_input)(std::string_view text);
};

constexpr Agreement kAgreements[] = {
    {0, 1, strict_for_parse_words},
};

void check_agreement(const std::vector<SeenLine>& strict, const std::vector<SeenLine>& lenient) {
    check(strict.size() == lenient.size(), "both readers find the same lines");
    for (size_t i = 0; i < strict.size(); ++i) {
        check(strict[i].time == lenient[i].time, "both readers agree on times");
        if (strict[i].text.find('<') == std::string::npos)
            check(strict[i].text == lenient[i].text, "a line without word stamps keeps its text");
    }
}

// The lines written again as "[mm:ss.fff]text" read back as they are: the stamp reader's
// arithmetic (its fast path for "[mm:ss.xx]" and its general one) gives the time as written.
// Only for times that two minute digits can write.
void check_written_again(const std::vector<SeenLine>& lines) {
    std::string written;
    for (const SeenLine& line : lines) {
        if (line.time >= 6000) return;
        const double whole = std::floor(line.time);
        const long long thousandths = std::llround((line.time - whole) * 1000);
        const long long seconds = static_cast<long long>(whole);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%02lld:%02lld.%03lld]", seconds / 60, seconds % 60,
                      thousandths);
        written += stamp + line.text + "\n";
    }
    check(read_parse(written) == lines, "lines written again read back the same");
}

// The same text with CR LF and lone CR line ends written as LF, and with a byte order mark:
// the same lines for every reader.
std::string with_lf_ends(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = tunelo::fuzz::text_of(data, size);
    // Trimming and digits assume UTF-8; other bytes must still be read safely.
    const bool utf8 = tunelo::text::utf8::is_valid(text);
    const bool has_bom = text.substr(0, 3) == "\xEF\xBB\xBF";
    const std::string lf_text = with_lf_ends(text);
    const std::string bom_text = "\xEF\xBB\xBF" + lf_text;

    std::vector<std::vector<SeenLine>> results;
    for (const Reader& reader : kReaders) {
        std::vector<SeenLine> lines = reader.read(text);
        check_lines(lines, utf8);
        check(reader.read(lf_text) == lines, "line ends do not change the lines");
        if (!has_bom) check(reader.read(bom_text) == lines, "a byte order mark is not text");
        results.push_back(std::move(lines));
    }
    if (utf8) check_written_again(results[0]);

    if (utf8) {
        for (const Agreement& pair : kAgreements)
            if (pair.is_strict_input(text))
                check_agreement(results[pair.strict], results[pair.lenient]);
    }

    const double offset = tunelo::lrc::offset_seconds(text);
    check(std::isfinite(offset) && std::fabs(offset) <= 60.0, "the offset is at most 60 s");
    check(tunelo::lrc::offset_seconds(lf_text) == offset, "line ends do not change the offset");
    return 0;
}
