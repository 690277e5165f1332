"""LRC parsing and current-line lookup: src.lrc_reader against a plain Python baseline
(bench/lrc_baseline.py, same rules with `re`) and the pylrc package, in one run; then the
reader of LRC as written, LRCParser.parse_words, against LRCParser.parse on the same texts.

Run: .venv/bin/python bench/bench_lrc.py
"""
import os
import random
import sys
import timeit

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src"), os.path.dirname(os.path.abspath(__file__))]

import lrc_baseline  # noqa: E402
import pylrc  # noqa: E402
from src.lrc_reader import LRCParser, LyricLine  # noqa: E402

WORDS = "night river light hold the slow paper lantern we wrote every wish drifting sight".split()


def song(lines, seed=1):
    rng = random.Random(seed)
    out = ["[ti:Bench Song]", "[ar:Nobody]", "[al:Tests]", "[by:bench]", ""]
    for i in range(lines):
        t = 5.0 + i * 2.7
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 9)))
        out.append(f"[{int(t // 60):02d}:{t % 60:05.2f}]{words.capitalize()}")
    return "\n".join(out) + "\n"


def enhanced_song(lines, seed=1):
    """Word-timed LRC: the words of song() with a stamp before each, and one closing the line."""
    out = []
    for line in song(lines, seed).splitlines():
        if not line[1:2].isdigit():
            out.append(line)
            continue
        stamp, words = line[:10], line[10:].split(" ")
        t = int(stamp[1:3]) * 60 + float(stamp[4:9])
        timed = []
        for word in words + [""]:
            timed.append(f"<{int(t // 60):02d}:{t % 60:05.2f}>{word}")
            t += 0.3
        out.append(stamp + " ".join(timed))
    return "\n".join(out) + "\n"


def garbage(lines, seed=2):
    rng = random.Random(seed)
    chars = "abc [ ] : . 0123 \t{}#"
    out = []
    for i in range(lines):
        if i % 10 == 0:
            out.append(f"[00:{i % 60:02d}.00]real line {i}")
        else:
            out.append("".join(rng.choice(chars) for _ in range(rng.randrange(5, 60))))
    return "\n".join(out)


def best_ns(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=7)) / number * 1e9


def side_by_side_ns(fns, number, rounds=15):
    """The best time of each function in ns, measured in turns round after round, so that a
    busy moment of the machine falls on all of them alike."""
    best = [float("inf")] * len(fns)
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            best[i] = min(best[i], timeit.timeit(fn, number=number) / number * 1e9)
    return best


def main():
    inputs = {"80-line song": song(80), "2,000-line text": song(2000, seed=3),
              "mostly garbage (2,000 lines)": garbage(2000)}
    print("parse: ns per input line (lower is better)")
    print(f"{'input':30} {'native':>9} {'baseline':>9} {'pylrc':>9} {'vs base':>8} {'vs pylrc':>8}")
    for name, text in inputs.items():
        n_lines = text.count("\n") + 1
        number = max(1, 20000 // n_lines)
        native = best_ns(lambda: LRCParser.parse(text), number) / n_lines
        base = best_ns(lambda: lrc_baseline.parse(text), number) / n_lines
        pyl = best_ns(lambda: pylrc.parse(text), number) / n_lines
        print(f"{name:30} {native:9.1f} {base:9.1f} {pyl:9.1f} {base / native:7.1f}x "
              f"{pyl / native:7.1f}x")

    print("\nparse_words against parse on the same text, measured in turns: ns per input line;"
          "\n+read also reads every line's words (a host reads the sung line's only); baseline: its"
          "\nparse_words in Python")
    print(f"{'input':30} {'parse':>7} {'words':>7} {'ratio':>6} {'+read':>7} {'ratio':>6} "
          f"{'baseline':>9}")
    word_inputs = dict(inputs)
    word_inputs["80-line song, word-timed"] = enhanced_song(80)
    word_inputs["2,000-line text, word-timed"] = enhanced_song(2000, seed=3)
    for name, text in word_inputs.items():
        n_lines = text.count("\n") + 1
        number = max(1, 20000 // n_lines)
        plain, words, read = (ns / n_lines for ns in side_by_side_ns(
            [lambda: LRCParser.parse(text), lambda: LRCParser.parse_words(text),
             lambda: [line.words for line in LRCParser.parse_words(text)]], number))
        base = best_ns(lambda: lrc_baseline.parse_words(text), max(1, number // 10)) / n_lines
        print(f"{name:30} {plain:7.1f} {words:7.1f} {words / plain:5.2f}x {read:7.1f} "
              f"{read / plain:5.2f}x {base:9.1f}")

    lines = [LyricLine(float(i) * 2.0, f"line {i}") for i in range(100)]
    base_lines = [lrc_baseline.LyricLine(float(i) * 2.0, f"line {i}") for i in range(100)]
    position = 1000.0  # past the last line: the walk visits all 100
    native = best_ns(lambda: LRCParser.current_line_index(position, lines), 20000)
    base = best_ns(lambda: lrc_baseline.current_line_index(position, base_lines), 20000)
    print("\ncurrent_line_index on 100 lines, position at the end: ns per call")
    print(f"native {native:.0f}  baseline {base:.0f}  ratio {base / native:.1f}x "
          "(pylrc has no lookup of its own)")


if __name__ == "__main__":
    main()
