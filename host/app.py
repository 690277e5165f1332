"""The demo host application: the road of one track, from the poll to the highlighted line.

On every 250 ms tick the host asks the player what is playing. A new track starts a background
lyrics fetch (`fetch_lyrics_detailed`); its callback runs on the fetch worker and only puts the
result into `inbox`, which the main thread empties. The lines found are translated with one call
for the whole song (lines whose file carries their translation are not asked for), whose answers
come into `inbox` the same way. Each tick then looks up the current line (for the position
shifted by the engine's total offset: the lyrics file's own offset, the person's sync nudge for
the song, which the engine remembers, and the audio device's delay), shows it with its
translation and the next line, and pushes the lines and the index to the full-lyrics drawer; the
live screen marks the words of the current line already sung, colours duet voices and dims
background vocals. A pause in the lyrics shows a rest, no line lit. Tracks without synced lyrics
show "Instrumental", or their plain lyrics with a note that they are not synced. Hotkey actions
arrive as calls queued for the main thread, on the app controller below.
"""
import json
import queue
import time

from host.engine import hotkeys_blocked

POLL_INTERVAL = 0.25  # seconds between two player polls
SYNC_STEP = 0.5  # seconds one press of the sync hotkeys moves the lyrics
THEME_ORDER = ("dark", "light", "cyberpunk", "gold", "carbon", "chameleon")

# The global hotkeys by key code (Option+Command with L, D, left and right arrow) and the
# action each sends to the app controller.
HOTKEYS = {
    "overlay": (37, "toggleOverlay:"),
    "drawer": (2, "toggleLyricsDrawer:"),
    "advance": (123, "quickAdvanceSync:"),
    "delay": (124, "quickDelaySync:"),
}

# Terminal keys and the host actions they stand for.
KEYS = {
    "l": "overlay", "d": "drawer", "LEFT": "advance", "RIGHT": "delay", "[": "advance",
    "]": "delay", " ": "playpause", "n": "next", "p": "previous", ",": "back",
    ".": "forward", "g": "row=next", "t": "theme", "x": "fail", "q": "quit", "Q": "quit",
    "0": "resetsync",
}
REST = "♪"  # what a pause in the lyrics shows


class DrawerLine:
    """A line record for the drawer, which reads `text` and `timestamp` (seconds)."""

    __slots__ = ("text", "timestamp")

    def __init__(self, text, timestamp):
        self.text = text
        self.timestamp = timestamp

    def __repr__(self):
        return f"DrawerLine({self.timestamp:.2f}, {self.text!r})"


# The host's lyrics status for each kind of answer of the lyrics service.
STATUS_OF_KIND = {"synced": "found", "plain": "plain", "instrumental": "instrumental",
                  "none": "none", "failed": "failed"}
PLAIN_NOTE = "plain lyrics: not synced to the music, shown at an even pace"
SECONDS_PER_PLAIN_LINE = 4.0  # the pace of plain lyrics when the track's length is unknown


def sung_split(line, position):
    """The current line's text split where the singing is: (the words begun by `position`, the
    rest). None for a line without timed words."""
    words = getattr(line, "words", None)
    if not words:
        return None
    joined = "".join(text for _, text in words)
    begun = 0
    for start, text in words:
        if start > position:
            break
        begun += len(text)
    shown = joined.strip()  # the line's text
    cut = min(len(shown), max(0, begun - (len(joined) - len(joined.lstrip()))))
    return shown[:cut], shown[cut:]


def plain_lines(line_type, plain_text, duration):
    """Plain lyrics as timed lines spread evenly over the track, so that the overlay and the
    drawer can walk through them (the overlay says they are not synced)."""
    texts = [text.strip() for text in plain_text.splitlines() if text.strip()]
    step = duration / len(texts) if texts and duration > 0 else SECONDS_PER_PLAIN_LINE
    return [line_type(round(i * step, 3), text) for i, text in enumerate(texts)]


_controller_class = None


