"""The translation endpoint on 127.0.0.1 (`/translate_a/single?client=gtx&sl=auto&tl=..&dt=t&q=..`),
answering as the real one does: `[[[translation, source, null, null, 10], ...], null, detected,
null, null, null, null, []]`, one segment per sentence (its head keeps the blank that follows the
sentence), the line break of a text of several lines ending the last segment of its line, in
both the head and the source. Its refusal is the real one: HTTP 429 with an HTML page and no
Retry-After (`refuse()`).

A line's translation comes from, in this order: `answers` (line -> translation, any language),
`translations` (target language -> {line -> translation}), the line itself when
`source_language` says it is already in the target language, else `marked(line, target)`.
`answers` may also hold the whole answer to one query text: a `Reply`, a `Redirect` or `HANG`.
"""
import re
import threading

from fakes.web import RecordingServer, Reply

# Where a sentence ends: after its closing mark and the blanks that follow it.
_SENTENCE_END = re.compile(r"(?<=[.!?\u3002\uff01\uff1f])\s+")
# The page the endpoint answers a refused request with (its "unusual traffic" page), in short.
REFUSAL_PAGE = (b"<html><head><meta http-equiv=\"content-type\" content=\"text/html; "
                b"charset=utf-8\"><title>Sorry...</title></head><body><div><h1>Sorry...</h1>"
                b"<p>We're sorry but your computer or network may be sending automated queries. "
                b"To protect our users, we can't process your request right now.</p></div>"
                b"</body></html>")

HANG = "hang"  # an answer in `answers`: the endpoint accepts the request and does not answer
HANG_LIMIT = 60.0  # seconds a hung answer waits at most for `close()`


def sentences(text):
    """The text cut after each sentence, each piece keeping the blanks that follow it."""
    pieces, start = [], 0
    for end in _SENTENCE_END.finditer(text):
        pieces.append(text[start:end.end()])
        start = end.end()
    return pieces + [text[start:]] if start < len(text) or not pieces else pieces


def segments(translated, line):
    """A line's segments: its translation and its text cut into sentences alike, paired in order
    (the translation's remainder, or the text's, going with the last pair)."""
    heads, sources = sentences(translated), sentences(line)
    count = min(len(heads), len(sources))
    heads = heads[:count - 1] + ["".join(heads[count - 1:])]
    sources = sources[:count - 1] + ["".join(sources[count - 1:])]
    return [[head, source, None, None, 10] for head, source in zip(heads, sources)]


def marked(line, lang):
    """The stand-in endpoint's translation of one line: the line marked with the language."""
    return f"<{lang}>{line}"


class Redirect:
    """An answer in `answers`: sends the client through `hops` redirects (to /hop/1, /hop/2, ...
    with the same query) before the ordinary answer."""

    def __init__(self, hops=1, code=302):
        self.hops, self.code = hops, code


class TranslationEndpoint(RecordingServer):
    """The endpoint on a `RecordingServer`. `merge_lines` answers a text of several lines as one
    line instead, so that its line count does not match. `refuse(...)` makes it answer with an
    error status (429 by default) on demand."""

    def __init__(self, translations=None, source_language=None, tls_context=None):
        self.answers = {}
        self.translations = {} if translations is None else translations
        self.source_language = {} if source_language is None else source_language
        self.merge_lines = False
        self.released = threading.Event()  # set by close(): ends every HANG
        self._refusal = None
        self._count_lock = threading.Lock()
        super().__init__(self._answer, tls_context)

    def refuse(self, count=None, every=None, status=429, retry_after=None):
        """From now on refuse the next `count` requests, every `every`-th request, or, with
        neither, all of them: with the real endpoint's 429 page by default. Another `status`
        (503) or a Retry-After header (`retry_after`, which the real endpoint does not send)
        tries how the engine takes them."""
        with self._count_lock:
            self._refusal = {"count": count, "every": every, "status": status,
                             "retry_after": retry_after, "seen": 0}

    def stop_refusing(self):
        with self._count_lock:
            self._refusal = None

    def texts(self):
        """The text (`q`) of every request so far, in the order they arrived."""
        return [dict(r.params).get("q") for r in self.requests]

    def sent(self):
        """(path with query, User-Agent) of every request so far."""
        return [(r.target, r.headers.get("User-Agent")) for r in self.requests]

    def close(self):
        self.released.set()
        super().close()

    def translate(self, line, target):
        """One line's translation, by the rules in the module's text."""
        if isinstance(self.answers.get(line), str):
            return self.answers[line]
        translated = self.translations.get(target, {}).get(line)
        if translated is not None:
            return translated
        return line if self.source_language.get(line) == target else marked(line, target)

    def _refused(self):
        with self._count_lock:
            refusal = self._refusal
            if refusal is None:
                return None
            refusal["seen"] += 1
            if refusal["count"] is not None:
                refused = refusal["seen"] <= refusal["count"]
            elif refusal["every"] is not None:
                refused = refusal["seen"] % refusal["every"] == 0
            else:
                refused = True
        if not refused:
            return None
        headers = {"Content-Type": "text/html; charset=UTF-8"}
        if refusal["retry_after"] is not None:
            headers["Retry-After"] = str(refusal["retry_after"])
        return Reply(REFUSAL_PAGE, status=refusal["status"], headers=headers)

    def _answer(self, request):
        refused = self._refused()
        if refused is not None:
            return refused
        params = dict(request.params)
        text, target = params.get("q", ""), params.get("tl", "")
        whole = self.answers.get(text)
        if whole == HANG:
            return Reply(hold=self.released, hold_limit=HANG_LIMIT)
        if isinstance(whole, Redirect):
            hop = int(request.path.rsplit("/", 1)[-1]) if request.path.startswith("/hop/") else 0
            if hop < whole.hops:
                return Reply(status=whole.code,
                             headers={"Location": f"/hop/{hop + 1}?{request.query}"})
        elif isinstance(whole, Reply):
            return whole
        if params.get("client") != "gtx" or not text or not target:
            return Reply({"error": "client=gtx, tl and q are required"}, status=400)
        lines = text.split("\n")
        translated = [self.translate(line, target) for line in lines]
        detected = next((self.source_language[line] for line in lines
                         if line in self.source_language), "auto")
        if self.merge_lines and len(lines) > 1:
            found = [[" ".join(translated), text, None, None, 10]]
        else:
            found = []
            for i, (piece, line) in enumerate(zip(translated, lines)):
                line_segments = segments(piece, line)
                if i < len(lines) - 1:  # the line break ends the line's last segment
                    line_segments[-1][0] += "\n"
                    line_segments[-1][1] += "\n"
                found += line_segments
        return Reply([found, None, detected, None, None, None, None, []])
