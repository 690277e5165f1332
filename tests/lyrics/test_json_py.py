"""JSON answers read as json.loads reads them (core/net/json_doc.cpp, simdjson):

- as Python values (py/json_py.cpp), through `_make_request`: the value must equal what
  json.loads gives for the body decoded as UTF-8, types, member order and float bits included,
  and a body that json.loads (or strict UTF-8) refuses gives None;
- as the services' answers, picked in C++ without Python: the lookups' "syncedLyrics" and the
  translation's extraction rule must give what json.loads and the rule written in Python give.
"""
import json
import math
import random

import pytest

import src.line_translator as lt
from fakes.web import RecordingServer, Reply


def expected_value(body):
    try:
        return json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return None


def same(a, b):
    """Equal as json.loads results: same types, same member order, floats bit for bit (walked
    without recursion: some documents are deeply nested)."""
    pending = [(a, b)]
    while pending:
        a, b = pending.pop()
        if type(a) is not type(b):
            return False
        if isinstance(a, float):
            if not ((math.isnan(a) and math.isnan(b)) or
                    (a == b and math.copysign(1, a) == math.copysign(1, b))):
                return False
        elif isinstance(a, dict):
            if list(a) != list(b):
                return False
            pending.extend((a[k], b[k]) for k in a)
        elif isinstance(a, list):
            if len(a) != len(b):
                return False
            pending.extend(zip(a, b))
        elif a != b:
            return False
    return True


@pytest.fixture
def serve(lyrics_service, lrclib, tmp_path, monkeypatch):
    """make_request(body) -> what `_make_request` returns when the server answers with body.
    No curl on PATH: a body the built-in stage refuses ends as None at once."""
    monkeypatch.setenv("PATH", str(tmp_path / "empty"))

    def make_request(body):
        lrclib.override = lambda request: Reply(body)
        return lyrics_service._make_request(lrclib.base_url + "/doc")
    return make_request


BODIES = [
    b'{"b": 1, "a": 2, "c": {"z": [], "y": {}}}',
    b'{"a": 1, "b": 2, "a": 3}',
    b'[0, -0, 1, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615]',
    b'[18446744073709551616, -9223372036854775809, 123456789012345678901234567890]',
    b'[1.0, -0.0, 0e0, 1E2, 1e-2, 0.1, 1.7976931348623157e308, 5e-324, 2.2250738585072011e-308]',
    b'[1e400, -1e400, 1e-400, 123.456e-7, 1.00000000000000011102230246251565404236316680908203125]',
    b'[NaN, Infinity, -Infinity]',
    b'{"syncedLyrics": "[00:01.00]caf\\u00e9 \\ud83c\\udfb5 \xe2\x80\xa8 \\u0000 end"}',
    b'["\\ud800", "\\udc00\\ud800", "\\ud83c"]',
    b'"\xf0\x9f\x8e\xb5 \xc3\xa9"',
    b' \t\r\n{"a" : [ true , false , null ] }\n ',
    b'null', b'true', b'false', b'0', b'"x"', b'[]', b'{}',
    b'[' * 200 + b']' * 200,
    b'[' * 700 + b']' * 700,           # deeper than simdjson is asked to go: json.loads decides
    b'{"a":' * 5000 + b'1' + b'}' * 5000,  # too deep for json.loads too
    b'1' * 5000,                      # beyond int's default digit limit: json.loads refuses
    b'', b' ', b'[1,]', b'{"a":1,}', b'[1 2]', b'1 2', b'tru', b'01', b'-', b'.5', b'1.', b'+1',
    b'"\x01"', b'"\\x41"', b"'a'", b'{"a"}', b'{1: 2}', b'[1]x',
    b'\xef\xbb\xbf{}',                # a byte order mark: json.loads refuses it
    b'"\xff"', b'"\xc0\xaf"', b'"\xed\xa0\x80"', b'"\xf4\x90\x80\x80"', b'"\xe2\x82"',
]


@pytest.mark.parametrize("body", BODIES, ids=[repr(body[:24]) for body in BODIES])
def test_values_equal_json_loads(serve, body):
    assert same(serve(body), expected_value(body))


def random_json(rng, depth=0):
    kind = rng.randrange(9 if depth < 4 else 6)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.choice([0, 1, -1, 2**63 - 1, -2**63, 2**64 - 1, 2**64, -2**70,
                           rng.randrange(-10**6, 10**6)])
    if kind == 2:
        return rng.choice([0.5, -0.0, 1e300, 1e-300, rng.uniform(-1e6, 1e6),
                           rng.random() * 10 ** rng.randrange(-30, 30)])
    if kind in (3, 4, 5):
        alphabet = "ab \"\\/\n\t\u00e9\u4e2d\U0001f3b5\u2028\x00\x1f"
        return "".join(rng.choice(alphabet) for _ in range(rng.randrange(6)))
    if kind in (6, 7):
        return [random_json(rng, depth + 1) for _ in range(rng.randrange(4))]
    return {random_json(rng, 9) if rng.random() < 0.9 else "k": random_json(rng, depth + 1)
            for _ in range(rng.randrange(4))}


