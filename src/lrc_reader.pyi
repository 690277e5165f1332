import re


class LyricLine:
    """A single line of lyrics with its timestamp."""

    def __repr__(self) -> str: ...

    def __init__(self, time: float, text: str) -> None: ...

    time: float

    text: str

class LRCParser:
    """Parses LRC (synced lyrics) format into structured lyric lines."""

    def __init__(self) -> None: ...

    @staticmethod
    def parse(lrc_content: str) -> list:
        """Parse LRC text into a list of LyricLine sorted by time."""

    @staticmethod
    def current_line_index(position: object, lines: object | None) -> object:
        """Index of the last line starting at or before position, or None."""

    TIMESTAMP_RE: re.Pattern = ...

    METADATA_RE: re.Pattern = ...
