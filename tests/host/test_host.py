"""The demo host end to end (`python -m host --duration N`), and the pieces of its offline rig:
the local LRCLIB and translation substitutes and the simulated player behind a fake osascript.

Nothing here needs the network or a music player, and nothing touches the real ~/.tunelo: the
host runs with HOME pointed into the test's own folder and its cache under --out.
"""
import json
import os
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

import io
import types

import pytest

from fakes import simulated_player
from fakes.translation import marked
from host import catalog, engine, snapshots
from host.app import sung_split
from host.terminal import LiveScreen, describe_event, split_keys
from src.lrc_reader import LRCParser

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
LAST_TRACK = len(catalog.load_playlist()[0]) - 1


# --- the local substitutes -----------------------------------------------------------------

def fetch(url):
    """(status, decoded JSON body) of a GET, error statuses included; a body that is no JSON as
    its text."""
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return answer.status, json.load(answer)
    except urllib.error.HTTPError as error:
        body = error.read()
        try:
            return error.code, json.loads(body)
        except ValueError:
            return error.code, body.decode()


def lyrics_url(services, path, **query):
    return f"{services.lyrics_base_url}{path}?{urllib.parse.urlencode(query)}"


@pytest.mark.parametrize("query, status, title", [
    # An exact hit: title, artist, album and a duration within two seconds.
    ({"track_name": "Luz de Agosto", "artist_name": "Marina Solé",
      "album_name": "Cuaderno de Verano", "duration": "43"}, 200, "Luz de Agosto"),
    # Names are compared normalised (case, accents, punctuation); a blank album is no album.
    ({"track_name": "luz de agosto!", "artist_name": "MARINA SOLE", "album_name": "",
      "duration": "42.5"}, 200, "Luz de Agosto"),
    # Another album is another record.
    ({"track_name": "Luz de Agosto", "artist_name": "Marina Solé", "album_name": "x",
      "duration": "43"}, 404, None),
    # The player's edition suffix is not part of the record's title.
    ({"track_name": "Le Train de Minuit - Remastered 2019", "artist_name": "Les Quais Gris",
      "album_name": "Ligne 7", "duration": "40"}, 404, None),
    # The player's edit is seven seconds shorter than the record: not the same track.
    ({"track_name": "Kleine Laterne", "artist_name": "Die Nachtfalter",
      "album_name": "Hinterhof", "duration": "38"}, 404, None),
    ({"track_name": "Luz de Agosto", "artist_name": "Marina Solé", "duration": "0"}, 400, None),
    ({"track_name": "Luz de Agosto"}, 400, "missing field `artist_name`"),
    ({"track_name": "Luz de Agosto", "artist_name": "Marina Solé", "duration": "soon"}, 400,
     "invalid float literal"),
])
def test_lyrics_get_answers_like_lrclib(services, query, status, title):
    code, body = fetch(lyrics_url(services, "/get", **query))
    assert code == status
    if isinstance(body, str):  # the web framework's refusal of a query it cannot read
        assert title in body
    elif title is None:
        assert body["statusCode"] == status and "syncedLyrics" not in body
    else:
        assert body["trackName"] == title
        assert body["syncedLyrics"].startswith("[ti:" + title + "]")


def test_lyrics_search_and_the_instrumental_track(services):
    code, found = fetch(lyrics_url(services, "/search", track_name="Kleine Laterne",
                                   artist_name="Die Nachtfalter"))
    assert code == 200 and [r["trackName"] for r in found] == ["Kleine Laterne"]
    assert "[00:02.00]Im Hinterhof" in found[0]["syncedLyrics"]
    code, found = fetch(lyrics_url(services, "/search", track_name="Interludio",
                                   artist_name="Marina Solé"))
    assert code == 200 and found[0]["instrumental"] and found[0]["syncedLyrics"] is None
    assert fetch(lyrics_url(services, "/search", track_name="No Such Song"))[1] == []


def songs_record(track):
    return next(r for r in catalog.load_lyrics_records() if r.track_name == track)


