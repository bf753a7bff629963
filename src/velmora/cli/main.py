"""The ``velmora`` command: run it, and turn every outcome into an exit code.

0: the holdings or the summary were printed (after any warning about DEGIRO's
figures, in one line each on stderr), or their reader stopped reading early
(``| head``). 1: a failure, told in one line on stderr, also when the output
cannot be written (a closed stdout, a full disk, an encoding that cannot show a
name) or the user name or the password was not given. 2: a usage error
(argparse's own). 130: Ctrl-C, told in one line, without a traceback.
``velmora.session.signed_in`` is done with the session before anything is
printed: it is kept for the next command (``cli.kept``), or, in a one-shot run,
signed out whatever ends it.
"""

from __future__ import annotations

import argparse
import logging
import os
import sys
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, TypeVar, cast

from velmora import connector
from velmora.cli import arguments, kept, messages, output
from velmora.cli.sign_in import NoAnswerError, ask_one_time_code, rate_limit_announcer, sign_in_keywords, trading212_keys
from velmora.cli.report_command import ReportNotWrittenError
from velmora.cli.status import ERASE_LINE, Status, is_terminal
from velmora.store import StoreError

if TYPE_CHECKING:
    from velmora.contract import BrokerBase
    from velmora.dutchlink import BrokerDeGiro
    from velmora.valuation import Valuation

Read = TypeVar("Read")

OK = 0
FAILED = 1
INTERRUPTED = 130

# Failures that say what happened; anything else is a fault of velmora and keeps its traceback.
# PermissionError: a key Trading 212 refused, or one that lacks a permission.
TOLD_FAILURES: tuple[type[BaseException], ...] = (
    ConnectionError, TimeoutError, ValueError, NoAnswerError, StoreError, ReportNotWrittenError, PermissionError,
)


def run() -> None:
    """The console script."""
    sys.exit(main(sys.argv[1:], dict(os.environ)))


def main(argv: list[str], environment: dict[str, str]) -> int:
    messages.install_warning_line()
    status = Status()
    try:
        options = arguments.parse(argv, environment)
        if sys.stdout is None:
            # Python found no file descriptor 1 (``>&-``): say so before anyone signs in for nothing.
            return fail("standard output is closed: nothing could be printed")
        quiet_loggers(verbose=options.verbose, status=status)
        text = command_text(options, environment, status)
    except KeyboardInterrupt:
        status.clear()
        tell_interrupted()
        return INTERRUPTED
    except ModuleNotFoundError as error:
        if error.name == "matplotlib":  # the report's charts: the error says what to install
            return fail(str(error))
        if error.name != "degiro_connector":
            raise
        return fail("the DEGIRO client library is not installed: pip install 'degiro-connector>=3.0.36,<4'")
    except TOLD_FAILURES as error:
        return fail(str(error))
    except KeyError as error:
        return fail(f"{answering_broker(argv)}'s reply lacks {error}: try again later")
    finally:
        status.clear()
    shown = show(text)
    # A failure told after the output was written (an export's rows left out, with --strict).
    failure = getattr(options, "failure", None)
    return fail(failure) if shown == OK and failure else shown


def answering_broker(argv: list[str]) -> str:
    """The broker whose reply a command read last, as the output names it: the last ``--broker`` given."""
    named = [word.split("=", 1)[-1] if word.startswith("--broker=") else following
             for word, following in zip(argv, [*argv[1:], ""]) if word == "--broker" or word.startswith("--broker=")]
    return arguments.BROKER_NAMES.get(named[-1] if named else arguments.DEGIRO, "DEGIRO")


def tell_interrupted() -> None:
    """One line on stderr: ``velmora: interrupted``."""
    if is_terminal(sys.stderr):
        # The terminal echoed "^C" where the cursor stood (a prompt has ended its own line): erase it.
        try:
            sys.stderr.write(ERASE_LINE)
        except (OSError, ValueError):
            pass
    messages.line("interrupted")


