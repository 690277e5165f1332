"""Stand-in for the bridge's HIServices module: whether this process is trusted for
Accessibility.

Without that trust the system delivers no events of other applications to global monitors:
they install, and never fire. `AXIsProcessTrustedWithOptions` answers the trust and, when its
options ask for the prompt, has the system ask the person once (asynchronously: the answer is
the trust as it stands). Its options are a dictionary, or None for none.

Not bridge calls, for hosts and tests: `set_process_trusted` stands for the person's switch in
the system's settings (on by default, as in a terminal already granted), `trust_prompts` counts
the prompts shown.
"""
import threading
from collections.abc import Mapping

__all__ = [
    "AXIsProcessTrusted", "AXIsProcessTrustedWithOptions", "kAXTrustedCheckOptionPrompt",
    "set_process_trusted", "trust_prompts",
]

kAXTrustedCheckOptionPrompt = "AXTrustedCheckOptionPrompt"

_lock = threading.Lock()
_trusted = True
_prompts = 0


def AXIsProcessTrusted():
    with _lock:
        return _trusted


def AXIsProcessTrustedWithOptions(options):
    """The process's trust; a prompt when `options[kAXTrustedCheckOptionPrompt]` is true."""
    global _prompts
    if options is not None and not isinstance(options, Mapping):
        raise ValueError(f"depythonifying '^{{__CFDictionary=}}', got '{type(options).__name__}'")
    prompt = bool(options.get(kAXTrustedCheckOptionPrompt, False)) if options else False
    with _lock:
        if prompt and not _trusted:
            _prompts += 1
        return _trusted


def set_process_trusted(trusted):
    """Turn the process's Accessibility trust on or off; answers the previous value."""
    global _trusted
    with _lock:
        previous, _trusted = _trusted, bool(trusted)
    return previous


def trust_prompts():
    """How many times the system was asked to prompt for the trust."""
    with _lock:
        return _prompts
