"""Who signs in: the user name from the options, the secrets from the environment or a prompt.

Prompts are written to stderr, so that stdout carries only the holdings (JSON or
CSV piped into another program stays clean). Without a terminal the answers are
read from stdin, one line each. Ctrl-D at a prompt is no answer.
"""

from __future__ import annotations

import argparse
import getpass
import sys
from typing import Any

from velmora.cli.arguments import PASSWORD_VARIABLE, SETUP_KEY_VARIABLE, USERNAME_VARIABLE
from velmora.cli.status import Status

APPROVAL_STATUS = "Approve the sign-in in the DEGIRO app"


class NoAnswerError(Exception):
    """A prompt got no answer (an empty line, Ctrl-D, or stdin at its end)."""


def sign_in_keywords(
    options: argparse.Namespace, environment: dict[str, str], own_layer: bool, status: Status | None = None
) -> dict[str, Any]:
    """The keywords of ``authenticate_with_username_password`` for the user of ``options``.

    ``own_layer``: whether velmora's connector layer is in use, which alone takes the
    setup key, the time limits and the approval hook (an old release of the client
    library does not). ``status`` shows the wait for an approval in the app.
    """
    username = options.user or ask("DEGIRO user name: ", secret=False)
    if not username:
        raise NoAnswerError(f"no user name given: type it at the prompt, give --user NAME or set {USERNAME_VARIABLE}")
    password = environment.get(PASSWORD_VARIABLE) or ask("DEGIRO password: ", secret=True)
    if not password:
        raise NoAnswerError(f"no password given: type it at the prompt, or set {PASSWORD_VARIABLE}")
    keywords: dict[str, Any] = {"username": username, "password": password}
    if options.int_account is not None:
        keywords["int_account"] = options.int_account
    setup_key = environment.get(SETUP_KEY_VARIABLE)
    if own_layer:
        keywords["on_approval_request"] = approval_announcer(status or Status(), options.approval_timeout)
        if setup_key:
            keywords["totp_secret_key"] = checked_setup_key(setup_key)
        if options.timeout is not None:
            keywords["request_timeout"] = options.timeout
        if options.approval_timeout is not None:
            keywords["approval_timeout"] = options.approval_timeout
    return keywords


def checked_setup_key(setup_key: str) -> str:
    """The setup key, refused here so that the message names the variable it came from."""
    from velmora.connector.credentials import setup_key as library_setup_key

    try:
        library_setup_key(setup_key)
    except ValueError:
        raise ValueError(
            f"{SETUP_KEY_VARIABLE} is not an authenticator setup key: set it to the key DEGIRO showed when the "
            "authenticator app was set up (base32 text: letters A to Z and digits 2 to 7)"
        ) from None
    return setup_key


def ask_one_time_code() -> str:
    code = ask("Code of your authenticator app: ", secret=False)
    if not code:
        raise NoAnswerError(
            f"no code given: type the code your authenticator app shows, or set {SETUP_KEY_VARIABLE} to its setup key"
        )
    return code


def ask(prompt: str, secret: bool) -> str:
    """The answer typed, or "" for none: an empty line, Ctrl-D, or stdin closed or at its end."""
    try:
        if secret and sys.stdin is not None and sys.stdin.isatty():
            return getpass.getpass(prompt, stream=sys.stderr).strip()
        sys.stderr.write(prompt)
        sys.stderr.flush()
        answer = "" if sys.stdin is None else sys.stdin.readline()
        if answer:
            return answer.strip()
    except EOFError:
        pass
    if sys.stdin is not None and sys.stdin.isatty():
        sys.stderr.write("\n")  # Ctrl-D echoes nothing: end the prompt's line before the message
    return ""


def approval_announcer(status: Status, approval_timeout: float | None) -> Any:
    """``on_approval_request``: on a terminal a count-down in the status line, else the prompt on a line."""

    def announce(prompt: str) -> None:
        if status.enabled:
            from velmora.connector.credentials import DEFAULT_APPROVAL_TIMEOUT

            status.count_down(APPROVAL_STATUS, approval_timeout or DEFAULT_APPROVAL_TIMEOUT)
        else:
            print(prompt, file=sys.stderr, flush=True)

    return announce