@pytest.mark.parametrize("track, check", [
    # Every line is timed word by word, and its words make the line LRCLIB offers unsynced.
    ("Bicicletta Rossa", "words"),
    # The file's stamps are 1.5 s late and its tag says so.
    ("Maré Cheia", "offset"),
    # Plain lyrics only, served as LRCLIB serves them.
    ("Cançó de Pluja", "plain"),
])
def test_the_catalogue_has_songs_for_every_kind_of_lyrics(services, track, check):
    song = songs_record(track)
    code, body = fetch(lyrics_url(services, "/get", track_name=track,
                                  artist_name=song.artist_name, duration=str(song.duration)))
    assert code == 200 and body["trackName"] == track
    if check == "words":
        lines = LRCParser.parse_words(body["syncedLyrics"])
        assert lines and all(line.words for line in lines)
        assert [line.text for line in lines] == body["plainLyrics"].splitlines()
    elif check == "offset":
        assert LRCParser.offset_seconds(body["syncedLyrics"]) == 1.5
    else:
        assert body["syncedLyrics"] is None and not body["instrumental"]
        assert body["plainLyrics"].startswith("Plou sobre els terrats")


@pytest.mark.parametrize("text, target, expected, detected", [
    ("mais je garde la place à côté", "en", "but I keep the seat beside me", "fr"),
    # Already in the target language: the endpoint gives the text back unchanged.
    ("Kleine Laterne, leuchte für mich", "de", "Kleine Laterne, leuchte für mich", "de"),
    # Any other text gets the toy translation, marked with the target language.
    ("hello there", "es", marked("hello there", "es"), "auto"),
])
def test_translation_endpoint_shape(services, text, target, expected, detected):
    query = {"client": "gtx", "sl": "auto", "tl": target, "dt": "t", "q": text}
    code, body = fetch(f"{services.translate_base_url}/translate_a/single?"
                       f"{urllib.parse.urlencode(query)}")
    assert code == 200
    assert body[0] == [[expected, text, None, None, 10]] and body[2] == detected


def translate_url(services, text, target="en"):
    query = {"client": "gtx", "sl": "auto", "tl": target, "dt": "t", "q": text}
    return f"{services.translate_base_url}/translate_a/single?{urllib.parse.urlencode(query)}"


def test_translation_is_answered_sentence_by_sentence_line_by_line(services):
    code, body = fetch(translate_url(services, "Abro la ventana al amanecer\nhello there. bye"))
    assert code == 200
    assert body[0] == [
        ["I open the window at dawn\n", "Abro la ventana al amanecer\n", None, None, 10],
        [marked("hello there. ", "en"), "hello there. ", None, None, 10],
        ["bye", "bye", None, None, 10]]
    assert body[2] == "es"


def test_translation_endpoint_refuses_with_429_on_demand(services):
    def status_and_retry_after():
        try:
            with urllib.request.urlopen(translate_url(services, "hello"), timeout=5) as answer:
                return answer.status, answer.headers.get("Retry-After")
        except urllib.error.HTTPError as error:
            return error.code, error.headers.get("Retry-After")

    before = services.count("translate")
    try:
        services.refuse_translations(every=3, retry_after=2)
        assert [status_and_retry_after() for _ in range(6)] == [
            (200, None), (200, None), (429, "2"), (200, None), (200, None), (429, "2")]
        services.refuse_translations()  # every request, without Retry-After
        assert status_and_retry_after() == (429, None)
        assert fetch(lyrics_url(services, "/get", track_name="a", artist_name="b"))[0] == 404
    finally:
        services.refuse_translations(every=0)
    assert status_and_retry_after() == (200, None)
    assert services.count("translate") == before + 8  # refused requests count too


def test_requests_are_counted_and_failing_answers_server_errors(services):
    before = services.count("lyrics"), services.count("translate")
    fetch(lyrics_url(services, "/get", track_name="a", artist_name="b"))
    services.failing = True
    try:
        code, body = fetch(lyrics_url(services, "/search", track_name="Luz de Agosto"))
        translate_code, _ = fetch(translate_url(services, "hola"))
    finally:
        services.failing = False
    assert (code, body["name"], body["statusCode"]) == (500, "UnknownError", 500)
    assert translate_code == 503
    before = before[0], before[1] + 1
    assert (services.count("lyrics"), services.count("translate")) == (before[0] + 2, before[1])
    assert services.request_log()[-2]["query"] == {"track_name": "Luz de Agosto"}


# --- the simulated player ------------------------------------------------------------------

