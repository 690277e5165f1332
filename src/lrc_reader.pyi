from collections.abc import Sequence
from re import Pattern
from typing import ClassVar



class LyricLine:
    """A single line of lyrics with its timestamp."""

    def __repr__(self) -> str: ...

    def __init__(self, time: float, text: str) -> None: ...

    time: float

    text: str

class WordLine:
    """A line of lyrics with its timestamp and its timed words."""

    def __repr__(self) -> str: ...

    __hash__: ClassVar[None]  # type: ignore[assignment]

    def __eq__(self, other: object) -> bool: ...

    def __ne__(self, other: object) -> bool: ...

    @property
    def time(self) -> float: ...

    @property
    def text(self) -> str: ...

    @property
    def translation(self) -> str | None: ...

    @property
    def voice(self) -> str | None: ...

    @property
    def background(self) -> str | None: ...

    @property
    def words(self) -> list[tuple[float, str]]: ...

class LRCParser:
    """Parses LRC (synced lyrics) format into structured lyric lines."""

    def __init__(self) -> None: ...

    @staticmethod
    def parse(lrc_content: str) -> list[LyricLine]:
        """Parse LRC text into a list of LyricLine sorted by time."""

    @staticmethod
    def current_line_index(position: float, lines: Sequence[LyricLine | WordLine]) -> int | None:
        """Index of the last line starting at or before position, or None."""

    TIMESTAMP_RE: Pattern[str] = ...

    METADATA_RE: Pattern[str] = ...

    @staticmethod
    def parse_words(text: str) -> list[WordLine]:
        """
        Parse LRC text as people write it into a list of WordLine sorted by time, one per time: lenient stamps ([m:ss], [mm:ss.x], [mm:ss:xx], [h:mm:ss.xx], 1 to 3 minute digits), ID tags before a stamp, blank timed lines as pauses (empty text, no words), word stamps (<mm:ss.xx>, or [mm:ss.xx] inside a line) taken out of the text, white space collapsed. Each line has its words (their texts joined are the text), and its translation (a line written at the same time), voice (a v1:/v2: prefix) and background ([bg: ...]) or None.
        """

    @staticmethod
    def offset_seconds(text: str) -> float:
        """
        The [offset:+N] tag in seconds as written (N ms / 1000; the last usable tag wins), 0.0 without one. Positive means lyrics are due sooner: the host compares position + offset with the line times. Non-integer values and values over 60000 ms in size are ignored.
        """
