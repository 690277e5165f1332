"""The demo's local stand-ins for the two web services the engine talks to, on 127.0.0.1: the
LRCLIB lyrics API (fakes.lrclib) serving the demo songs, and the translation endpoint
(fakes.translation) answering from the demo's translation table; a line already in the target
language comes back unchanged (so the engine shows no translation), any other line gets a
visible toy translation marked with the target language.

Every request is logged, so a host or a test can show that a cached song costs no request.
Setting `failing` makes every answer a server error (LRCLIB's 500, the endpoint's 503 page), to
show what a broken service looks like; `refuse_translations` makes the translation endpoint
answer HTTP 429 ("too many requests"), as the real one does to a client that asks too often.
"""
from fakes.lrclib import Lrclib, server_error
from fakes.translation import TranslationEndpoint
from fakes.web import Reply
from host import catalog

UNAVAILABLE = Reply(b"<html><title>Error 503 (Server Error)</title><p>Service Unavailable</p>"
                    b"</html>", status=503, headers={"Content-Type": "text/html; charset=UTF-8"})


class SubstituteServices:
    """Both services, each on an ephemeral port of its own; `start()` and `stop()`."""

    def __init__(self):
        self._failing = False
        self.lyrics = self.translation = None

    def start(self):
        self.lyrics = Lrclib([record.as_json() for record in catalog.load_lyrics_records()])
        translations, source_language = catalog.load_translations()
        self.translation = TranslationEndpoint(translations, source_language)
        return self

    def stop(self):
        for server in (self.lyrics, self.translation):
            if server is not None:
                server.close()
        self.lyrics = self.translation = None

    @property
    def lyrics_base_url(self):
        """What `LyricsService.BASE_URL` is set to: the API prefix, no trailing slash."""
        return self.lyrics.base_url

    @property
    def translate_base_url(self):
        """What `TranslationService.BASE_URL` is set to."""
        return self.translation.url

    @property
    def failing(self):
        return self._failing

    @failing.setter
    def failing(self, failing):
        self._failing = failing
        self.lyrics.override = (lambda request: server_error()) if failing else None
        self.translation.override = (lambda request: UNAVAILABLE) if failing else None

    def count(self, kind):
        """Requests served so far: kind "lyrics" (get and search) or "translate"."""
        return {"lyrics": self.lyrics, "translate": self.translation}[kind].count()

    def request_log(self):
        """Every request served so far, oldest first: {"kind", "path", "query"}."""
        served = [(request, "lyrics") for request in self.lyrics.requests]
        served += [(request, "translate") for request in self.translation.requests]
        return [{"kind": kind, "path": request.path, "query": dict(request.params)}
                for request, kind in sorted(served, key=lambda pair: pair[0].time)]

    def refuse_translations(self, every=1, retry_after=None):
        """From now on answer HTTP 429 to every `every`-th translation request (1: to all of
        them, 0: to none again), with a Retry-After header when `retry_after` is given."""
        if every:
            self.translation.refuse(every=every, retry_after=retry_after)
        else:
            self.translation.stop_refusing()
