"""The demo host with lyrics as people write them: the duet (voices, background vocals, a rest)
and the song whose file carries its own translation, both in the catalogue; and sync that
sticks: a nudge and the device delay survive a restart of the demo."""
import io
import types

import pytest

from host import catalog
from host.terminal import LiveScreen, describe_event
from src.lrc_reader import LRCParser
from test_host import of, plays, run_host

DUET = "dos orillas|alba y teo"
TRANSLATED = "vent del nord|les veles"
DUET_TRACK, TRANSLATED_TRACK = "8", "9"


def test_the_catalogue_has_a_duet_and_a_song_translated_in_its_file():
    records = {record.track_name: record for record in catalog.load_lyrics_records()}
    duet = LRCParser.parse_words(records["Dos Orillas"].synced_lyrics)
    assert {line.voice for line in duet} == {"v1", "v2", None}
    assert [line.background for line in duet if line.background] == [
        "(del otro lado)", "(un mismo río)", "(en el medio)"]
    translated = LRCParser.parse_words(records["Vent del Nord"].synced_lyrics)
    assert all(line.translation for line in translated if line.text)
    assert [line.time for line in duet + translated if not line.text] == [14.5, 32.5, 10.0, 28.0]


@pytest.fixture(scope="module")
def first_run(tmp_path_factory):
    """The duet, nudged once, into the translated song, with a Bluetooth-like device delay."""
    tmp_path = tmp_path_factory.mktemp("as-written")
    return (tmp_path,) + run_host(tmp_path, "--track", DUET_TRACK, "--speed", "4",
                                  "--duration", "13", "--device-delay", "0.3",
                                  "--at", "1:advance")


def test_the_duet_shows_voices_background_vocals_and_a_rest(first_run):
    _, status, stdout, stderr, records = first_run
    assert status == 0, stderr
    track, play = plays(records)[0]
    assert track["key"] == DUET
    lyrics = of(play, "lyrics")[0]
    assert (lyrics["voices"], lyrics["rests"], lyrics["backgrounds"]) == (["v1", "v2"], 2, 3)
    lines = of(play, "line")
    assert {line["voice"] for line in lines if not line["rest"]} == {"v1", "v2"}
    rest = next(line for line in lines if line["rest"])
    assert (rest["time"], rest["text"], rest["translation"]) == (14.5, "", None)
    assert "♪ (rest)" in stdout
    assert "[v2] y yo te contesto desde el otro lado  (del otro lado)" in stdout


def test_a_translation_in_the_file_is_shown_without_asking_the_endpoint(first_run):
    _, status, stdout, stderr, records = first_run
    track, play = plays(records)[1]
    assert track["key"] == TRANSLATED
    (translations,) = of(play, "translations")
    assert (translations["requests"], translations["embedded"]) == (0, 5)
    shown = {line["text"]: line["translation"] for line in of(play, "line") if line["text"]}
    assert shown["El vent del nord bufa sobre el port"] == "The north wind blows over the harbour"
    asked = [line for r in of(records, "exit")[0]["requests"] if r["kind"] == "translate"
             for line in r["query"]["q"].split("\n")]
    assert not set(asked) & set(shown)


def test_the_position_moves_by_the_file_offset_the_nudge_and_the_device_delay(first_run):
    *_, records = first_run
    track, play = plays(records)[0]
    assert (track["nudge"], track["device_delay"]) == (0.0, 0.3)
    shift = -0.3
    for record in play:
        if record["event"] == "action" and record["what"].startswith("sync advanced"):
            assert "total +0.20 s" in record["what"]
            shift = 0.2
        elif record["event"] == "line":
            assert record["position"] == pytest.approx(record["player_position"] + shift)
    assert shift == 0.2


def test_a_nudge_and_the_device_delay_survive_a_restart(first_run):
    tmp_path, *_ = first_run
    _, _, stderr, again = run_host(tmp_path, "--track", DUET_TRACK, "--duration", "2",
                                   "--at", "1:resetsync")
    assert stderr == ""
    (track, play), = plays(again)
    assert (track["key"], track["nudge"], track["device_delay"]) == (DUET, 0.5, 0.3)
    assert of(play, "action", what="sync nudge forgotten for this song (total -0.30 s)")
    _, _, _, third = run_host(tmp_path, "--track", DUET_TRACK, "--duration", "0.5")
    assert (plays(third)[0][0]["nudge"], plays(third)[0][0]["device_delay"]) == (0.0, 0.3)


def screen_of(lines, index, voices=()):
    host = types.SimpleNamespace(
        world=types.SimpleNamespace(title="offline demo", detail="", start_hint=""),
        state=types.SimpleNamespace(display_info="Song — Artist", player_name="Spotify",
                                    player_position=5.0, duration=40.0),
        track_key="song|artist", sync_offset=0.5, file_offset=0.0, device_delay=0.3,
        total_offset=0.2, overlay_visible=True, lyrics_status="found", note="",
        current_theme=lambda: None, lines=lines, sung_split=lambda: None,
        overlay_note=lambda: "", status_line=lambda: "",
        shown_lines=lambda: (lines[index], lines[index + 1] if index + 1 < len(lines) else None),
        at_rest=lambda: not lines[index].text,
        voice_number=lambda line: voices.index(line.voice) if line.voice in voices else None,
        overlay_text=lambda: (lines[index].text or "♪", "", "", ""))
    out = io.StringIO()
    LiveScreen(out=out, color=True).render(host)
    return out.getvalue()


def test_the_live_screen_colours_voices_dims_background_vocals_and_rests():
    lines = LRCParser.parse_words("[00:01.00]v1: Yo canto\n[bg: eco]\n[00:03.00]v2: y yo\n"
                                  "[00:05.00]\n[00:07.00]v1: otra vez")
    first, second = screen_of(lines, 0, ["v1", "v2"]), screen_of(lines, 1, ["v1", "v2"])
    v1, v2 = "\x1b[38;2;255;158;89m", "\x1b[38;2;115;217;166m"
    assert f"{v1}Yo canto\x1b[0m" in first and f"{v2}y yo\x1b[0m" in second
    assert "\x1b[2m\x1b[3m" + v1 + "  (eco)" in first  # dimmed, in parentheses
    rest = screen_of(lines, 2, ["v1", "v2"])
    assert "♪" in rest and "rest" in rest and "sync +0.5 s · device delay -0.3 s = total +0.20 s" \
        in rest


@pytest.mark.parametrize("name, fields, said", [
    ("line", {"index": 4, "count": 10, "position": 15.0, "text": "", "rest": True},
     "[0:15] ♪ (rest)"),
    ("line", {"index": 1, "count": 10, "position": 6.0, "text": "y yo", "voice": "v2",
              "background": "eco", "translation": "and I"},
     "[0:06] line 2/10: [v2] y yo  (eco)\n          ↳ and I"),
    ("translations", {"lines": 5, "requests": 0, "translated": 5, "embedded": 5},
     "translations: 5 lines translated in the lyrics file, no request"),
])
def test_the_log_tells_rests_voices_and_translations_in_the_file(name, fields, said):
    assert describe_event(name, {"t": 0.0, **fields}).strip() == said
