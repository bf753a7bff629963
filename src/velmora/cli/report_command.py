"""``velmora report``: the account as one HTML page with charts, written to a file (``velmora.report``).

It signs in once, reads what the account is worth and its history over the
period (the reads of ``summary`` and of the four history commands, so the
page's tables agree with theirs), signs out, writes the page and says where.
The period options are the history commands' own.
"""

from __future__ import annotations

import argparse
import datetime
import pathlib
import webbrowser
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, TypedDict, cast

from velmora.cli import messages

if TYPE_CHECKING:
    from velmora.contract import BrokerBase
    from velmora.dutchlink import BrokerDeGiro
    from velmora.history import CashMovement, Dividends, Performance, Transaction
    from velmora.valuation import Valuation

DEFAULT_FILE = "velmora-report.html"

HELP = "write the account as one HTML page with charts: allocation, results, dividends, money in and out"

DESCRIPTION = """\
Sign in at DEGIRO (or use the kept session), read what the account is worth
and its history over a period, sign out, and write one HTML page that shows
it: the value, cash and profit or loss at a glance; the allocation by position,
currency, exchange country and product type; the unrealised profit or loss per
position; the dividends per month and per year, net, with the tax withheld; the
deposits less withdrawals against today's value, with the money-weighted return
(XIRR); the realised profit or loss and the fees per year. Each chart has its
figures in a table beneath it.

The page is one file that loads nothing from anywhere: open it offline, keep
it, print it (A4). It follows the reader's light or dark setting. The charts
are drawn by matplotlib: pip install 'velmora[report]'.

--year YEAR takes the history of one calendar year.

"""


class ReportNotWrittenError(OSError):
    """The page could not be written to the file given."""


class AccountRecords(TypedDict):
    valuation: Valuation
    transactions: list[Transaction]
    cash_movements: list[CashMovement]
    dividends: Dividends
    performance: Performance


class WholePeriod(argparse.Action):
    """``--year`` names the whole period: with ``--from`` or ``--to`` it is a usage error, in any order."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: str | None = None) -> None:
        others = ("from_date", "to_date") if self.dest == "year" else ("year",)
        if any(getattr(namespace, name, None) is not None for name in others):
            parser.error("--year cannot be given with --from or --to")
        setattr(namespace, self.dest, values)


def add_parser(
    commands: Any, add_account_options: Callable[[argparse.ArgumentParser], None], epilog: str,
) -> argparse.ArgumentParser:
    """The ``report`` command's parser, added to ``commands`` (the subparsers of ``velmora``)."""
    from velmora.cli import history_commands

    parser: argparse.ArgumentParser = commands.add_parser("report", help=HELP, description=DESCRIPTION + history_commands.PERIOD_HELP,
                                 epilog=epilog,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--from", dest="from_date", type=history_commands.iso_date, metavar="DATE",
                        action=WholePeriod, help="the first day of the history shown")
    parser.add_argument("--to", dest="to_date", type=history_commands.iso_date, metavar="DATE",
                        action=WholePeriod, help="the last day of the history shown (default: today)")
    parser.add_argument("--year", type=int, metavar="YEAR", action=WholePeriod,
                        help="the history of this calendar year")
    parser.add_argument("-o", "--output", metavar="FILE", type=pathlib.Path, default=pathlib.Path(DEFAULT_FILE),
                        help=f"the file to write (default: {DEFAULT_FILE}); one already there is replaced")
    parser.add_argument("--open", action="store_true", help="open the page in the default web browser")
    add_account_options(parser)
    return parser


def sample_day(options: argparse.Namespace) -> datetime.date | None:
    """The day the sample account is read as of, with ``--sample``; else None (today)."""
    if not options.sample:
        return None
    from velmora.sample.history import sample_today

    return sample_today()


def reader(options: argparse.Namespace) -> Callable[[BrokerBase], AccountRecords]:
    """What the report reads from the signed-in broker; whatever would stop it is told before signing in."""
    from velmora import connector
    from velmora.cli import history_commands
    from velmora.history import request
    from velmora.history.windows import period
    from velmora.report import require_matplotlib

    require_matplotlib()
    if not connector.in_use():
        raise request.HistoryUnavailableError(
            "the report reads the account's history, which needs degiro-connector 3.0.36 or later: "
            "pip install 'degiro-connector>=3.0.36,<4'"
        )
    today = sample_day(options)
    start, end = history_commands.period_of(options)
    period(start, end, today)  # a reversed period is told before anyone signs in

    def read(broker: BrokerBase) -> AccountRecords:
        from velmora.valuation import value_portfolio

        # The valuation and the history read DEGIRO's own replies, which only the DEGIRO broker has.
        degiro = cast("BrokerDeGiro", broker)
        return {
            "valuation": value_portfolio(degiro),
            "transactions": request.transactions_of(degiro, start, end, today=today),
            "cash_movements": request.cash_movements_of(degiro, start, end, today=today),
            "dividends": request.dividends_of(degiro, start, end, today=today),
            "performance": request.performance_of(degiro, start, end, today=today),
        }

    return read


def report_text(
    options: argparse.Namespace, read_account: Callable[[Callable[[BrokerBase], AccountRecords]], AccountRecords],
) -> str:
    """Read the account (``read_account`` signs in around the read), write the page; what the command prints."""
    from velmora.report import write_report

    records = read_account(reader(options))
    path: pathlib.Path = options.output
    try:
        written = write_report(path, **records, today=sample_day(options))
    except OSError as error:
        raise ReportNotWrittenError(f"the report could not be written to {path}: {error.strerror or error}") from error
    where = written.resolve()
    if options.open and not opened(where):
        messages.line(f"warning: no web browser could be opened: open {where} yourself")
    return f"Report written to {where} ({where.stat().st_size / 1000:.0f} kB)"


def opened(page: pathlib.Path) -> bool:
    """Whether the default web browser (``webbrowser``: ``$BROWSER``, else the system's) took the page."""
    try:
        return webbrowser.open(page.as_uri())
    except webbrowser.Error:
        return False
