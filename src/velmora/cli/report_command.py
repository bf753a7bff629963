"""``velmora report``: the account as one HTML page with charts, written to a file (``velmora.report``).

It signs in once, reads what the account is worth (as ``summary`` does) and
its history over the period (``velmora.history.together``: what the four
history commands read, from one set of requests), signs out, writes the page
and says where. The period options are the history commands' own
(``period_options``).
"""

from __future__ import annotations

import argparse
import pathlib
import webbrowser
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, TypedDict, cast

from velmora.cli import messages, period_options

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
figures in a table beneath it. A sum that leaves out parts whose amount is not
known (a payment DEGIRO did not convert, a product whose result is not known,
a fee in another currency) is marked '*', and a line under its table says what
it leaves out, as the history commands' tables do.

The page is one file that loads nothing from anywhere: open it offline, keep
it, print it (A4). It follows the reader's light or dark setting. The charts
are drawn by matplotlib: pip install 'velmora[report]'.

With --broker trading212 it reads the Trading 212 account of the API key in
T212_API_KEY and T212_API_SECRET instead.

""" + period_options.HELP


class ReportNotWrittenError(OSError):
    """The page could not be written to the file given."""


class AccountRecords(TypedDict):
    valuation: Valuation
    transactions: list[Transaction]
    cash_movements: list[CashMovement]
    dividends: Dividends
    performance: Performance


def add_parser(
    commands: Any, add_account_options: Callable[[argparse.ArgumentParser], None], epilog: str,
) -> argparse.ArgumentParser:
    """The ``report`` command's parser, added to ``commands`` (the subparsers of ``velmora``)."""
    parser: argparse.ArgumentParser = commands.add_parser("report", help=HELP, description=DESCRIPTION,
                                                          epilog=epilog)
    period_options.add(parser)
    parser.add_argument("-o", "--output", metavar="FILE", type=pathlib.Path, default=pathlib.Path(DEFAULT_FILE),
                        help=f"the file to write (default: {DEFAULT_FILE}); one already there is replaced")
    parser.add_argument("--open", action="store_true", help="open the page in the default web browser")
    add_account_options(parser)
    return parser


def reader(options: argparse.Namespace) -> Callable[[BrokerBase], AccountRecords]:
    """What the report reads from the signed-in broker; whatever would stop it is told before signing in."""
    from velmora.degiro_records.history_requests import require_history_layer
    from velmora.report import require_matplotlib

    require_matplotlib()
    if options.brokers != ["trading212"]:
        require_history_layer()  # DEGIRO's history needs a current client library
    # The period was checked and settled with the options (``period_options.settle``), before anyone signs in.
    start, end = options.period
    today = period_options.today_of(options)

    def read(broker: BrokerBase) -> AccountRecords:
        from velmora.history.together import history_of
        from velmora.valuation import value_portfolio

        # The valuation and the history read DEGIRO's own replies, which only the DEGIRO broker has.
        degiro = cast("BrokerDeGiro", broker)
        return {"valuation": value_portfolio(degiro), **history_of(degiro, start, end, today=today)}

    return read


def report_text(
    options: argparse.Namespace, read_account: Callable[[Callable[[BrokerBase], AccountRecords]], AccountRecords],
) -> str:
    """Read the account (``read_account`` signs in around the read), write the page; what the command prints."""
    from velmora.report import write_report

    records = read_account(reader(options))
    path: pathlib.Path = options.output
    try:
        written = write_report(path, **records, today=period_options.today_of(options))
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
