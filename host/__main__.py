"""Interim demonstration: parses a bundled sample LRC and prints its lines."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src")]

from src.lrc_reader import LRCParser  # noqa: E402

SAMPLE = """[ti:Paper Lanterns]
[ar:The Quiet Hours]
[00:01.00]Paper lanterns on the water
[00:04.50]Drifting slowly out of sight
[00:08.00][00:16.00]Hold the light, hold the light
[00:12.25]Every wish we wrote in pencil
"""

lines = LRCParser.parse(SAMPLE)
for line in lines:
    print(f"{line.time:7.2f}  {line.text}")
print("current at 9.0 s:", lines[LRCParser.current_line_index(9.0, lines)].text)
