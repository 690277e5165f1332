#include "core/lrc/as_written.hpp"

#include "core/lrc/lines.hpp"
#include "core/lrc/parse.hpp"
#include "core/lrc/written_stamp.hpp"
#include "core/lrc/written_text.hpp"
#include "core/text/py_strip.hpp"
#include "core/text/unicode_classes.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace tunelo::lrc::written {
namespace {

constexpr std::string_view kJoiner = " / ";
constexpr size_t kNoLine = static_cast<size_t>(-1);

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// s from `pos` (at most its size) on, without substr()'s range check and its call.
std::string_view tail(std::string_view s, size_t pos) {
    return std::string_view(s.data() + pos, s.size() - pos);
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of a voice prefix ("v1:", "V12:", "F:", "M:", "D:") at the start of `s`, and of its
// name (without the colon); 0 when there is none.
size_t voice_prefix(std::string_view s, size_t& name_size) {
    size_t n = 0;
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) {
        n = 1;
        while (n < s.size() && n < 3 && is_ascii_digit(s[n]))
            ++n;
        if (n == 1) return 0;
    } else if (!s.empty() && (s[0] == 'F' || s[0] == 'M' || s[0] == 'D')) {
        n = 1;
    }
    if (n == 0 || n >= s.size() || s[n] != ':') return 0;
    name_size = n;
    return n + 1;
}

// A text that reads as written (written_text.hpp) and has no voice prefix.
bool unchanged_text(std::string_view body, const char* readable_end) {
    size_t name_size;
    return reads_as_written(body, readable_end) && voice_prefix(body, name_size) == 0;
}

// What the text of one line gave.
struct Body {
    TextRange text;
    TextRange voice = kNoText;
    size_t first_word = 0;
    size_t word_count = 0;
    bool has_pre_word = false;  // the first word is the text before the first stamp
    bool ascii = true;          // the text is all ASCII
    long long first_stamp = -1; // the time of the first word stamp; negative without one
};

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    Reading read() {
        // Guesses that spare most regrowth: a song's lines average 16 bytes or more; word-timed
        // ones hold a word per 12 bytes or more; its rewritten texts are shorter than it.
        out_.lines.reserve(text_.size() / 16 + 16);
        for_each_line(text_, [&](std::string_view raw) { read_line(raw); });
        sort_by_time(out_.lines);
        merge_equal_times();
        // Divided here, one after another, rather than where each line is handed over.
        for (Line& line : out_.lines)
            line.seconds = seconds_of(line.time);
        return std::move(out_);
    }

  private:
    // Offsets of the parsed text and of `rewritten` share one range (as_written.hpp).
    size_t offset_of(std::string_view piece) const {
        return static_cast<size_t>(piece.data() - text_.data());
    }
    static TextRange range(size_t begin, size_t size) {
        return {static_cast<uint32_t>(begin), static_cast<uint32_t>(size)};
    }
    TextRange rewritten_range(size_t begin, size_t size) const {
        return range(text_.size() + begin, size);
    }

    void read_line(std::string_view raw) {
        const std::string_view line = text::py_strip(raw);
        size_t pos = 0;
        // ID tags, each perhaps followed by more tags or by the line's stamps.
        while (pos + 1 < line.size() && line[pos] == '[' && is_ascii_letter(line[pos + 1])) {
            size_t colon = pos + 2;
            while (colon < line.size() && (is_ascii_letter(line[colon]) ||
                                           is_ascii_digit(line[colon]) || line[colon] == '_'))
                ++colon;
            if (colon >= line.size() || line[colon] != ':') return; // "[Chorus]": no tag
            if (pos == 0 && colon == 3 && (line[1] | 0x20) == 'b' && (line[2] | 0x20) == 'g') {
                read_background(line.substr(4));
                return;
            }
            const size_t close = line.find(']', colon);
            if (close == std::string_view::npos) return;
            pos = line.size() - text::py_lstrip(tail(line, close + 1)).size();
        }

        const size_t first = out_.lines.size();
        long long time;
        size_t after;
        while (pos < line.size() && line[pos] == '[' &&
               read_stamp(tail(line, pos), ']', time, after)) {
            Line& added = out_.lines.emplace_back();
            added.time = time;
            pos += after;
            if (pos < line.size() && static_cast<unsigned char>(line[pos]) <= ' ')
                pos = line.size() - text::py_lstrip(tail(line, pos)).size();
            else if (pos < line.size() && static_cast<unsigned char>(line[pos]) >= 0x80)
                pos = line.size() - text::py_lstrip(tail(line, pos)).size();
        }
        if (out_.lines.size() == first) return;
        const Body body = read_body(tail(line, pos), out_.lines[first].time);
        fill_copies(first, body);
        previous_first_ = first;
        previous_end_ = out_.lines.size();
    }