def test_fake_osascript_answers_the_player_query(player):
    manager, _ = player
    state = manager.get_current_state()
    assert (state.player_name, state.track_name, state.artist_name, state.album_name,
            state.player_position, state.duration, state.is_playing) == (
        "Spotify", "Luz de Agosto", "Marina Solé", "Cuaderno de Verano", 12.5, 42.0, True)
    manager.play_pause("Spotify")
    assert manager.get_current_state() is None  # a paused player does not answer


@pytest.mark.parametrize("command, index, position", [
    (lambda m: m.seek(30, "Spotify"), 0, 30.0),
    (lambda m: m.seek(-4.0), 0, 0.0),  # the player clamps to the track
    (lambda m: m.next_track("Spotify"), 1, 0.0),
    (lambda m: m.previous_track("Spotify"), LAST_TRACK, 0.0),  # the queue wraps round
])
def test_fake_osascript_obeys_transport_commands(player, command, index, position):
    manager, state_path = player
    command(manager)
    state = simulated_player.read_state(state_path)
    assert (state["index"], state["position"]) == (index, position)


def test_fake_osascript_refuses_the_application_that_is_not_running(player):
    manager, state_path = player
    before = simulated_player.read_state(state_path)
    manager.next_track("Apple Music")  # osascript fails; the bridge does not notice
    after = simulated_player.read_state(state_path)
    assert (after["index"], after["position"]) == (before["index"], before["position"])


def test_fake_osascript_answers_the_spotify_probe_paused_too(player):
    manager, _ = player
    from src.spotify_probe import SpotifyBridge

    manager.play_pause("Spotify")
    state = SpotifyBridge.get_current_state()
    assert (state.track_key, state.duration, state.is_playing) == (
        "Luz de Agosto|Marina Solé", 42.0, False)


def test_simulated_player_moves_on_to_the_next_track_at_the_end():
    tracks, _ = catalog.load_playlist()
    state = simulated_player.new_state(tracks, position=40.0, speed=2.0, now=100.0)
    simulated_player.settle(state, now=102.0)  # 4 s of song: 2 s past the end of 42 s
    assert (state["index"], state["position"]) == (1, 2.0)
    state["playing"] = False
    simulated_player.settle(state, now=200.0)
    assert (state["index"], state["position"]) == (1, 2.0)


@pytest.mark.parametrize("typed, keys", [
    ("ld", ["l", "d"]),
    ("\x1b[D\x1b[C", ["LEFT", "RIGHT"]),
    ("\x1bOD q", ["LEFT", " ", "q"]),
    ("\x1b", ["\x1b"]),  # a lone Escape is a key of its own
])
def test_terminal_keys_are_split(typed, keys):
    assert split_keys(typed) == keys


# --- the host end to end -------------------------------------------------------------------

def run_host(tmp_path, *args, timeout=120):
    """Run `python -m host` non-interactively; (exit status, stdout, stderr, events)."""
    out = tmp_path / "out"
    events = tmp_path / "events.jsonl"
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    env = dict(os.environ, HOME=str(home), NO_COLOR="1")
    done = subprocess.run(
        [sys.executable, "-m", "host", "--plain", "--out", str(out), "--events", str(events),
         *args],
        cwd=ROOT, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
        timeout=timeout)
    records = [json.loads(line) for line in events.read_text("utf-8").splitlines()]
    return done.returncode, done.stdout, done.stderr, records


def of(records, name, **match):
    return [r for r in records if r["event"] == name
            and all(r.get(k) == v for k, v in match.items())]


def plays(records):
    """The records split per track start: [(track record, records until the next start)]."""
    runs = []
    for record in records:
        if record["event"] == "track":
            runs.append((record, []))
        elif runs:
            runs[-1][1].append(record)
    return runs


SONG_A = "luz de agosto|marina solé"
SONG_B = "le train de minuit - remastered 2019|les quais gris"


@pytest.fixture(scope="module", params=[
    "osascript",
    pytest.param("mpris", marks=pytest.mark.skipif(not sys.platform.startswith("linux"),
                                                   reason="D-Bus players live on Linux")),
])
def tour(request, tmp_path_factory):
    """One offline run: song A plays through into song B, B is sought to 30 s, then the
    player goes back to A, whose lyrics and translations now come from the cache. The player
    is reached through the fake osascript, or as an MPRIS player on a private D-Bus."""
    tmp_path = tmp_path_factory.mktemp("tour")
    result = run_host(tmp_path, "--player", request.param, "--duration", "17", "--speed", "4",
                      "--at", "13:seek=30", "--at", "14.5:previous")
    return (tmp_path,) + result


