"""The kept session on the command line: ``--no-keep-session``, VELMORA_KEEP_SESSION, and ``velmora logout``.

A command signs in once and keeps the session (id and account number, nothing
else) for the next command, which uses it while DEGIRO accepts it; so a command
run after another asks for no second approval in the DEGIRO app. ``logout``
ends the kept session at DEGIRO and removes it.
"""

from __future__ import annotations

import argparse
from collections.abc import Callable

KEEP_VARIABLE = "VELMORA_KEEP_SESSION"
KEEP_OFF = ("0", "no", "false", "off")
KEEP_ON = ("", "1", "yes", "true", "on")

KEEP_HELP = (
    "sign out at the end and keep nothing, as for a one-shot run (also "
    f"{KEEP_VARIABLE}=0); by default the session is kept for the next command"
)

LOGOUT_DESCRIPTION = """\
End the session that earlier commands kept for this user: sign it out at DEGIRO
and remove it from the store (the OS keyring, or a private file in the user's
state folder). Nothing is asked: ending a session needs no password. With no
kept session there is nothing to do, and the command says so. When DEGIRO
cannot be reached the session stays kept, for a later logout to end, and the
command exits 1."""


def add_keep_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--no-keep-session", dest="keep_session", action="store_false", help=KEEP_HELP)


def add_logout_command(
    commands: argparse._SubParsersAction[argparse.ArgumentParser], username_variable: str,
    seconds: Callable[[str], float],
) -> argparse.ArgumentParser:
    logout: argparse.ArgumentParser = commands.add_parser(
        "logout", help="end the kept DEGIRO session and remove it", description=LOGOUT_DESCRIPTION
    )
    logout.add_argument("--user", metavar="NAME", help=f"your DEGIRO user name (default: ${username_variable})")
    logout.add_argument(
        "--timeout", metavar="SECONDS", type=seconds,
        help="how long DEGIRO may take to answer the sign-out (default: 30)",
    )
    logout.add_argument(
        "-v", "--verbose", action="store_true",
        help="show velmora's and the DEGIRO client library's log records on stderr (secrets left out)",
    )
    return logout


def keep_error(options: argparse.Namespace, environment: dict[str, str]) -> str | None:
    """Settle ``options.keep_session`` from the switch and the variable; the usage error, if any."""
    value = environment.get(KEEP_VARIABLE, "").strip().lower()
    if value not in KEEP_OFF + KEEP_ON:
        return f"{KEEP_VARIABLE} must be 1 (keep the session) or 0 (sign out at the end), not {value!r}"
    if getattr(options, "sample", False):
        options.keep_session = False  # the sample account is never kept, nor is the store looked at
    elif value in KEEP_OFF:
        options.keep_session = False
    return None


def logout_text(options: argparse.Namespace) -> str:
    from velmora.kept_sessions import KeepingUnavailable, SessionNotEnded, end_kept_session

    if not options.user:
        # Nothing is asked here: the session to end is named, not guessed.
        raise ValueError("no user name: give --user NAME or set DEGIRO_USERNAME")
    try:
        where, ended = end_kept_session(options.user, request_timeout=options.timeout)
    except KeepingUnavailable as error:
        return f"No session is kept here ({error}): nothing to do."
    except SessionNotEnded as error:
        # No answer says nothing of the session: it may well be open still.
        raise ConnectionError(
            f"{error}. The kept session of {options.user} is not ended and stays in {error.where}: "
            "run velmora logout again later"
        ) from error
    if ended is None:
        return f"No kept session for {options.user}: nothing to do."
    if ended:
        return f"Signed out at DEGIRO; the kept session of {options.user} is removed from {where}."
    return f"DEGIRO had already ended the kept session of {options.user}; it is removed from {where}."
