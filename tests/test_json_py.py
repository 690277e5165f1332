"""JSON answers to Python values (core/json_py.cpp, simdjson), through `_make_request`: the
value must equal what json.loads gives for the body decoded as UTF-8, types, member order and
float bits included, and a body that json.loads (or strict UTF-8) refuses gives None."""
import json
import math
import random

import pytest

from lyrics_env import fake_curl, lrclib, service, store  # noqa: F401
from web_fakes import Reply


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
def serve(service, lrclib, tmp_path, monkeypatch):
    """make_request(body) -> what `_make_request` returns when the server answers with body.
    No curl on PATH: a body the built-in stage refuses ends as None at once."""
    monkeypatch.setenv("PATH", str(tmp_path / "empty"))

    def make_request(body):
        lrclib.override = lambda request: Reply(body)
        return service._make_request(lrclib.base_url + "/doc")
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
