// The LRC readers over any bytes: the strict timed lines (parse), LRC read as written (the
// reading behind parse_words, core/lrc/as_written) and the offset tag. Every reader gets the same
// text and its own checks; the readers that must agree are compared on the texts where they must. A
// further reader is one more entry in kReaders (and, if it must agree with another on strict input,
// one more in kAgreements).
#include "check.hpp"

#include "core/lrc/as_written.hpp"
#include "core/lrc/lines.hpp"
#include "core/lrc/offset.hpp"
#include "core/lrc/parse.hpp"
#include "core/lrc/written_stamp.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/utf8_valid.hpp"

#include <algorithm>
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

bool in_reading(const tunelo::lrc::written::Reading& read, std::string_view text,
                tunelo::lrc::written::TextRange range) {
    if (range.begin == tunelo::lrc::written::kAbsent) return true;
    if (range.begin < text.size()) return in_text(range.begin, range.size, text);
    return in_text(range.begin - text.size(), range.size, read.rewritten.view());
}

// LRC as written: besides what every reader promises, no two lines at the same time, each
// line's words joined are its text, and texts hold no run of white space.
std::vector<SeenLine> read_written(std::string_view text) {
    namespace written = tunelo::lrc::written;
    const written::Reading read = written::read(text);
    std::vector<SeenLine> seen;
    for (const written::Line& line : read.lines) {
        check(seen.empty() || line.seconds > seen.back().time, "written: one line per time");
        check(line.seconds == written::seconds_of(line.time), "written: seconds are the time");
        for (written::TextRange range : {line.text, line.translation, line.voice, line.background})
            check(in_reading(read, text, range), "written: texts lie in the input or rewritten");
        check(size_t{line.first_word} + line.word_count <= read.words.size(),
              "written: a line's words exist");
        const std::string line_text(read.text_of(text, line.text));
        std::string joined;
        for (uint32_t i = 0; i < line.word_count; ++i) {
            const written::Word& word = read.words[line.first_word + i];
            check(in_reading(read, text, word.text), "written: word texts lie in reach");
            joined += read.text_of(text, word.text);
        }
        check(line.word_count == 0 || joined == line_text, "written: words joined are the text");
        check(line_text.find("  ") == std::string::npos, "written: white space collapsed");
        seen.push_back({line.seconds, line_text});
    }
    return seen;
}

// One line written strictly: an ID tag ("[name:value]", nothing bracketed inside), or a single
// "[mm:ss.xx]" stamp before single-spaced printable ASCII words without a voice prefix.
bool is_id_tag_line(std::string_view line) {
    size_t name = 1;
    while (name < line.size() && line[name] >= 'a' && line[name] <= 'z')
        ++name;
    if (name == 1 || name >= line.size() || line[name] != ':' || line.back() != ']') return false;
    return line.substr(name, line.size() - name - 1).find_first_of("[]<") == std::string_view::npos;
}

bool is_strict_stamped_line(std::string_view line) {
    if (line.size() < 11 || line[0] != '[' || line[3] != ':' || line[6] != '.' || line[9] != ']')
        return false;
    for (size_t i : {1, 2, 4, 5, 7, 8})
        if (line[i] < '0' || line[i] > '9') return false;
    const std::string_view words = line.substr(10);
    for (char c : words)
        if (c < ' ' || c > '~' || c == '[' || c == '<') return false;
    if (words.find("  ") != std::string_view::npos) return false;
    const bool voice =
        (words.size() > 1 && (words[0] == 'F' || words[0] == 'M' || words[0] == 'D') &&
         words[1] == ':') ||
        ((words[0] == 'v' || words[0] == 'V') && words.find_first_not_of("0123456789", 1) > 1 &&
         words.find_first_not_of("0123456789", 1) < words.size() &&
         words[words.find_first_not_of("0123456789", 1)] == ':');
    return !voice;
}

// Text written strictly, each time once: parse and LRC read as written give the same lines.
bool written_strictly(std::string_view text) {
    std::vector<std::string_view> times;
    bool strict = true;
    tunelo::lrc::for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = tunelo::text::py_strip(raw);
        if (!strict || line.empty() || is_id_tag_line(line)) return;
        if (!is_strict_stamped_line(line)) {
            strict = false;
            return;
        }
        times.push_back(line.substr(1, 8));
    });
    std::sort(times.begin(), times.end());
    return strict && std::adjacent_find(times.begin(), times.end()) == times.end();
}

struct Reader {
    const char* name;
    std::vector<SeenLine> (*read)(std::string_view text);
};

constexpr Reader kReaders[] = {
    {"parse", read_parse},
    {"as_written", read_written},
};

// A stricter reader and a more lenient one (indices into kReaders), and the texts on which the
// lenient one must find the strict one's lines: same times, and the same text for every line
// that holds no word stamp ("<").
struct Agreement {
    size_t strict, lenient;
    bool (*is_strict_input)(std::string_view text);
};

constexpr Agreement kAgreements[] = {
    {0, 1, written_strictly},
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