def show(text: str) -> int:
    try:
        print(text)
        sys.stdout.flush()  # a closed pipe or a full disk shows here, where it is handled, not at exit
    except BrokenPipeError:
        # The reader went away (``velmora holdings --csv | head``): what it wanted, it got.
        stop_writing_stdout()
        return OK
    except UnicodeEncodeError as error:
        stop_writing_stdout()
        return fail(
            f"the output's encoding ({error.encoding}) cannot show {error.object[error.start]!a}: "
            "set PYTHONIOENCODING=utf-8, or use a UTF-8 locale"
        )
    except OSError as error:
        stop_writing_stdout()
        return fail(f"the output could not be written: {error.strerror or error}")
    return OK


def stop_writing_stdout() -> None:
    # Python flushes stdout once more at exit; what is left in its buffer goes nowhere, quietly,
    # instead of failing again with a traceback.
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, sys.stdout.fileno())
    finally:
        os.close(devnull)


def command_text(options: argparse.Namespace, environment: dict[str, str], status: Status) -> str:
    """What the command prints; the session is signed out before anything is shown."""
    if options.command == "logout":
        return kept.logout_text(options)
    from velmora.cli import history_commands

    from velmora.cli import export_command

    if options.command in export_command.FORMATS:
        return export_command.run(options, lambda read: read_account(options, environment, read, status))
    if options.command == "report":
        from velmora.cli import report_command

        return report_command.report_text(options, lambda read: read_account(options, environment, read, status))
    if options.command in history_commands.COMMANDS:
        read = history_commands.reader(options)
        return history_commands.render(options.command, read_account(options, environment, read, status), options.format)
    if len(options.brokers) > 1:
        from velmora.cli import accounts_view

        # Both accounts in one view: each read in the order given, then shown together.
        valued = options.command == "summary" or options.values
        read = valuation_of if valued else holdings_json
        accounts = [(broker, read_account(options, environment, read, status, broker)) for broker in options.brokers]
        return accounts_view.render(options.command, valued, accounts, options.format)
    if options.command == "summary":
        return output.render_summary(read_account(options, environment, valuation_of, status), options.format)
    if options.values:
        return output.render_valued(read_account(options, environment, valuation_of, status), options.format)
    return output.render(read_account(options, environment, holdings_json, status), options.format)


def holdings_json(broker: BrokerBase) -> str:
    return broker.get_current_stock_holdings()


def valuation_of(broker: BrokerBase) -> Valuation:
    from velmora.valuation import value_portfolio

    # The valuation reads DEGIRO's own replies, which only the DEGIRO broker has.
    return value_portfolio(cast("BrokerDeGiro", broker))


def read_account(
    options: argparse.Namespace, environment: dict[str, str], read: Callable[[BrokerBase], Read], status: Status,
    broker: str | None = None,
) -> Read:
    """``read(broker)`` for the account of ``broker`` (default: the one the options name), signed in for the call."""
    if (broker or options.brokers[0]) == arguments.TRADING212:
        return read_trading212(options, environment, read, status)
    if options.sample:
        from velmora.sample import SampleAccountUnavailableError, sample_account

        try:
            with sample_account() as sign_in:
                return read_signed_in(dict(sign_in), read, may_ask_code=False, status=status)
        except SampleAccountUnavailableError as error:
            raise ConnectionError(str(error)) from error
    keywords = sign_in_keywords(options, environment, own_layer=connector.in_use(), status=status)
    keywords["keep_session"] = options.keep_session
    keywords["refresh"] = options.refresh
    return read_signed_in(keywords, read, may_ask_code="totp_secret_key" not in keywords, status=status)


def read_signed_in(
    keywords: dict[str, Any], read: Callable[[BrokerBase], Read], may_ask_code: bool, status: Status
) -> Read:
    try:
        return read_with_status(keywords, read, status)
    except ConnectionError as error:
        if not (may_ask_code and wants_a_code(error)):
            raise
    # The account signs in with an authenticator app: once more, with the code it shows now.
    return read_with_status({**keywords, "one_time_password": ask_one_time_code()}, read, status)


