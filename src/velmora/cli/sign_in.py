"""Who signs in: the user name from the options, the secrets from the environment or a prompt.

Prompts are written to stderr, so that stdout carries only the holdings (JSON or
CSV piped into another program stays clean). A prompt is shown only where
someone can answer it, at a terminal on stdin: without one, what is missing is
told in one line (``NoAnswerError``, exit status 1) and nothing is read from
stdin. Ctrl-D at a prompt is no answer; Ctrl-C ends the prompt's line before the
command tells that it was interrupted.
"""

from __future__ import annotations

import argparse
import gc
import getpass
import sys
from collections.abc import Callable
from typing import Any

from velmora.cli.arguments import (
    API_KEY_VARIABLE, API_SECRET_VARIABLE, PASSWORD_VARIABLE, SETUP_KEY_VARIABLE, USERNAME_VARIABLE,
)
from velmora.cli.status import Status

APPROVAL_STATUS = "Approve the sign-in in the DEGIRO app"
RATE_LIMIT_STATUS = "Trading 212 asks to wait before the next request"


class NoAnswerError(Exception):
    """Something needed was not given: a prompt got no answer (an empty line, Ctrl-D), or there was no one to ask."""


def sign_in_keywords(
    options: argparse.Namespace, environment: dict[str, str], own_layer: bool, status: Status | None = None
) -> dict[str, Any]:
    """The keywords of ``authenticate_with_username_password`` for the user of ``options``.

    ``own_layer``: whether velmora's connector layer is in use, which alone takes the
    setup key, the time limits and the approval hook (an old release of the client
    library does not). ``status`` shows the wait for an approval in the app.
    """
    username = options.user or ask_user_name()
    password: str | Callable[[], str] | None = environment.get(PASSWORD_VARIABLE)
    if not password:
        # A kept session needs no password: it is asked for only if a sign-in turns out to be needed.
        asker = PasswordAsker(status or Status())
        password = asker if own_layer and getattr(options, "keep_session", False) else asker()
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


def ask_user_name() -> str:
    if not stdin_is_terminal():
        raise NoAnswerError(
            f"no user name: give --user NAME or set {USERNAME_VARIABLE} (or --sample for the sample account)"
        )
    username = ask("DEGIRO user name: ", secret=False)
    if not username:
        raise NoAnswerError(f"no user name given: type it at the prompt, give --user NAME or set {USERNAME_VARIABLE}")
    return username


class PasswordAsker:
    """Asks for the password at the first call, and answers every later call with that answer."""

    def __init__(self, status: Status) -> None:
        self._status = status
        self._password: str | None = None

    def __call__(self) -> str:
        if self._password is None:
            if not stdin_is_terminal():
                raise NoAnswerError(f"no password: set {PASSWORD_VARIABLE} or run at a terminal")
            self._status.clear()  # a prompt asked during the run starts on a line of its own
            password = ask("DEGIRO password: ", secret=True)
            if not password:
                raise NoAnswerError(f"no password given: type it at the prompt, or set {PASSWORD_VARIABLE}")
            self._password = password
        return self._password

    def __repr__(self) -> str:
        return "<velmora.cli.PasswordAsker>"


def trading212_keys(environment: dict[str, str], status: Status | None = None) -> dict[str, str]:
    """``api_key`` and ``api_secret``: from T212_API_KEY and T212_API_SECRET, else asked without echo at a terminal."""
    keys = {}
    for keyword, variable, what in (("api_key", API_KEY_VARIABLE, "API key"),
                                    ("api_secret", API_SECRET_VARIABLE, "API secret")):
        value = environment.get(variable, "").strip()
        if not value:
            if not stdin_is_terminal():
                raise NoAnswerError(
                    f"no Trading 212 {what}: set {API_KEY_VARIABLE} and {API_SECRET_VARIABLE}, or run at a terminal"
                )
            if status is not None:
                status.clear()  # the prompt starts on a line of its own
            value = ask(f"Trading 212 {what}: ", secret=True)
            if not value:
                raise NoAnswerError(f"no Trading 212 {what} given: type it at the prompt, or set {variable}")
        keys[keyword] = value
    return keys


def rate_limit_announcer(status: Status, then: str) -> Any:
    """``on_rate_limit``: on a terminal a count-down in the status line, then ``then`` again; elsewhere nothing."""

    def announce(seconds_left: float) -> None:
        status.count_down(RATE_LIMIT_STATUS, seconds_left, then=then)

    return announce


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
    if not stdin_is_terminal():
        raise NoAnswerError(
            f"no code: DEGIRO wants one from your authenticator app; set {SETUP_KEY_VARIABLE} to the app's setup key"
            " or run at a terminal"
        )
    code = ask("Code of your authenticator app: ", secret=False)
    if not code:
        raise NoAnswerError(
            f"no code given: type the code your authenticator app shows, or set {SETUP_KEY_VARIABLE} to its setup key"
        )
    return code


def stdin_is_terminal() -> bool:
    """Whether someone can answer a prompt: stdin is a terminal."""
    try:
        return sys.stdin is not None and sys.stdin.isatty()
    except ValueError:  # closed
        return False


def ask(prompt: str, secret: bool) -> str:
    """The answer typed at the terminal, or "" for none: an empty line or Ctrl-D."""
    # A refused sign-in leaves its HTTP session in reference cycles, whose connection pools close in
    # finalizers. Were the collector to run those while the prompt waits, a Ctrl-C handled inside
    # one would be swallowed as an error in a finalizer, and the prompt would wait on regardless.
    # Collected now, before the prompt is shown, there is nothing left to run then.
    gc.collect()
    try:
        if secret:
            return getpass.getpass(prompt, stream=sys.stderr).strip()
        sys.stderr.write(prompt)
        sys.stderr.flush()
        answer = sys.stdin.readline()
        if answer:
            return answer.strip()
    except EOFError:
        pass
    except KeyboardInterrupt:
        end_prompt_line()  # the command's one line about the interruption starts on a line of its own
        raise
    end_prompt_line()  # Ctrl-D echoes nothing: end the prompt's line before the message
    return ""


def end_prompt_line() -> None:
    try:
        sys.stderr.write("\n")
        sys.stderr.flush()
    except (AttributeError, OSError, ValueError):
        pass  # stderr is gone: there is no line to end


def approval_announcer(status: Status, approval_timeout: float | None) -> Any:
    """``on_approval_request``: on a terminal a count-down in the status line, else the prompt on a line."""

    def announce(prompt: str) -> None:
        if status.enabled:
            from velmora.connector.credentials import DEFAULT_APPROVAL_TIMEOUT

            status.count_down(APPROVAL_STATUS, approval_timeout or DEFAULT_APPROVAL_TIMEOUT)
        else:
            print(prompt, file=sys.stderr, flush=True)

    return announce