    // What comes after a run of copied bytes.
    enum class After { Other, Opening, SpaceThenOpening };

    // What stands at p (up to end): an opening bracket, a space and an opening bracket, or else.
    static After after_at(const char* p, const char* end) {
        if (p < end && (*p == '<' || *p == '[')) return After::Opening;
        if (end - p > 1 && p[0] == ' ' && (p[1] == '<' || p[1] == '['))
            return After::SpaceThenOpening;
        return After::Other;
    }

    // Copies the bytes at p (up to end) that are copied as they are (kSpecialByte), p itself
    // one of them, to q, which has room for 16 bytes past the copy, and says what follows them.
    // Sixteen at a time where the parsed text lets it read that far: a word and the space after
    // it are usually one block.
    After copy_run(const char*& p, const char* end, char*& q) const {
        using namespace text_detail;
        const char* const text_end = text_.data() + text_.size();
        unsigned known = 1; // byte 0 of the first block is known to be copied as it is
        while (p < end) {
            if (text_end - p < 16) {
                if (!known && kSpecialByte[static_cast<unsigned char>(*p)]) break;
                *q++ = *p++;
                known = 0;
                continue;
            }
            const Bytes16 v = load16(p);
            std::memcpy(q, &v, 16);
            unsigned stop = bits_of(may_be_special(v)) & ~known;
            known = 0;
            const size_t left = static_cast<size_t>(end - p);
            if (left < 16) stop |= 1u << left;
            if (!stop) {
                p += 16;
                q += 16;
                continue;
            }
            const int ordinary = __builtin_ctz(stop); // bytes before the first stop
            p += ordinary;
            q += ordinary;
            return after_at(p, end);
        }
        return after_at(p, end);
    }

