"""The ``velmora`` command: run it, and turn every outcome into an exit code.

0: the holdings or the summary were printed, after any warning about DEGIRO's
figures in one line each on stderr. 1: a failure, told in one line on
stderr. 2: a usage error (argparse's own). 130: Ctrl-C, without a traceback.
Every session is signed out by ``velmora.session.signed_in``, whatever ends it,
and before anything is printed.
"""

from __future__ import annotations

import argparse
import logging
import os
import sys
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, TypeVar, cast

from velmora import connector
from velmora.cli import arguments, output
from velmora.cli.sign_in import NoAnswerError, ask_one_time_code, sign_in_keywords

if TYPE_CHECKING:
    from velmora.contract import BrokerBase
    from velmora.dutchlink import BrokerDeGiro
    from velmora.valuation import Valuation

Read = TypeVar("Read")

OK = 0
FAILED = 1
INTERRUPTED = 130

# Failures that say what happened; anything else is a fault of velmora and keeps its traceback.
TOLD_FAILURES: tuple[type[BaseException], ...] = (ConnectionError, TimeoutError, ValueError, NoAnswerError)


def run() -> None:
    """The console script."""
    sys.exit(main(sys.argv[1:], dict(os.environ)))


def main(argv: list[str], environment: dict[str, str]) -> int:
    try:
        options = arguments.parse(argv, environment)
        quiet_loggers()
        text = command_text(options, environment)
    except KeyboardInterrupt:
        if sys.stderr.isatty():
            sys.stderr.write("\n")
        return INTERRUPTED
    except ModuleNotFoundError as error:
        if error.name != "degiro_connector":
            raise
        return fail("the DEGIRO client library is not installed: pip install 'degiro-connector>=3.0.36,<4'")
    except TOLD_FAILURES as error:
        return fail(str(error) or type(error).__name__)
    except KeyError as error:
        return fail(f"DEGIRO's reply lacks {error}: try again later")
    return show(text)


def show(text: str) -> int:
    try:
        print(text)
        sys.stdout.flush()  # a closed pipe shows here, where it is handled, not at exit
    except BrokenPipeError:
        # The reader went away (``velmora holdings --csv | head``); the session is signed out already.
        # Python's own flush of stdout at exit would fail again and print a traceback.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return FAILED
    return OK


def command_text(options: argparse.Namespace, environment: dict[str, str]) -> str:
    """What the command prints; the session is signed out before anything is shown."""
    from velmora.cli import history_commands

    if options.command in history_commands.COMMANDS:
        read = history_commands.reader(options)
        return history_commands.render(options.command, read_account(options, environment, read), options.format)
    if options.command == "summary":
        return output.render_summary(read_account(options, environment, valuation_of), options.format)
    if options.values:
        return output.render_valued(read_account(options, environment, valuation_of), options.format)
    return output.render(read_account(options, environment, holdings_json), options.format)


def holdings_json(broker: BrokerBase) -> str:
    return broker.get_current_stock_holdings()


def valuation_of(broker: BrokerBase) -> Valuation:
    from velmora.valuation import value_portfolio

    # The valuation reads DEGIRO's own replies, which only the DEGIRO broker has.
    return value_portfolio(cast("BrokerDeGiro", broker))


def read_account(options: argparse.Namespace, environment: dict[str, str], read: Callable[[BrokerBase], Read]) -> Read:
    """``read(broker)`` for the account the options name, signed in for the call only."""
    if options.sample:
        from velmora.sample import SampleAccountUnavailableError, sample_account

        try:
            with sample_account() as keywords:
                return read_signed_in(keywords, read, may_ask_code=False)
        except SampleAccountUnavailableError as error:
            raise ConnectionError(str(error)) from error
    keywords = sign_in_keywords(options, environment, own_layer=connector.in_use())
    return read_signed_in(keywords, read, may_ask_code="totp_secret_key" not in keywords)


def read_signed_in(keywords: dict[str, Any], read: Callable[[BrokerBase], Read], may_ask_code: bool) -> Read:
    from velmora.session import signed_in

    try:
        with signed_in(**keywords) as broker:
            return read(broker)
    except ConnectionError as error:
        if not (may_ask_code and wants_a_code(error)):
            raise
    # The account signs in with an authenticator app: once more, with the code it shows now.
    with signed_in(**keywords, one_time_password=ask_one_time_code()) as broker:
        return read(broker)


def wants_a_code(error: BaseException) -> bool:
    """Whether DEGIRO refused the sign-in for want of an authenticator code (told down the context chain)."""
    from velmora.connector.errors import SecondFactorRequiredError

    cause: BaseException | None = error
    while cause is not None:
        if isinstance(cause, SecondFactorRequiredError):
            return True
        cause = cause.__context__
    return False


def quiet_loggers() -> None:
    # The errors say what went wrong and the approval prompt is shown by the command;
    # the client library would log each refused request as well.
    for name in ("velmora", "degiro_connector"):
        logging.getLogger(name).addHandler(logging.NullHandler())
        logging.getLogger(name).propagate = False
    # What the valuation warns of (DEGIRO's totals disagreeing with its rows) is the user's to know.
    valuation_logger = logging.getLogger("velmora.valuation")
    if not any(isinstance(handler, WarningLines) for handler in valuation_logger.handlers):
        valuation_logger.addHandler(WarningLines())


class WarningLines(logging.Handler):
    """Each warning as one line on stderr, as the command tells its errors."""

    def __init__(self) -> None:
        super().__init__(logging.WARNING)

    def emit(self, record: logging.LogRecord) -> None:
        try:
            print(f"velmora: warning: {one_line(record.getMessage())}", file=sys.stderr)
        except Exception:
            self.handleError(record)


def one_line(message: str) -> str:
    return " ".join(message.split())


def fail(message: str) -> int:
    print(f"velmora: error: {one_line(message)}", file=sys.stderr)
    return FAILED