def read_with_status(keywords: dict[str, Any], read: Callable[[BrokerBase], Read], status: Status) -> Read:
    from velmora.session import signed_in

    status.show("Signing in at DEGIRO...")
    try:
        with signed_in(**keywords) as broker:
            status.show("Reading your account at DEGIRO...")
            return read(broker)
    finally:
        status.clear()


def read_trading212(
    options: argparse.Namespace, environment: dict[str, str], read: Callable[[BrokerBase], Read], status: Status
) -> Read:
    """``read(broker)`` for the Trading 212 account of the key (``--sample``: the sample account's, offline).

    There is no session to keep: ``--no-keep-session`` changes nothing here.
    """
    from velmora.session import trading212_signed_in

    keywords: dict[str, Any]
    if options.sample:
        from velmora.trading212.sample import sample_adapter

        # The sample account answers any key.
        keywords = {"api_key": "sample", "api_secret": "sample", "adapter": sample_adapter()}
    else:
        keywords = dict(trading212_keys(environment, status))
    reading = "Reading your account at Trading 212..."
    keywords.update(environment="demo" if options.demo else "live", request_timeout=options.timeout,
                    on_rate_limit=rate_limit_announcer(status, then=reading))
    status.show("Checking your key at Trading 212...")
    try:
        with trading212_signed_in(**keywords) as broker:
            status.show(reading)
            return read(broker)
    finally:
        status.clear()


def wants_a_code(error: BaseException) -> bool:
    """Whether DEGIRO refused the sign-in for want of an authenticator code (told down the context chain)."""
    from velmora.connector.errors import SecondFactorRequiredError

    cause: BaseException | None = error
    while cause is not None:
        if isinstance(cause, SecondFactorRequiredError):
            return True
        cause = cause.__context__
    return False


# The loggers whose warnings are the user's to know, each told as a "velmora: warning:" line: what the
# valuation warns of (DEGIRO's totals disagreeing with its rows), and a session store that cannot be used.
WARNING_LOGGERS = ("velmora.valuation", "velmora.store")


def quiet_loggers(verbose: bool = False, status: Status | None = None) -> None:
    # The errors say what went wrong and the approval prompt is shown by the command;
    # the client library would log each refused request as well. With --verbose velmora's
    # records (the client library's among them, passed on with secrets left out) go to stderr;
    # the library's own logger stays quiet, since nothing there leaves its secrets out.
    for name in ("velmora", "degiro_connector"):
        logging.getLogger(name).addHandler(logging.NullHandler())
        logging.getLogger(name).propagate = False
    if verbose:
        handler = logging.StreamHandler(sys.stderr)
        handler.setFormatter(logging.Formatter("velmora: log: %(name)s: %(levelname)s: %(message)s"))
        # Those warnings are already told as "velmora: warning:" lines.
        handler.addFilter(lambda record: not (record.name in WARNING_LOGGERS and record.levelno >= logging.WARNING))
        velmora_logger = logging.getLogger("velmora")
        velmora_logger.addHandler(handler)
        velmora_logger.setLevel(logging.DEBUG)
    for name in WARNING_LOGGERS:
        warning_logger = logging.getLogger(name)
        lines = [handler for handler in warning_logger.handlers if isinstance(handler, WarningLines)]
        if lines:
            lines[0].status = status  # this run's
        else:
            warning_logger.addHandler(WarningLines(status))


class WarningLines(logging.Handler):
    """Each warning as one line on stderr, as the command tells its errors, on a line of its own."""

    def __init__(self, status: Status | None = None) -> None:
        super().__init__(logging.WARNING)
        self.status = status

    def emit(self, record: logging.LogRecord) -> None:
        try:
            if self.status is not None:
                self.status.clear()  # the next step draws it again
            messages.line(f"warning: {messages.in_command_terms(record.getMessage())}")
        except Exception:
            self.handleError(record)


def fail(message: str) -> int:
    messages.error(message)
    return FAILED
