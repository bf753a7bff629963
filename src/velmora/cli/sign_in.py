"""Who signs in: the user name from the options, the secrets from the environment or a prompt.

Prompts are written to stderr, so that stdout carries only the holdings (JSON or
CSV piped into another program stays clean). Without a terminal the answers are
read from stdin, one line each.
"""

from __future__ import annotations

import argparse
import getpass
import sys
from typing import Any

from velmora.cli.arguments import PASSWORD_VARIABLE, SETUP_KEY_VARIABLE


class NoAnswerError(Exception):
    """A prompt got no answer (an empty line, or stdin at its end)."""


def sign_in_keywords(options: argparse.Namespace, environment: dict[str, str], own_layer: bool) -> dict[str, Any]:
    """The keywords of ``authenticate_with_username_password`` for the user of ``options``.

    ``own_layer``: whether velmora's connector layer is in use, which alone takes the
    setup key and the approval hook (an old release of the client library does not).
    """
    password = environment.get(PASSWORD_VARIABLE) or ask("DEGIRO password: ", secret=True)
    if not password:
        raise NoAnswerError(f"no password given: type it at the prompt, or set {PASSWORD_VARIABLE}")
    keywords: dict[str, Any] = {"username": options.user, "password": password}
    if options.int_account is not None:
        keywords["int_account"] = options.int_account
    setup_key = environment.get(SETUP_KEY_VARIABLE)
    if own_layer:
        keywords["on_approval_request"] = announce
        if setup_key:
            keywords["totp_secret_key"] = setup_key
    return keywords


def ask_one_time_code() -> str:
    code = ask("Code of your authenticator app: ", secret=False)
    if not code:
        raise NoAnswerError(
            f"no code given: type the code your authenticator app shows, or set {SETUP_KEY_VARIABLE} to its setup key"
        )
    return code


def ask(prompt: str, secret: bool) -> str:
    if secret and sys.stdin.isatty():
        return getpass.getpass(prompt, stream=sys.stderr)
    sys.stderr.write(prompt)
    sys.stderr.flush()
    return sys.stdin.readline().strip()


def announce(prompt: str) -> None:
    """Shown while the sign-in waits for an approval in the DEGIRO app."""
    print(prompt, file=sys.stderr, flush=True)