def test_tour_exits_cleanly_with_snapshots(tour):
    tmp_path, status, stdout, stderr, records = tour
    assert status == 0, stderr
    assert "Traceback" not in stderr
    for name in ("drawer", "themes"):
        path = tmp_path / "out" / f"{name}.png"
        assert f"Snapshot of the {name}: {path}" in stdout
        assert path.read_bytes().startswith(PNG_SIGNATURE)
    # The caches went to the output folder, not to the home directory.
    assert (tmp_path / "out" / "cache" / "cache.db").is_file()
    assert not (tmp_path / "home" / ".tunelo").exists()


def test_tour_song_plays_through_with_lines_following_the_lrc_times(tour):
    *_, records = tour
    track, first_play = plays(records)[0]
    assert track["key"] == SONG_A
    lyrics = of(first_play, "lyrics")[0]
    assert (lyrics["status"], lyrics["lines"]) == ("found", 13)
    lines = [r for r in of(first_play, "line") if r["index"] is not None]
    indexes = [r["index"] for r in lines]
    assert indexes == sorted(indexes) and indexes[0] == 0 and indexes[-1] == 12
    for line in lines:  # the line shown is the one the position had reached
        assert line["time"] <= line["position"]
        assert line["next_time"] is None or line["position"] < line["next_time"]
    assert "Abro la ventana al amanecer" in [r["text"] for r in lines]


def test_tour_second_song_is_fetched_and_a_seek_moves_the_line(tour):
    *_, records = tour
    track, play = plays(records)[1]
    assert track["key"] == SONG_B
    lyrics = of(play, "lyrics")[0]
    # Found by the cleaned title after the exact lookup missed.
    assert (lyrics["status"], lyrics["lines"]) == ("found", 12) and lyrics["requests"] > 1
    seek = next(i for i, r in enumerate(play) if r["event"] == "action"
                and r["what"] == "seek to 30.0 s")
    after = of(play[seek:], "line")[0]
    assert (after["index"], after["time"]) == (9, 29.0)
    assert after["text"] == "le contrôleur fredonne un vieil air"


def test_tour_second_play_comes_from_the_cache_with_translations(tour):
    *_, records = tour
    runs = plays(records)
    (first, first_play), (again, second_play) = runs[0], runs[2]
    assert first["key"] == again["key"] == SONG_A
    assert of(first_play, "lyrics")[0]["requests"] >= 1
    assert of(second_play, "lyrics")[0]["requests"] == 0
    translated = {r["source"]: r["translation"] for r in of(records, "translation")}
    assert translated["Abro la ventana al amanecer"] == "I open the window at dawn"
    # The whole song in one request; each line went to the translation endpoint once: the
    # second play asked the cache.
    assert of(first_play, "translations")[0]["requests"] == 1
    assert of(first_play, "translations")[0]["translated"] == 13
    assert of(second_play, "translations")[0]["requests"] == 0
    asked = [line for r in of(records, "exit")[0]["requests"] if r["kind"] == "translate"
             for line in r["query"]["q"].split("\n")]
    assert len(asked) == len(set(asked))
    assert any(r["translation"] for r in of(second_play, "translation"))


def test_host_says_nothing_playing_and_service_failed(tmp_path):
    status, stdout, stderr, records = run_host(
        tmp_path, "--paused", "--duration", "5",
        "--at", "0.8:fail", "--at", "1:playpause", "--at", "2.2:fail",
        "--at", "2.8:drawer", "--at", "3.2:row=6", "--at", "3.8:previous")
    assert status == 0, stderr
    assert records[0]["event"] == "nothing_playing" and "Nothing is playing." in stdout
    outcomes = [(r["key"], r["status"]) for r in of(records, "lyrics")]
    # "previous" on the first track wraps round to the queue's last.
    assert outcomes == [(SONG_A, "failed"), (SONG_A, "found"), ("vent del nord|les veles", "found")]
    assert "the lyrics service failed" in stdout
    # A double-click on a row of the shown drawer seeks the player to that line.
    click = next(i for i, r in enumerate(records) if r["event"] == "action"
                 and r["what"] == "double-click on drawer row 6")
    assert of(records[:click], "action", what="drawer shown")
    after = of(records[click:], "line")[0]
    assert (after["index"], after["text"]) == (5, "no te vayas antes de la noche")


