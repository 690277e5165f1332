"""The smallest host: what plays, its synced lyrics and their translation, line by line.

    .venv/bin/python host/examples/first_host.py --stand-ins   # offline, with the stand-ins
    .venv/bin/python host/examples/first_host.py               # the desktop's players

On Linux it follows the MPRIS players of the session bus; elsewhere Spotify or Music through
osascript. Callbacks run on the engine's worker threads, so they only hand over to the main loop.
"""
import argparse
import functools
import os
import queue
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# `src.<module>` for the host, and src/ itself for the modules' imports of their siblings.
sys.path[:0] = [ROOT, os.path.join(ROOT, "src")]

from src.line_translator import TranslationService  # noqa: E402
from src.lrc_reader import LRCParser, LyricLine  # noqa: E402
from src.lyric_fetcher import LyricsService  # noqa: E402
from src.player_control import PlayerManager, PlayerState  # noqa: E402

if sys.platform.startswith("linux"):
    from src.mpris_player import MprisPlayerManager as Player
else:
    Player = PlayerManager  # type: ignore[assignment,misc]


def run(seconds: float) -> None:
    # What the workers hand over, on their threads: (track key, lines) and (line, translation).
    found: queue.Queue[tuple[str, list[LyricLine]]] = queue.Queue()
    translated: queue.Queue[tuple[str, str]] = queue.Queue()

    def hand_over_lyrics(key: str, new: list[LyricLine]) -> None:
        found.put((key, new))

    def hand_over_translation(source: str | None, text: str | None) -> None:
        if source is not None and text is not None:  # (None, None): the song is done
            translated.put((source, text))

    lyrics, translator = LyricsService.shared(), TranslationService.shared()
    track_key: str | None = None
    lines: list[LyricLine] = []
    translations: dict[str, str] = {}
    shown: int | None = None
    said = ""
    end = time.monotonic() + seconds
    while time.monotonic() < end:  # the poll timer, on the main thread
        reading = Player.get_current_state_detailed()
        state: PlayerState | None = reading.state
        if state is None:
            # None alone cannot tell these apart: the reading's problem says which.
            news = (f"Cannot reach the player: {reading.problem}" if reading.problem
                    else "Nothing is playing.")
            if news != said:
                print(news, flush=True)
                said = news
        elif state.track_key != track_key:  # a new track: fetch in the background
            track_key, lines, translations, shown = state.track_key, [], {}, None
            print(f"♪ {state.display_info} ({state.player_name})", flush=True)
            said = ""
            lyrics.fetch_lyrics(state.track_name, state.artist_name, state.album_name,
                                state.duration, functools.partial(hand_over_lyrics, track_key))
        while not found.empty():  # take over what the workers found
            key, new = found.get()
            if key == track_key:  # drop answers for an earlier track
                lines = new
                # The whole song in one call: a request or two, then one callback per line.
                translator.translate_lines([line.text for line in lines], "en",
                                           hand_over_translation)
        while not translated.empty():
            source, text = translated.get()
            translations[source] = text
        if state is not None and lines:
            index = LRCParser.current_line_index(state.player_position, lines)
            if index is not None and index != shown:
                shown = index
                text = lines[index].text
                print(f"  {text} / {translations.get(text, '(translating)')}", flush=True)
        time.sleep(0.25)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stand-ins", action="store_true", help="offline, with the stand-ins")
    parser.add_argument("--seconds", type=float, default=float("inf"), help="stop after N s")
    args = parser.parse_args()
    if not args.stand_ins:
        run(args.seconds)
        return
    from host.examples.stand_ins import stand_ins, use_stand_ins

    with tempfile.TemporaryDirectory(prefix="tunelo-first-host-") as folder:
        with stand_ins(folder, speed=4.0) as env:
            use_stand_ins(env)
            run(args.seconds)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
