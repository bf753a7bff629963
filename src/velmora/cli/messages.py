"""What the command says on stderr, in the terms of the command line rather than of the Python API.

The library's messages name its keywords (``request_timeout``...), which a user
of the command sets with an option or a variable instead; Python's warnings
would print a source line and a class name. Each becomes one line starting
``velmora:``.
"""

from __future__ import annotations

import re
import sys
import warnings
from typing import TextIO

from velmora.cli.arguments import SETUP_KEY_VARIABLE

# The library's keyword, and what sets it on the command line.
COMMAND_LINE_TERMS = {
    "request_timeout": "--timeout",
    "approval_timeout": "--approval-timeout",
    "totp_secret_key": SETUP_KEY_VARIABLE,
}
KEYWORDS = re.compile(r"\b(" + "|".join(COMMAND_LINE_TERMS) + r")\b")
NO_MESSAGE = "DEGIRO could not be reached or did not answer: try again later"


def in_command_terms(message: str) -> str:
    """``message`` on one line, each library keyword replaced by the option or variable that sets it."""
    text = " ".join(message.split())
    return KEYWORDS.sub(lambda found: COMMAND_LINE_TERMS[found.group(1)], text) or NO_MESSAGE


def error(message: str) -> None:
    line(f"error: {in_command_terms(message)}")


def line(text: str, stream: TextIO | None = None) -> None:
    target = sys.stderr if stream is None else stream
    if target is None:
        return
    try:
        print(f"velmora: {text}", file=target, flush=True)
    except (OSError, ValueError):
        pass  # stderr itself is gone; the exit status still tells


def warning_line(message: Warning | str, category: type[Warning], *_: object, **__: object) -> None:
    """``warnings.showwarning`` for the command: one line, no source line, no class name."""
    text = str(message)
    if category.__name__ == "InsecureSecretWarning":  # pyotp's, about the authenticator's setup key
        found = re.search(r"(\d+)-bit", text)
        bits = f" has only {found.group(1)} bits" if found else " is short"
        text = (f"the setup key in {SETUP_KEY_VARIABLE}{bits}, fewer than the 128 an authenticator key "
                "should have: check that it was copied whole")
    line(f"warning: {in_command_terms(text)}")


def install_warning_line() -> None:
    warnings.showwarning = warning_line