SONG_WORDS = "bicicletta rossa|chiara venti"
SONG_OFFSET = "maré cheia|os faroleiros"
SONG_PLAIN = "cançó de pluja|neus prat"
SONG_INSTRUMENTAL = "interludio|marina solé"


def test_host_shows_word_timing_offsets_plain_lyrics_and_instrumentals(tmp_path):
    """From the word-timed song on: the offset song (nudged once), the plain-only song, the
    instrumental, then back to the plain song and the instrumental, now remembered."""
    status, stdout, stderr, records = run_host(
        tmp_path, "--track", "4", "--speed", "6", "--duration", "9.5",
        "--at", "3:next", "--at", "4:advance", "--at", "5:next", "--at", "6.5:next",
        "--at", "7.5:previous", "--at", "8.5:next")
    assert status == 0, stderr
    runs = plays(records)
    assert [track["key"] for track, _ in runs] == [
        SONG_WORDS, SONG_OFFSET, SONG_PLAIN, SONG_INSTRUMENTAL, SONG_PLAIN, SONG_INSTRUMENTAL]
    lyrics = [of(play, "lyrics")[0] for _, play in runs]
    assert [(r["status"], r["lines"], r["timed_words"], r["offset"]) for r in lyrics] == [
        ("found", 9, 9, 0.0), ("found", 8, 0, 1.5), ("plain", 6, 0, 0.0),
        ("instrumental", 0, 0, 0.0), ("plain", 6, 0, 0.0), ("instrumental", 0, 0, 0.0)]
    # A remembered miss costs no request the second time.
    assert [r["requests"] > 0 for r in lyrics] == [True] * 4 + [False] * 2
    assert [r["source"] for r in lyrics[4:]] == ["cache", "cache"]

    # The word-timed song's lines are shown without their word stamps.
    assert of(runs[0][1], "line")[0]["text"] == "Pedalo piano lungo il fiume"
    # The offset song: each line is looked up at the player's position plus the file's 1.5 s,
    # plus the person's nudge (+0.5 s) once made.
    shift, offset_lines = 1.5, []
    for record in runs[1][1]:  # in the order they happened
        if record["event"] == "action" and record["what"].startswith("sync advanced"):
            shift = 2.0
        elif record["event"] == "line":
            assert record["position"] == pytest.approx(record["player_position"] + shift)
            assert record["time"] <= record["position"]
            offset_lines.append(record)
    assert shift == 2.0 and offset_lines
    # Plain lyrics walk through at an even pace, and say they are not synced.
    assert of(runs[2][1], "line")[0]["text"] == "Plou sobre els terrats de la ciutat"
    assert "6 lines of plain lyrics, not synced" in stdout
    assert "instrumental, no words to sing along to" in stdout


@pytest.mark.parametrize("position, sung, rest", [
    (11.9, "", "Ho la mundo"),  # before the line: nothing sung yet
    (12.0, "Ho ", "la mundo"),  # the first word lights up as it starts
    (12.6, "Ho la ", "mundo"),
    (13.0, "Ho la mundo", ""),
    (99.0, "Ho la mundo", ""),
])
def test_the_sung_part_of_a_line_follows_its_word_times(position, sung, rest):
    (line,) = LRCParser.parse_words("[00:12.00]<00:12.00>Ho <00:12.50>la <00:13.00>mundo<00:14.00>")
    assert sung_split(line, position) == (sung, rest)
    assert sung + rest == line.text
    (plain,) = LRCParser.parse_words("[00:12.00]Ho la mundo")
    assert sung_split(plain, position) is None


def test_failing_services_show_on_a_run_after_one_that_filled_the_cache(tmp_path):
    status, _, stderr, records = run_host(tmp_path, "--speed", "8", "--duration", "3",
                                          "--at", "1:next")
    assert status == 0, stderr
    assert [r["status"] for r in of(records, "lyrics")] == ["found", "found"]
    status, stdout, stderr, records = run_host(tmp_path, "--duration", "3", "--at", "0.5:fail",
                                               "--at", "1:next")
    assert status == 0, stderr
    # The second track was in the cache: emptied with the failure, it is fetched and fails.
    assert [r["status"] for r in of(records, "lyrics")] == ["found", "failed"]
    assert "the lyrics service failed" in stdout


