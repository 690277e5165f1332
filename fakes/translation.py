"""The translation endpoint on 127.0.0.1 (`/translate_a/single?client=gtx&sl=auto&tl=..&dt=t&q=..`),
answering its JSON shape: `[[[translation, source, null, null, 10], ...], null, detected]`. A text
of several lines ("\n"-joined) is answered line by line, one segment per line, each head but the
last ending in "\n", as the real endpoint answers.

A line's translation comes from, in this order: `answers` (line -> translation, any language),
`translations` (target language -> {line -> translation}), the line itself when
`source_language` says it is already in the target language, else `marked(line, target)`.
`answers` may also hold the whole answer to one query text: a `Reply`, a `Redirect` or `HANG`.
"""
import threading

from fakes.web import RecordingServer, Reply

HANG = "hang"  # an answer in `answers`: the endpoint accepts the request and does not answer
HANG_LIMIT = 60.0  # seconds a hung answer waits at most for `close()`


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
        """From now on answer `status` (with Retry-After when given) to the next `count`
        requests, to every `every`-th request, or, with neither, to all of them."""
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
        headers = {} if refusal["retry_after"] is None else {
            "Retry-After": str(refusal["retry_after"])}
        return Reply({"error": "slow down"}, status=refusal["status"], headers=headers)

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
            return Reply([[[" ".join(translated), text, None, None, 10]], None, detected])
        segments = [[piece + ("\n" if i < len(lines) - 1 else ""), line, None, None, 10]
                    for i, (piece, line) in enumerate(zip(translated, lines))]
        return Reply([segments, None, detected])