def test_random_documents_and_their_mutations_equal_json_loads(serve):
    rng = random.Random(3)
    for _ in range(150):
        text = json.dumps(random_json(rng), ensure_ascii=rng.random() < 0.5).encode()
        bodies = [text]
        for _ in range(2):  # damaged copies: a byte removed, replaced or inserted
            cut = list(text)
            i = rng.randrange(len(cut) + 1)
            action = rng.randrange(3)
            if action == 0 and i < len(cut):
                del cut[i]
            elif action == 1 and i < len(cut):
                cut[i] = rng.choice(b'{}[],:"\\0-.eE \xff\x80')
            else:
                cut.insert(i, rng.choice(b'{}[],:"\\1-+.eE \xc3\n'))
            bodies.append(bytes(cut))
        for body in bodies:
            assert same(serve(body), expected_value(body)), body


# --- the services' answers, picked without Python --------------------------------------------


def loads_or_none(body):
    try:
        return json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return None


def exact_rule(data):
    """What the exact lookup takes from an answer; a wrong shape is a failed lookup."""
    if isinstance(data, dict) and data:
        synced = data.get("syncedLyrics")
        if synced and isinstance(synced, str):
            return synced
    return ""


def search_rule(results):
    """What the search takes: the first result with synced lyrics; a wrong shape before it
    (a result that is no object, synced lyrics that are no string) fails the lookup."""
    if isinstance(results, list):
        for result in results:
            if not isinstance(result, dict):
                return ""
            synced = result.get("syncedLyrics")
            if synced:
                return synced if isinstance(synced, str) else ""
    return ""


def translation_rule(data):
    """The extraction rule; "" where it does not apply (no curl to ask next)."""
    if not (isinstance(data, list) and data and data[0] and isinstance(data[0], list)):
        return ""
    heads = []
    for segment in data[0]:
        if not segment:
            continue
        if not isinstance(segment, list):
            return ""
        if segment[0]:
            if not isinstance(segment[0], str):
                return ""
            heads.append(segment[0])
    return "".join(heads)


@pytest.fixture
def lookups(lyrics_service, lrclib, tmp_path, monkeypatch):
    """lookups(body) -> (what `_try_fetch_raw`, what `_search_raw` return for that answer)."""
    monkeypatch.setenv("PATH", str(tmp_path / "empty"))

    def both(body):
        lrclib.override = lambda request: Reply(body)
        return (lyrics_service._try_fetch_raw("Song", "Artist", "Album", 1),
                lyrics_service._search_raw("Song", "Artist"))
    return both


@pytest.fixture
def translation(tmp_path, monkeypatch):
    """translation(body) -> what `_fetch_translation_api` returns for that answer."""
    monkeypatch.setenv("PATH", str(tmp_path / "empty"))
    monkeypatch.setattr(lt, "CACHE_DIR", str(tmp_path / "data"))
    monkeypatch.setattr(lt, "DB_PATH", str(tmp_path / "data" / "cache.db"))
    answer = {}
    server = RecordingServer(lambda request: Reply(answer["body"]))
    monkeypatch.setattr(lt.TranslationService, "BASE_URL", server.url)
    translator = lt.TranslationService()

    def fetch(body):
        answer["body"] = body
        return translator._fetch_translation_api("line", "en")
    yield fetch
    server.close()