def test_a_paused_track_stays_shown_as_paused(tmp_path):
    status, stdout, stderr, records = run_host(tmp_path, "--duration", "2.5",
                                               "--at", "1:playpause")
    assert status == 0, stderr
    assert of(records, "paused", display="Luz de Agosto — Marina Solé")
    assert "⏸ paused: Luz de Agosto — Marina Solé" in stdout
    assert not of(records, "nothing_playing")


@pytest.mark.parametrize("args, said", [
    (("--at", "0.5:drawer", "--at", "1:row=99"), "double-click: no line 99 (the drawer has 13)"),
    (("--at", "0.5:drawer", "--at", "1:seek=41.5", "--at", "1.5:row=next"),
     "double-click: the current line is the last one"),
], ids=["no-such-row", "after-the-last-line"])
def test_double_clicks_only_on_rows_that_exist(tmp_path, args, said):
    status, _, stderr, records = run_host(tmp_path, "--duration", "2", *args)
    assert status == 0, stderr
    assert of(records, "action", what=said)
    assert not [r for r in of(records, "action") if r["what"].startswith("double-click on")]


def test_no_drawer_picture_without_lines(tmp_path):
    status, stdout, stderr, records = run_host(tmp_path, "--track", "7", "--duration", "1.5")
    assert status == 0, stderr
    assert of(records, "lyrics")[0]["status"] == "instrumental"
    assert set(of(records, "exit")[0]["snapshots"]) == {"themes"}
    assert not (tmp_path / "out" / "drawer.png").exists()


def test_the_status_line_uses_the_terminals_width(monkeypatch):
    monkeypatch.setenv("COLUMNS", "160")
    status = " · ".join(["13 synced lines", "lyrics cost 1 request(s)",
                         "translations cost 1 request(s)", "drawer hidden"])
    host = types.SimpleNamespace(
        world=types.SimpleNamespace(title="offline demo", detail="", start_hint=""),
        state=None, last_state=None, player_problem="", track_key=None, sync_offset=0.0,
        file_offset=0.0, overlay_visible=False, lyrics_status="idle", note="",
        status_line=lambda: status)
    out = io.StringIO()
    LiveScreen(out=out, color=False).render(host)
    assert status in out.getvalue()


def test_the_live_screen_draws_the_sung_words_in_the_accent_colour():
    host = types.SimpleNamespace(
        world=types.SimpleNamespace(title="offline demo", detail="", start_hint=""),
        state=types.SimpleNamespace(display_info="Song — Artist", player_name="Spotify",
                                    player_position=12.6, duration=40.0),
        last_state=None, player_problem="",
        track_key="song|artist", sync_offset=0.0, file_offset=1.5, overlay_visible=True,
        lyrics_status="found", note="", current_theme=lambda: None,
        overlay_text=lambda: ("Ho la mundo", "Hello world", "next line", ""),
        sung_split=lambda: ("Ho la ", "mundo"), overlay_note=lambda: "",
        status_line=lambda: "", lines=[], at_rest=lambda: False,
        device_delay=0.0, total_offset=1.5)
    out = io.StringIO()
    LiveScreen(out=out, color=True).render(host)
    screen = out.getvalue()
    accent, text = "\x1b[38;2;76;191;255m", "\x1b[38;2;255;255;255m"  # the defaults, no theme
    assert f"{accent}Ho la \x1b[0m" in screen and f"{text}mundo\x1b[0m" in screen
    assert "file offset +1.5 s" in screen

    host.sung_split = lambda: None
    host.lyrics_status, host.overlay_note = "plain", lambda: "plain lyrics: not synced"
    out = io.StringIO()
    LiveScreen(out=out, color=False).render(host)
    assert "│  Ho la mundo " in out.getvalue() and "plain lyrics: not synced" in out.getvalue()


@pytest.mark.parametrize("fields, said", [
    ({"status": "found", "lines": 9, "timed_words": 9, "offset": 0.0, "requests": 1},
     "lyrics: 9 synced lines, 9 timed word by word (1 request)"),
    ({"status": "found", "lines": 8, "timed_words": 0, "offset": -0.25, "requests": 0},
     "lyrics: 8 synced lines, file offset -0.2 s (from the cache, no request)"),
    ({"status": "plain", "lines": 6, "requests": 3},
     "lyrics: 6 lines of plain lyrics, not synced (3 requests)"),
    ({"status": "instrumental", "lines": 0, "requests": 0},
     "lyrics: instrumental, no words to sing along to (from the cache, no request)"),
    ({"status": "none", "lines": 0, "requests": 4},
     "lyrics: no lyrics found for this track (4 requests)"),
    ({"status": "failed", "lines": 0, "requests": 8, "reason": "no answer from x"},
     "lyrics: the lyrics service failed (no answer from x)"),
])
def test_the_log_says_what_kind_of_lyrics_came(fields, said):
    assert describe_event("lyrics", {"t": 0.0, **fields}).strip() == said


