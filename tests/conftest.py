"""Test set-up shared by every test file (each area's own fixtures are in its folder's conftest.py).

The modules are imported as the host does (`src.<name>`, repository root on sys.path), and find
their siblings by bare name (src/ on sys.path). The stand-ins for AppKit and Quartz come first
where the real bridge is absent.
"""
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
STANDIN = os.path.join(ROOT, "standin")

for path in (STANDIN, SRC, ROOT):
    if path not in sys.path:
        sys.path.insert(0, path)


@pytest.fixture(scope="session")
def certificates(tmp_path_factory):
    """A throw-away test CA and server certificates for HTTPS tests, made once."""
    from fakes.certificates import make_test_certificates

    made = make_test_certificates(tmp_path_factory.mktemp("certs"))
    if made is None:
        pytest.skip("the openssl tool is not installed")
    return made