SYNCED_ANSWERS = [
    b'{"syncedLyrics": "[00:01.00]first", "syncedLyrics": "[00:02.00]last"}',
    b'{"syncedLyrics": "[00:01.00]first", "syncedLyrics": null}',
    b'{"syncedLyrics": null, "plainLyrics": "x", "syncedLyrics": "[00:01.00]last"}',
    b'{"synced\\u004cyrics": "[00:01.00]escaped name"}',
    b'{"syncedLyrics": "[00:01.00]caf\\u00e9 \\ud83c\\udfb5 \\u0000 \\n"}',
    b'{"syncedLyrics": "[00:01.00]\\ud800 lone"}',
    b'{"n": NaN, "syncedLyrics": "[00:01.00]beside NaN"}',
    b'{"n": 123456789012345678901234567890, "syncedLyrics": "[00:01.00]beside a big int"}',
    b'{"deep": ' + b"[" * 600 + b"]" * 600 + b', "syncedLyrics": "[00:01.00]deep"}',
    b'{"syncedLyrics": "[00:01.00]x"' + b", " * 2 + b"}",
    b'[{"syncedLyrics": ""}, {"syncedLyrics": "s", "syncedLyrics": 0.0}, {"syncedLyrics": "3rd"}]',
    b'[{"syncedLyrics": -0}, {"syncedLyrics": false}, {"syncedLyrics": []}, {"a": 1}, 5]',
    b'[{"syncedLyrics": {}}, {"syncedLyrics": 0e7}, {"syncedLyrics": 1e-400}, {"syncedLyrics": "z"}]',
    b'[{"syncedLyrics": NaN}, {"syncedLyrics": "after NaN"}]',
    b'[{"syncedLyrics": [0]}, {"syncedLyrics": "after a list"}]',
    b'[{"syncedLyrics": true}]', b'[{"syncedLyrics": -1.5}]', b'[[], {"syncedLyrics": "x"}]',
    b'[]', b'{}', b'null', b'"[00:01.00]text"', b'[{"syncedLyrics": "\xff"}]',
]


@pytest.mark.parametrize("body", SYNCED_ANSWERS, ids=[repr(b[:32]) for b in SYNCED_ANSWERS])
def test_lookups_read_answers_as_json_loads_and_the_rule_would(lookups, body):
    data = loads_or_none(body)
    assert lookups(body) == (exact_rule(data), search_rule(data))


TRANSLATION_ANSWERS = [
    b'[[["Hola ", "Hello"], ["mundo", "world"]], null, "en"]',
    b'[[[0, "x"], null, [], ["a"], [false], [""], [{}]]]',
    b'[[["", "x"]]]', b'[[]]', b'[[], [["x"]]]', b'[0]', b'[{}]', b'{"0": [["x"]]}', b'[]',
    b'[[["a"], "a string segment"]]', b'[[["a"], {"0": "x"}]]', b'[[[["nested"]]]]',
    b'[[[1]]]', b'[[[NaN]]]', b'[[["a"], [1e400]]]', b'[[["\\ud800 lone"]]]',
    b'[[["caf\\u00e9"], [" \\ud83c\\udfb5"]]]', b'[' * 520 + b']' * 520,
    b'[[["\xff"]]]', b'[[["a"]]] x',
]


@pytest.mark.parametrize("body", TRANSLATION_ANSWERS,
                         ids=[repr(b[:32]) for b in TRANSLATION_ANSWERS])
def test_translations_read_answers_as_json_loads_and_the_rule_would(translation, body):
    assert translation(body) == translation_rule(loads_or_none(body))


# Value texts beside the usual ones, for the answers below: values json.loads reads that
# simdjson refuses, the numbers and empty values that count as absent, a lone surrogate.
ODD_VALUES = ["NaN", "-Infinity", "1e400", "-0", "0.0", "0e9", "1e-400", "18446744073709551616",
              '""', "[]", "{}", "false", "null", '"\\ud800"', '"[00:01.00]x\\u00e9"']


def value_text(rng, depth=0):
    if rng.random() < 0.4:
        return rng.choice(ODD_VALUES)
    if depth < 2 and rng.random() < 0.3:
        return "[" + ", ".join(value_text(rng, depth + 1) for _ in range(rng.randrange(3))) + "]"
    return json.dumps(random_json(rng, 3), ensure_ascii=rng.random() < 0.5)


def answer_text(rng):
    """An object whose names repeat ("syncedLyrics" most of all, also spelled with escapes)."""
    names = ['"syncedLyrics"', '"syncedLyrics"', '"synced\\u004cyrics"', '"plainLyrics"', '"id"']
    members = [f"{rng.choice(names)}: {value_text(rng)}" for _ in range(rng.randrange(4))]
    return "{" + ", ".join(members) + "}"


def test_random_answers_are_read_as_json_loads_and_the_rules_would(lookups, translation):
    rng = random.Random(7)
    for _ in range(60):
        exact = answer_text(rng)
        search = "[" + ", ".join(answer_text(rng) if rng.random() < 0.85 else value_text(rng)
                                 for _ in range(rng.randrange(4))) + "]"
        for body in (exact.encode(), search.encode()):
            data = loads_or_none(body)
            assert lookups(body) == (exact_rule(data), search_rule(data)), body
        segments = ", ".join(
            "[" + ", ".join([value_text(rng)] + ['"source"'] * rng.randrange(2)) + "]"
            if rng.random() < 0.8 else value_text(rng) for _ in range(rng.randrange(4)))
        body = ("[[" + segments + "], null, \"auto\"]").encode()
        assert translation(body) == translation_rule(loads_or_none(body)), body