@pytest.mark.parametrize("player", [
    "osascript",
    pytest.param("mpris", marks=pytest.mark.skipif(not sys.platform.startswith("linux"),
                                                   reason="D-Bus players live on Linux")),
])
def test_host_ends_cleanly_on_ctrl_c(tmp_path, player):
    home = tmp_path / "home"
    home.mkdir()
    child = subprocess.Popen(
        [sys.executable, "-m", "host", "--plain", "--out", str(tmp_path / "out"),
         "--player", player], cwd=ROOT,
        env=dict(os.environ, HOME=str(home), NO_COLOR="1"), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        for line in child.stdout:
            if "lyrics:" in line:
                break
        # As the terminal sends it: to the host and every process it started.
        os.killpg(child.pid, signal.SIGINT)
        stdout, stderr = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 0, stderr
    assert "Stopped." in stdout and "Traceback" not in stderr
    assert (tmp_path / "out" / "drawer.png").read_bytes().startswith(PNG_SIGNATURE)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="D-Bus players live on Linux")
def test_live_world_on_linux_follows_the_players_of_the_session_bus(monkeypatch):
    from dbus_fast import Variant
    from fakes.mpris import FakePlayer, Loop
    from fakes.private_bus import PrivateBus

    from host import engine as engine_setup, worlds

    bus, loop = PrivateBus(), Loop()
    monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", bus.address)
    spotify = FakePlayer(loop, bus.address, "spotify", identity="Spotify")
    engine = engine_setup.Engine(required=engine_setup.REQUIRED + ("mpris_player",))
    world = worlds.LiveWorld(engine)
    try:
        assert "MPRIS" in world.title
        state = world.player.get_current_state()
        assert (state.player_name, state.track_name, state.player_position) == (
            "Spotify", "Song", pytest.approx(12.5, abs=1.0))
        # The drawer's double-click seeks go to the same player.
        assert engine.lyric_sheet.PlayerManager is world.player
        world.player.seek(42.0, "Spotify")
        assert spotify.recorded() == [
            ("SetPosition", ["/org/mpris/MediaPlayer2/Track/1", 42_000_000])]
        spotify.set(PlaybackStatus=Variant("s", "Paused"))
        deadline = time.monotonic() + 10
        while world.player.get_current_state() is not None and time.monotonic() < deadline:
            time.sleep(0.01)
        assert world.player.get_current_state() is None
    finally:
        world.close()
        spotify.close()
        loop.close()
        bus.close()
    assert engine.lyric_sheet.PlayerManager is engine.player_control.PlayerManager


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="D-Bus players live on Linux")
def test_host_without_dbus_daemon_says_so(tmp_path):
    empty = tmp_path / "bin"
    empty.mkdir()
    done = subprocess.run(
        [sys.executable, "-m", "host", "--player", "mpris", "--plain", "--duration", "1",
         "--out", str(tmp_path / "out")], cwd=ROOT, env=dict(os.environ, PATH=str(empty)),
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert "cannot start dbus-daemon" in done.stderr and "Traceback" not in done.stderr


@pytest.mark.parametrize("done, requests, says", [
    (False, None, "translating…"),
    (True, 2, "translations cost 2 request(s)"),
    (True, 0, "translations from the cache, no request"),
    (True, None, None),  # live: requests to the real endpoint are not counted
])
def test_status_line_tells_what_a_songs_translations_cost(done, requests, says):
    from host.app import HostApp

    host = HostApp.__new__(HostApp)  # the state the status line reads, without an engine
    host.lyrics_status, host.lyrics_requests = "found", 1
    host.lines = [types.SimpleNamespace(text="a line")] * 13
    host.file_offset, host.voices, host.translations = 0.0, [], {"a line": "translated"}
    host.translator, host.translations_done, host.translation_requests = object(), done, requests
    host.drawer, host.state, host.track_key = None, object(), "song|artist"
    host.engine = type("NoEngine", (), {"missing": {}})()
    parts = host.status_line().split(" · ")
    assert parts[:2] == ["13 synced lines", "lyrics cost 1 request(s)"]
    assert parts[2:] == ([says] if says else [])


# --- what the host asks of the platform ----------------------------------------------------

@pytest.mark.parametrize("ask, prompts", [(False, 0), (True, 1)], ids=["check", "ask"])
def test_host_says_how_to_let_hotkeys_fire_and_prompts_only_when_told(tmp_path, ask, prompts):
    # The stand-in's process without the Accessibility trust, then the host as `python -m host`.
    code = ("import sys; sys.path[:0] = sys.argv[1:3]; import HIServices; "
            "HIServices.set_process_trusted(False); from host.__main__ import main; "
            "status = main(sys.argv[3:]); print('prompts:', HIServices.trust_prompts()); "
            "sys.exit(status)")
    events = tmp_path / "events.jsonl"
    args = ["--plain", "--duration", "0.5", "--out", str(tmp_path / "out"), "--events",
            str(events)] + (["--ask-accessibility"] if ask else [])
    done = subprocess.run([sys.executable, "-c", code, os.path.join(ROOT, "standin"), ROOT,
                           *args], cwd=ROOT, env=dict(os.environ, HOME=str(tmp_path)),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    records = [json.loads(line) for line in events.read_text("utf-8").splitlines()]
    assert [r["what"] for r in of(records, "problem")] == [engine.ACCESSIBILITY_HELP]
    assert f"! {engine.ACCESSIBILITY_HELP}" in done.stdout
    assert done.stdout.endswith(f"prompts: {prompts}\n")


def test_a_trusted_host_says_nothing_and_an_unanswered_question_is_said():
    from src.global_keys import HotkeyManager

    class NoServices:
        @staticmethod
        def accessibility_trusted(prompt):
            raise ImportError("No module named 'HIServices'")

    assert engine.hotkeys_blocked(HotkeyManager) is None
    assert engine.hotkeys_blocked(NoServices) == (
        "cannot tell whether global hotkeys can fire (No module named 'HIServices')")


def test_snapshot_colours_are_read_by_their_component_count():
    import Quartz

    fallback = (0.0, 0.0, 0.0, 1.0)
    rgb = Quartz.CGColorCreateGenericRGB(0.1, 0.2, 0.3, 0.4)
    grey = Quartz.CGColorCreateGenericGray(0.5, 0.25)
    assert snapshots._quartz_rgba(rgb, fallback) == (0.1, 0.2, 0.3, 0.4)
    assert snapshots._quartz_rgba(grey, fallback) == (0.5, 0.5, 0.5, 0.25)
    assert snapshots._quartz_rgba("not a colour", fallback) == fallback


@pytest.mark.parametrize("argv, lyrics, translate", [
    (["--live", "--lyrics-url", "http://127.0.0.1:3300/api/"], "http://127.0.0.1:3300/api", None),
    (["--live", "--translate-url", "https://mirror.example"], None, "https://mirror.example"),
])
def test_live_can_use_local_services(argv, lyrics, translate):
    from host import worlds
    from host.__main__ import parse_args

    args = parse_args(argv)
    services = [types.SimpleNamespace(BASE_URL="lyrics default"),
                types.SimpleNamespace(BASE_URL="translate default")]
    fake_engine = types.SimpleNamespace(
        lyric_fetcher=types.SimpleNamespace(LyricsService=services[0], DB_PATH="cache.db"),
        line_translator=types.SimpleNamespace(TranslationService=services[1]),
        player_control=types.SimpleNamespace(PlayerManager=None))
    worlds.LiveWorld(fake_engine, "osascript", lyrics_url=args.lyrics_url,
                     translate_url=args.translate_url)
    assert [s.BASE_URL for s in services] == [lyrics or "lyrics default",
                                              translate or "translate default"]


@pytest.mark.parametrize("argv", [["--lyrics-url", "http://127.0.0.1:3300/api"],
                                  ["--live", "--translate-url", "ftp://example"]])
def test_the_service_options_need_live_and_a_web_url(argv, capsys):
    from host.__main__ import parse_args

    with pytest.raises(SystemExit):
        parse_args(argv)
    assert "--" in capsys.readouterr().err