def app_controller_class(NSObject):
    """The app controller: a platform object answering the four hotkey actions.

    Made once per process (the bridge registers the class by name with the object runtime).
    """
    global _controller_class
    if _controller_class is not None:
        return _controller_class
    try:
        # The bridge's super for platform classes; IBAction registers an action method.
        from objc import IBAction as action, super as objc_super
    except ImportError:
        objc_super, action = super, (lambda method: method)

    class TuneloAppController(NSObject):
        def initWithHost_(self, host):
            self = objc_super(TuneloAppController, self).init()
            if self is None:
                return None
            self.host = host
            return self

        @action
        def toggleOverlay_(self, sender):
            if self.host is not None:
                self.host.toggle_overlay()

        @action
        def toggleLyricsDrawer_(self, sender):
            if self.host is not None:
                self.host.toggle_drawer()

        @action
        def quickAdvanceSync_(self, sender):
            if self.host is not None:
                self.host.shift_sync(+SYNC_STEP)

        @action
        def quickDelaySync_(self, sender):
            if self.host is not None:
                self.host.shift_sync(-SYNC_STEP)

    _controller_class = TuneloAppController
    return _controller_class


class HostApp:
    """The host's state and its main-thread work. `run()` is the poll loop."""

    def __init__(self, engine, platform, world, view, lang="en", events_path=None,
                 clock=time.monotonic, ask_accessibility=False, device_delay=None):
        self.engine = engine
        self.platform = platform
        self.world = world
        self.view = view
        self.lang = lang
        self.clock = clock
        self.started = clock()
        self._events = open(events_path, "w", encoding="utf-8") if events_path else None
        self.inbox = queue.Queue()  # (kind, payload...) from worker threads

        # Engine objects.
        self.player = world.player  # PlayerManager, or the MPRIS bridge (host/worlds.py)
        self.parser = engine.lrc_reader.LRCParser
        self.lyrics_service = engine.lyric_fetcher.LyricsService.shared()
        self.translator = (engine.line_translator.TranslationService.shared()
                           if engine.has("line_translator") else None)
        self.controller = app_controller_class(platform.appkit.NSObject).alloc().initWithHost_(
            self)
        self.drawer = None
        if engine.has("lyric_sheet"):
            self.drawer = engine.lyric_sheet.LyricsDrawerController.alloc().initWithApp_(
                self.controller)
        self.hotkeys = None
        if engine.has("global_keys"):
            self.hotkeys = engine.global_keys.HotkeyManager(self.controller)
            self.hotkeys.start()

        # What is playing and what is shown.
        self.state = None  # the last PlayerState; None while nothing plays
        self.last_state = None  # the state before the player stopped playing (shown paused)
        self.player_problem = ""  # why the player could not be asked ("" when it answered)
        self.track_key = None  # key of the last track seen (kept while paused)
        self.player_name = "Spotify"
        self.lines = []  # the current track's lines (WordLine, or LyricLine for plain lyrics)
        self.lyrics_status = "idle"  # idle | fetching | found | plain | instrumental | none | failed
        self.lyrics_source = ""  # the lookup that found them ("cache" when remembered)
        self.lyrics_requests = None  # requests the last fetch cost (offline only)
        self.file_offset = 0.0  # the lyrics file's own [offset:], in seconds
        self.polled_at = clock()  # when the last state was read
        self.index = None  # current line, or None
        self.translations = {}  # line text -> translation ("" none, None while asked)
        self.translations_done = False  # every line of the song answered
        self.translation_requests = None  # requests the song's translations cost (offline only)
        self.track_names = None  # (track, artist) of the track, as its nudge is kept by
        self.sync_offset = 0.0  # the person's nudge for this song, remembered by the engine
        if device_delay is not None:
            self.lyrics_service.set_device_delay(device_delay)
        self.device_delay = self.lyrics_service.device_delay()  # every song's, remembered too
        self.total_offset = -self.device_delay  # what the position is moved by
        self.voices = []  # the song's voices in order of appearance ("v1", "v2", ...)
        self.overlay_visible = True
        self.drawer_visible = False
        self.theme_key = "dark"
        self.chameleon = None
        self.note = ""
        self._polled = False
        for name, reason in engine.missing.items():
            self.emit("problem", what=f"{name} is not available ({reason})")
        if self.hotkeys is not None:
            blocked = hotkeys_blocked(engine.global_keys.HotkeyManager, ask_accessibility)
            if blocked:
                self.emit("problem", what=blocked)
        self.rebuild_chameleon(None)

    # --- events ------------------------------------------------------------------------------

    def emit(self, name, **fields):
        fields["t"] = round(self.clock() - self.started, 3)
        if self._events is not None:
            self._events.write(json.dumps({"event": name, **fields}, ensure_ascii=False) + "\n")
            self._events.flush()
        self.view.event(self, name, fields)

    def say(self, what):
        """A short note about the last action, shown under the lyrics."""
        self.note = what
        self.emit("action", what=what)

    # --- the poll ----------------------------------------------------------------------------

    def poll(self):
        reading = self.player.get_current_state_detailed()
        state = reading.state
        first = not self._polled
        self._polled = True
        if reading.problem != self.player_problem and reading.problem:
            self.emit("unreachable", problem=reading.problem)
        self.player_problem = reading.problem
        if state is None:
            if self.state is not None and not reading.problem:
                # The players answered and none plays: the track shown is paused (or stopped).
                self.last_state = self.state
                self.emit("paused", display=self.state.display_info)
            elif first and not reading.problem:
                self.emit("nothing_playing")
            if reading.problem:
                self.last_state = None
            self.state = None
            return
        self.last_state = None
        self.state = state
        self.polled_at = self.clock()
        self.player_name = state.player_name
        if state.track_key != self.track_key:
            self.start_track(state)
        self.update_line()

    def start_track(self, state):
        """A new track: forget the old lines, fetch the new ones in the background."""
        self.track_key = key = state.track_key
        self.lines, self.index, self.translations = [], None, {}
        self.translations_done, self.translation_requests = False, None
        self.lyrics_status, self.lyrics_requests = "fetching", None
        self.lyrics_source, self.file_offset, self.voices = "", 0.0, []
        self.track_names = (state.track_name, state.artist_name)
        self.sync_offset = self.lyrics_service.sync_nudge(*self.track_names)
        self.refresh_offset()
        self.push_lines_to_drawer()
        self.emit("track", key=key, display=state.display_info, player=state.player_name,
                  duration=state.duration, nudge=self.sync_offset,
                  device_delay=self.device_delay)
        # Requests counted while this fetch runs (another fetch running at the same time, after
        # a quick skip, would be counted in too).
        before = self.world.lyrics_requests()
        duration = state.duration

        def on_lyrics(result):
            # On the fetch worker: hand over only.
            after = self.world.lyrics_requests()
            cost = None if before is None else after - before
            self.inbox.put(("lyrics", key, result, duration, cost))

        self.lyrics_service.fetch_lyrics_detailed(state.track_name, state.artist_name,
                                                  state.album_name, state.duration, on_lyrics)
        self.rebuild_chameleon(state)

    def refresh_offset(self):
        """Ask the engine for the total offset: the file's, plus the song's nudge, minus the
        device delay."""
        if self.track_names is None:
            self.total_offset = round(self.file_offset + self.sync_offset - self.device_delay, 3)
        else:
            self.total_offset = self.lyrics_service.total_offset(*self.track_names,
                                                                 self.file_offset)

    def lyrics_position(self, live=False):
        """The position the lyrics are looked up for: the player's, moved by the total offset.
        `live` runs it on from the last poll (for drawing between polls; at most a second, in
        case the player stopped meanwhile)."""
        position = self.state.player_position + self.total_offset
        if live:
            position += min(1.0, max(0.0, self.clock() - self.polled_at))
        return position

    def update_line(self):
        """Look up the current line for the (shifted) position; show and push it."""
        if self.state is None:
            return
        position = self.lyrics_position()
        index = self.parser.current_line_index(position, self.lines) if self.lines else None
        if index != self.index:
            self.index = index
            if self.lines:
                line, upcoming = self.shown_lines()
                self.emit("line", index=index, count=len(self.lines), position=position,
                          player_position=self.state.player_position,
                          time=line.time if line else None,
                          next_time=upcoming.time if upcoming else None,
                          text=line.text if line else None,
                          translation=(getattr(line, "translation", None)
                                       or self.translations.get(line.text)) if line else None,
                          rest=self.at_rest(), voice=getattr(line, "voice", None),
                          background=getattr(line, "background", None))
        if self.drawer is not None:
            self.drawer.highlightLineIndex_(-1 if index is None or self.at_rest() else index)

    def at_rest(self):
        """True during a pause of the lyrics (a timed line without words): no line is lit."""
        return self.index is not None and self.index < len(self.lines) and \
            self.lyrics_status == "found" and not self.lines[self.index].text

    def push_lines_to_drawer(self):
        if self.drawer is not None:
            records = [DrawerLine(line.text or REST, line.time) for line in self.lines]
            self.drawer.updateLyrics_player_(records, self.player_name)

    # --- translations ------------------------------------------------------------------------

    def request_translations(self):
        """Ask for the whole song at once: one call, a request or two for a song not seen
        before, none for one whose lines are all in the cache."""
        if self.translator is None or not self.lines:
            return
        key = self.track_key
        # Pauses have nothing to translate; lines the file translates itself need no request.
        texts = list(dict.fromkeys(line.text for line in self.lines
                                   if line.text and not getattr(line, "translation", None)))
        self.translations = dict.fromkeys(texts)  # None: asked
        self.translations_done, self.translation_requests = False, None
        embedded = sum(1 for line in self.lines if getattr(line, "translation", None))
        if not texts:
            self.translations_done, self.translation_requests = True, 0
            self.emit("translations", key=key, lines=sum(1 for line in self.lines if line.text),
                      requests=0, translated=embedded, embedded=embedded)
            return
        # Requests counted while this song is translated (a lyrics fetch does not count here).
        before = self.world.translation_requests()

        def on_translation(source, translated):
            # On a translation worker: hand over only. (None, None) says all lines are done.
            if source is None:
                after = self.world.translation_requests()
                self.inbox.put(("translations_done", key,
                                None if before is None else after - before))
            else:
                self.inbox.put(("translation", key, source, translated))

        self.translator.translate_lines(texts, self.lang, on_translation)

    # --- work handed over by the workers -----------------------------------------------------

    def take_inbox(self):
        while True:
            try:
                item = self.inbox.get_nowait()
            except queue.Empty:
                return
            if item[0] == "lyrics":
                self.lyrics_arrived(*item[1:])
            elif item[0] == "translation":
                self.translation_arrived(*item[1:])
            elif item[0] == "translations_done":
                self.translations_finished(*item[1:])

    def lyrics_arrived(self, key, result, duration, cost):
        if key != self.track_key:
            # The player moved on while this fetch ran: the answer no longer applies.
            self.emit("stale", key=key)
            return
        status = STATUS_OF_KIND.get(result.kind, "failed")
        if status == "plain":
            lines = plain_lines(self.engine.lrc_reader.LyricLine, result.plain_text, duration)
        else:
            # The lines with their words: their texts are without word stamps, which `lines`
            # would still show.
            lines = list(result.words)
        self.lines, self.lyrics_status, self.lyrics_requests = lines, status, cost
        self.lyrics_source, self.file_offset = result.source, result.offset
        self.voices = list(dict.fromkeys(line.voice for line in lines
                                         if getattr(line, "voice", None)))
        self.refresh_offset()
        self.index = None
        fields = {"key": key, "lines": len(lines), "status": status, "requests": cost,
                  "source": result.source, "offset": result.offset,
                  "timed_words": sum(1 for line in lines if getattr(line, "words", None)),
                  "rests": sum(1 for line in lines if not line.text),
                  "embedded_translations": sum(1 for line in lines
                                               if getattr(line, "translation", None)),
                  "voices": self.voices,
                  "backgrounds": sum(1 for line in lines if getattr(line, "background", None))}
        if status == "failed":
            fields["reason"] = ("no answer from "
                                + self.engine.lyric_fetcher.LyricsService.BASE_URL)
        self.emit("lyrics", **fields)
        self.push_lines_to_drawer()
        if lines:
            self.request_translations()
            self.update_line()

    def translation_arrived(self, key, source, translated):
        if key != self.track_key or source not in self.translations:
            return  # a line of an earlier track
        self.translations[source] = translated
        current = self.index is not None and self.lines[self.index].text == source
        self.emit("translation", source=source, translation=translated, current=current)

    def translations_finished(self, key, cost):
        if key != self.track_key:
            return
        self.translations_done, self.translation_requests = True, cost
        self.emit("translations", key=key, lines=sum(1 for line in self.lines if line.text),
                  requests=cost,
                  translated=sum(1 for line in self.lines if self._translation_text(line)),
                  embedded=sum(1 for line in self.lines if getattr(line, "translation", None)))

    # --- what the overlay shows --------------------------------------------------------------

    def overlay_text(self):
        """(current line, its translation, next line, its translation) as shown."""
        if self.state is None and self.last_state is None and self.player_problem:
            return ("Cannot reach the player.", self.player_problem, "", "")
        if self.state is None and self.track_key is None:
            return ("Nothing is playing.", self.world.start_hint, "", "")
        if self.lyrics_status == "fetching":
            return ("Fetching lyrics…", "", "", "")
        if self.lyrics_status == "none":
            return ("No lyrics found for this track.", "", "", "")
        if self.lyrics_status == "instrumental":
            return ("♪ Instrumental ♪", "no words to sing along to: enjoy the music", "", "")
        if self.lyrics_status == "failed":
            return ("The lyrics service failed: no answer.", self.world.failure_hint, "", "")
        if not self.lines:
            return ("", "", "", "")
        current, upcoming = self.shown_lines()
        return (current.text if current and current.text else REST,
                self._translation_text(current),
                upcoming.text if upcoming else "",
                self._translation_text(upcoming))

    def overlay_note(self):
        """A note the overlay shows under the lines ("" for none)."""
        return PLAIN_NOTE if self.lyrics_status == "plain" and self.lines else ""

    def sung_split(self):
        """(sung, rest) of the current line at the position now, or None when the current line
        has no timed words."""
        if self.state is None or self.index is None or self.index >= len(self.lines):
            return None
        return sung_split(self.lines[self.index], self.lyrics_position(live=True))

    def shown_lines(self):
        """(current line or None before the first, next line or None after the last)."""
        following = 0 if self.index is None else self.index + 1
        return (None if self.index is None else self.lines[self.index],
                self.lines[following] if following < len(self.lines) else None)

    def voice_number(self, line):
        """0 for the song's first voice, 1 for its second, ...; None for a line without one."""
        voice = getattr(line, "voice", None)
        return self.voices.index(voice) if voice in self.voices else None

    def _translation_text(self, line):
        if line is not None and getattr(line, "translation", None):
            return line.translation  # the file's own
        if line is None or self.translator is None:
            return ""
        translated = self.translations.get(line.text)
        return "…" if translated is None and line.text in self.translations else translated or ""

    def status_line(self):
        parts = []
        if self.lyrics_status == "found":
            timed = sum(1 for line in self.lines if getattr(line, "words", None))
            rests = sum(1 for line in self.lines if not line.text)
            parts.append(f"{len(self.lines) - rests} synced lines"
                         + (f", {timed} timed word by word" if timed else "")
                         + (f", {rests} rests" if rests else "")
                         + (f", {len(self.voices)} voices" if self.voices else ""))
        elif self.lyrics_status == "plain":
            parts.append(f"{len(self.lines)} lines of plain lyrics, not synced")
        if self.file_offset:
            parts.append(f"file offset {self.file_offset:+.1f} s")
        if self.lyrics_requests is not None and self.lyrics_status != "fetching":
            parts.append("lyrics from the cache, no request" if self.lyrics_requests == 0
                         else f"lyrics cost {self.lyrics_requests} request(s)")
        if self.translator is not None and self.lines:
            if not self.translations_done:
                parts.append("translating…")
            elif not self.translations and self.translation_requests == 0:
                parts.append("translations from the lyrics file")
            elif self.translation_requests is not None:
                parts.append("translations from the cache, no request"
                             if self.translation_requests == 0
                             else f"translations cost {self.translation_requests} request(s)")
        if self.drawer is not None:
            parts.append("drawer shown" if self.drawer_visible else "drawer hidden")
        if self.state is None and self.last_state is not None:
            parts.append("paused")
        if self.engine.missing:
            parts.append("not built: " + ", ".join(sorted(self.engine.missing)))
        return " · ".join(parts)

    # --- themes ------------------------------------------------------------------------------

    def rebuild_chameleon(self, state):
        """The artwork theme of the track's cover (the default colour without a cover)."""
        if not self.engine.has("art_palette"):
            return
        image = None
        cover = self.world.cover_for(state) if state is not None else None
        if cover:
            image = self.platform.appkit.NSImage.alloc().initWithContentsOfFile_(cover)
        self.chameleon = self.engine.art_palette.ChameleonEngine.create_chameleon_theme(image)

    def theme(self, key):
        if key == "chameleon":
            return self.chameleon
        if not self.engine.has("glass_themes"):
            return None
        return self.engine.glass_themes.get_theme(key)

    def current_theme(self):
        return self.theme(self.theme_key)

    # --- actions of the app controller (main thread) -----------------------------------------

    def toggle_overlay(self):
        self.overlay_visible = not self.overlay_visible
        self.say("overlay shown" if self.overlay_visible else "overlay hidden")

    def toggle_drawer(self):
        if self.drawer is None:
            self.say("the drawer is not available")
            return
        self.drawer.toggleWindow()
        window = getattr(self.drawer, "_window", None)
        self.drawer_visible = bool(window is not None and window.isVisible())
        self.say("drawer shown" if self.drawer_visible else "drawer hidden")

    def shift_sync(self, seconds):
        """Nudge this song's lyrics; the engine remembers it for the song's next plays."""
        self.set_nudge(round(self.sync_offset + seconds, 3))
        self.say(f"sync {'advanced' if seconds > 0 else 'delayed'}: lyrics now "
                 f"{self.sync_offset:+.1f} s for this song (total {self.total_offset:+.2f} s)")
        self.update_line()

    def reset_sync(self):
        self.set_nudge(0.0)
        self.say(f"sync nudge forgotten for this song (total {self.total_offset:+.2f} s)")
        self.update_line()

    def set_nudge(self, seconds):
        try:
            if self.track_names is not None:
                if seconds:
                    self.lyrics_service.set_sync_nudge(*self.track_names, seconds)
                else:
                    self.lyrics_service.clear_sync_nudge(*self.track_names)
            self.sync_offset = seconds
        except (OSError, ValueError) as error:  # a full disk, a nudge beyond a minute
            self.say(f"sync nudge not kept: {error}")
        self.refresh_offset()

    # --- host actions: keys and the scripted run ---------------------------------------------

    def act(self, action):
        """Carry out a named action (a terminal key's, or one of a `--at` script)."""
        name, _, argument = action.partition("=")
        if name in HOTKEYS:
            code, selector = HOTKEYS[name]
            # As if Option+Command+key were pressed in another application; the action comes
            # back to the controller through the main-thread queue.
            if not self.platform.press_global_hotkey(code):
                self.controller.performSelectorOnMainThread_withObject_waitUntilDone_(
                    selector, None, False)
        elif name in ("playpause", "next", "previous", "seek", "back", "forward"):
            self.transport(name, argument)
        elif name == "row":
            self.double_click_drawer_row(argument)
        elif name == "resetsync":
            self.reset_sync()
        elif name == "theme":
            self.theme_key = THEME_ORDER[(THEME_ORDER.index(self.theme_key) + 1)
                                         % len(THEME_ORDER)]
            theme = self.current_theme()
            self.say(f"theme: {getattr(theme, 'name', self.theme_key)}")
        elif name == "fail":
            self.say(self.world.toggle_failing())
            if self.lyrics_status == "failed":
                self.track_key = None  # the next poll fetches the track's lyrics again
        elif name == "quit":
            raise SystemExit(0)
        else:
            self.say(f"unknown action {action!r}")

    def transport(self, name, argument=""):
        player = self.player_name
        try:
            if name == "playpause":
                self.player.play_pause(player)
            elif name == "next":
                self.player.next_track(player)
            elif name == "previous":
                self.player.previous_track(player)
            else:
                position = self.state.player_position if self.state else 0.0
                target = {"back": position - 5.0, "forward": position + 5.0}.get(name)
                target = float(argument) if target is None else max(0.0, target)
                self.player.seek(target, player)
                name = f"seek to {target:.1f} s"
        except Exception as error:  # the transport commands report their failures
            self.say(f"player command failed: {error}")
            return
        self.say({"playpause": "play/pause", "next": "next track",
                  "previous": "previous track"}.get(name, name))
        self.poll()

    def double_click_drawer_row(self, which):
        """Double-click a drawer row (`which`: the line number, 1 for the first, or "next" for
        the line after the current one): the drawer seeks the player to that line. Needs the
        stand-in, which can click, and a drawer that has been shown."""
        table = getattr(self.drawer, "_table_view", None)
        if table is None or not hasattr(table, "simulate_double_click"):
            self.say("double-click: show the drawer first (d)")
            return
        try:
            row = ((0 if self.index is None else self.index + 1) if which == "next"
                   else int(which) - 1)
        except ValueError:
            self.say(f"double-click: no row {which!r}")
            return
        if not 0 <= row < len(self.lines):
            self.say("double-click: the current line is the last one" if which == "next"
                     and self.lines else f"double-click: no line {row + 1} (the drawer has "
                     f"{len(self.lines)})")
            return
        self.say(f"double-click on drawer row {row + 1}")
        table.simulate_double_click(row)
        self.poll()

    # --- the loop ----------------------------------------------------------------------------

    def run(self, duration=None, keys=None, script=()):
        """Poll, hand over, draw and read keys until `duration` runs out or the person quits."""
        script = sorted(script)
        next_poll = self.clock()
        while True:
            now = self.clock()
            elapsed = now - self.started
            if duration is not None and elapsed >= duration:
                return
            while script and script[0][0] <= elapsed:
                self.act(script.pop(0)[1])
            if now >= next_poll:
                self.poll()
                next_poll = max(next_poll + POLL_INTERVAL, self.clock())
            self.take_inbox()
            self.platform.run_main_thread_calls()
            self.view.render(self)
            wait = min(0.1, max(0.0, next_poll - self.clock()))
            if keys is not None:
                for key in keys.read(wait):
                    if key in KEYS:
                        self.act(KEYS[key])
            else:
                time.sleep(wait)

    def close(self):
        """Stop the hotkeys and let go of every engine object (the controller and the host
        refer to each other, so nothing would be freed before the interpreter's last sweep)."""
        if self.hotkeys is not None:
            self.hotkeys.stop()
        if self._events is not None:
            self._events.close()
            self._events = None
        self.controller.host = None
        self.hotkeys = self.drawer = self.controller = None
        self.state = self.last_state = self.chameleon = None
        self.lines = []