    // The text and words of `body`, appended to the result; the words' times as written.
    Body read_body(std::string_view body, long long line_time) {
        Body result;
        std::vector<Word>& words = out_.words;
        result.first_word = words.size();
        if (unchanged_text(body, text_.data() + text_.size())) {
            result.text = range(offset_of(body), body.size());
            result.ascii = is_ascii(body, text_.data() + text_.size());
            return result;
        }
        const char* p = body.data();
        const char* const end = p + body.size();
        size_t name_size;
        if (const size_t prefix = voice_prefix(body, name_size)) {
            result.voice = range(offset_of(body), name_size);
            p += prefix;
        }
        TextBuffer& out = out_.rewritten;
        if (out.size() == 0) out.reserve(text_.size() + 16); // rewritten texts are shorter
        const size_t start = out.size();
        char* const o = out.extend(body.size() + 16); // copy_run() writes 16 bytes at a time
        char* q = o;                                  // where the next byte of text goes
        Word* w = nullptr; // where the next word goes, once there are stamps
        bool space_pending = false;
        auto write_pending_space = [&] {
            if (space_pending && q != o && q[-1] != ' ') *q++ = ' ';
            space_pending = false;
        };
        while (p < end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (!kSpecialByte[c]) {
                write_pending_space();
                copy_run(p, end, q);
                continue;
            }
            if (c == ' ') { // the usual special byte
                space_pending = true;
                ++p;
                continue;
            }
            if (c == '<' || c == '[') {
                // Stamps, each usually followed by its word and a space: read in a row here.
                bool stamped = false;
                long long time;
                size_t after;
                while (
                    read_stamp(std::string_view(p, end - p), *p == '<' ? '>' : ']', time, after)) {
                    stamped = true;
                    write_pending_space(); // the space before a stamp ends the word before it
                    const size_t at = start + static_cast<size_t>(q - o);
                    if (__builtin_expect(!w, 0)) {
                        // Room for every word: a stamp takes 5 bytes at least ("<0:0>").
                        if (words.empty()) words.reserve(text_.size() / 12 + 16);
                        words.resize(result.first_word + (end - p) / 5 + 2);
                        w = words.data() + result.first_word;
                        result.first_stamp = time;
                        if (q != o) {
                            *w++ = {line_time, rewritten_range(start, q - o)};
                            result.has_pre_word = true;
                        }
                    } else {
                        w[-1].text.size =
                            static_cast<uint32_t>(text_.size() + at - w[-1].text.begin);
                    }
                    *w++ = {time, rewritten_range(at, 0)};
                    p += after;
                    const After next = p < end && !kSpecialByte[static_cast<unsigned char>(*p)]
                                           ? copy_run(p, end, q)
                                           : after_at(p, end);
                    if (next == After::SpaceThenOpening) { // the space ends the word
                        if (q != o && q[-1] != ' ') *q++ = ' ';
                        ++p;
                    } else if (next != After::Opening) {
                        break;
                    }
                }
                if (stamped) continue;
                write_pending_space(); // not a stamp: the bracket is text
                *q++ = *p++;
                continue;
            }
            size_t len = 1;
            if (text::py_is_space(c < 0x80 ? c : text::utf8::decode(body, p - body.data(), len))) {
                space_pending = true;
                p += len;
                continue;
            }
            write_pending_space();
            for (const char* stop = p + len; p < stop;)
                *q++ = *p++;
        }
        if (q != o && q[-1] == ' ') --q; // a space before a closing stamp
        const size_t n = static_cast<size_t>(q - o);
        out.resize_down(start + n);
        result.text = rewritten_range(start, n);
        result.ascii = is_ascii({o, n}, o + n + 16); // room was made for 16 bytes more
        if (!w) return result;

        if (n == 0) { // stamps only: a pause marker
            words.resize(result.first_word);
            result.has_pre_word = false;
            return result;
        }
        words.resize(static_cast<size_t>(w - words.data()));
        result.word_count = words.size() - result.first_word;
        // The last word runs to the text's end; a trailing space taken off above shortens it
        // and may leave words after it that start past the end.
        const uint32_t text_end = static_cast<uint32_t>(text_.size() + start + n);
        Word& last = words.back();
        last.text.size = text_end > last.text.begin ? text_end - last.text.begin : 0;
        for (size_t k = words.size(); k-- > result.first_word;) {
            TextRange& word = words[k].text;
            if (word.begin + word.size <= text_end) break;
            word.begin = std::min(word.begin, text_end);
            word.size = text_end - word.begin;
        }
        return result;
    }

    // The lines [first, end) are the copies of one line, one per leading stamp: each gets the
    // text, and the words moved to its own time.
    void fill_copies(size_t first, const Body& body) {
        const size_t end = out_.lines.size();
        for (size_t k = first; k < end; ++k) {
            Line& line = out_.lines[k];
            line.text = body.text;
            line.first_word = body.first_word;
            line.word_count = body.word_count;
            line.translation = line.background = kNoText;
            line.voice = body.voice;
            line.ascii = body.ascii;
        }
        if (end == first + 1 || body.word_count == 0) return; // word times as written

        const long long anchor = anchor_time(first, end, body.first_stamp);
        for (size_t k = first + 1; k < end; ++k) {
            const long long time = out_.lines[k].time;
            out_.lines[k].first_word = out_.words.size();
            for (size_t i = 0; i < body.word_count; ++i) {
                Word word = out_.words[body.first_word + i];
                word.time = i == 0 && body.has_pre_word ? time : word.time + (time - anchor);
                out_.words.push_back(word);
            }
        }
        const long long shift = out_.lines[first].time - anchor;
        for (size_t i = body.has_pre_word ? 1 : 0; i < body.word_count; ++i)
            out_.words[body.first_word + i].time += shift;
    }

    // The copy the word stamps were written for: the latest at or before the first word stamp,
    // else the earliest.
    long long anchor_time(size_t first, size_t end, long long first_stamp) const {
        bool found = false;
        long long latest_before = 0;
        long long earliest = out_.lines[first].time;
        for (size_t k = first; k < end; ++k) {
            const long long t = out_.lines[k].time;
            if (t < earliest) earliest = t;
            if (t <= first_stamp && (!found || t > latest_before)) {
                latest_before = t;
                found = true;
            }
        }
        return found ? latest_before : earliest;
    }

    // "[bg: ...]": the background of the line before it (the text after "[bg:").
    void read_background(std::string_view rest) {
        if (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
        const size_t words_before = out_.words.size();
        const Body body = read_body(text::py_strip(rest), 0);
        out_.words.resize(words_before); // the times of background words are not kept
        if (body.text.size == 0 || previous_first_ == kNoLine) return;
        for (size_t k = previous_first_; k < previous_end_; ++k) {
            Line& line = out_.lines[k];
            line.background = line.background.begin == kAbsent
                                  ? body.text
                                  : joined(line.background, body.text, " ");
        }
    }

    // `a`, the joiner and `b` as one new text.
    TextRange joined(TextRange a, TextRange b, std::string_view joiner) {
        const std::string first(out_.text_of(text_, a)), second(out_.text_of(text_, b));
        const size_t begin = out_.rewritten.size();
        out_.rewritten.append(first);
        out_.rewritten.append(joiner);
        out_.rewritten.append(second);
        return rewritten_range(begin, out_.rewritten.size() - begin);
    }

    // Lines at exactly the same time become one (as_written.hpp).
    void merge_equal_times() {
        std::vector<Line>& lines = out_.lines;
        size_t kept = 0;
        for (size_t i = 0, j; i < lines.size(); i = j) {
            for (j = i + 1; j < lines.size() && lines[j].time == lines[i].time;)
                ++j;
            if (j > i + 1)
                lines[kept] = merged(i, j);
            else if (kept != i)
                lines[kept] = lines[i];
            ++kept;
        }
        lines.resize(kept);
    }

    Line merged(size_t begin, size_t end) {
        const std::vector<Line>& lines = out_.lines;
        size_t main = begin;
        while (main < end && lines[main].text.size == 0)
            ++main;
        if (main == end) return lines[begin]; // pause markers only
        Line line = lines[main];
        // Copies: joining texts below may move `rewritten`.
        std::vector<std::string> seen{std::string(out_.text_of(text_, line.text))};
        for (size_t k = begin; k < end; ++k) {
            if (k == main) continue;
            const Line& other = lines[k];
            const std::string other_text(out_.text_of(text_, other.text));
            if (line.voice.begin == kAbsent) line.voice = other.voice;
            if (other.background.begin != kAbsent)
                line.background = line.background.begin == kAbsent
                                      ? other.background
                                      : joined(line.background, other.background, kJoiner);
            if (other_text.empty() || std::find(seen.begin(), seen.end(), other_text) != seen.end())
                continue;
            seen.push_back(other_text);
            line.translation = line.translation.begin == kAbsent
                                   ? other.text
                                   : joined(line.translation, other.text, kJoiner);
        }
        return line;
    }

    std::string_view text_;
    Reading out_;
    size_t previous_first_ = kNoLine; // the copies of the last timed line read
    size_t previous_end_ = 0;
};

} // namespace

Reading read(std::string_view text) {
    if (text.size() > kLongestText) throw std::length_error("LRC text of 2 GiB or more");
    return Reader(text).read();
}

} // namespace tunelo::lrc::written
