"""``velmora export portfolio-performance`` and ``velmora export ghostfolio``: the history as a tracker imports it.

Each signs in, reads the period's history (``velmora.export.request``), signs
out and writes the tracker's files (``velmora.export``). A row of the broker's that
velmora cannot classify, or that the tracker has no booking for, is left out
and told on stderr with its date and the broker's description; the command still
succeeds, unless ``--strict`` is given.
"""

from __future__ import annotations

import argparse
import json
from collections.abc import Callable
from pathlib import Path
from typing import TYPE_CHECKING, Any, cast

from velmora.cli import messages, period_options

if TYPE_CHECKING:
    from velmora.contract import BrokerBase
    from velmora.dutchlink import BrokerDeGiro
    from velmora.export.bookings import Bookings, LeftOut

FORMATS = ("portfolio-performance", "ghostfolio")

EXPORT_DESCRIPTION = """\
Sign in at DEGIRO (or read the Trading 212 account, with --broker trading212),
read the account's history over a period, sign out, and write it as a portfolio
tracker imports it: Portfolio Performance's CSV files, or Ghostfolio's JSON.
Run 'velmora export FORMAT --help' for each."""

PERIOD_HELP = period_options.HELP + """

A row velmora cannot classify is left out and told on stderr with its date and
DEGIRO's description, never guessed; the export then still succeeds (exit
status 0), or with --strict fails (1) after writing."""

DESCRIPTIONS = {
    "portfolio-performance": """\
Write account-transactions.csv and portfolio-transactions.csv into DIR, for
Portfolio Performance's CSV import (File > Import > CSV files): the English
column names, ISO dates, '.' as the decimal mark and no thousands separator,
UTF-8.

The portfolio file holds the buys and sells, settled in the base currency's
cash account, with DEGIRO's fees (transaction and AutoFX) and the taxes on the
trade apart, and a product in another currency with its gross amount in that
currency and the exchange rate. A corporate action (a split, an ISIN change, a
merger) moves its shares out and in as deliveries at their cost, so that
nothing is realised; the cash it pays is a sale of that part. The account file
holds deposits, removals, dividends (the net credited, the tax withheld, the
shares held), withholding tax booked later, fees not tied to a trade, interest,
and DEGIRO's currency exchanges as transfers between one cash account per
currency (DEGIRO EUR, DEGIRO USD...), which the command names: make them in
Portfolio Performance before the import.

""" + PERIOD_HELP,
    "ghostfolio": """\
Write Ghostfolio's import JSON to FILE, or to stdout without -o (or with -o -):
BUY and SELL at DEGIRO's price in the product's currency with the fee
converted to that currency; DIVIDEND at the gross amount per share held, the
tax withheld as its fee (so that Ghostfolio's net is what DEGIRO credited);
FEE and INTEREST. A corporate action is a SELL of the shares it takes out and a
BUY of those it brings in a second later, at their cost and without fee, so
that Ghostfolio realises nothing. The symbol is the exchange-qualified ticker
(data source YAHOO) where velmora knows one, else the ISIN (MANUAL). Each
activity's comment holds DEGIRO's ids and descriptions, so that importing it
again is matched.

""" + PERIOD_HELP,
}
HELP = {
    "portfolio-performance": "write Portfolio Performance's two CSV import files",
    "ghostfolio": "write Ghostfolio's import JSON",
}


def add_parsers(
    commands: Any, add_account_options: Callable[[argparse.ArgumentParser], None], epilog: str,
) -> dict[str, argparse.ArgumentParser]:
    """``export`` and its two formats, added to ``commands`` (the subparsers of ``velmora``).

    The format is the command the options name (``options.command``), so that a
    usage error is told with its own usage.
    """
    # Parsers of the class of ``velmora``'s own, argparse's default, as the other commands' are: the same help
    # and the same usage errors.
    export = commands.add_parser("export", help="write the history of a period for a portfolio tracker",
                                 description=EXPORT_DESCRIPTION)
    formats = export.add_subparsers(dest="command", metavar="FORMAT", required=True)
    made = {"export": export}
    for name in FORMATS:
        parser = formats.add_parser(name, help=HELP[name], description=DESCRIPTIONS[name], epilog=epilog)
        period_options.add(parser)
        if name == "portfolio-performance":
            parser.add_argument("-o", "--output", metavar="DIR", default=".",
                                help="the folder to write the two files into (default: the current one)")
        else:
            parser.add_argument("-o", "--output", metavar="FILE", default="-",
                                help="the file to write (default: stdout, as with -o -)")
        parser.add_argument("--strict", action="store_true",
                            help="fail (exit status 1) when a row of the broker's was left out; the files are written")
        add_account_options(parser)
        made[name] = parser
    return made


def check_output(options: argparse.Namespace, parser: argparse.ArgumentParser) -> None:
    """An output that cannot be written is a usage error, told before anyone signs in."""
    target = Path(options.output)
    if options.command == "portfolio-performance":
        if target.exists() and not target.is_dir():
            parser.error(f"-o {options.output}: not a folder")
    elif options.output != "-" and not target.parent.is_dir():
        parser.error(f"-o {options.output}: the folder {str(target.parent)!r} does not exist")


def reader(options: argparse.Namespace) -> Callable[[BrokerBase], Bookings]:
    """What the command reads from the signed-in broker; ``--sample`` takes the sample's day for today."""
    from velmora.degiro_records.history_requests import require_history_layer

    if options.brokers != ["trading212"]:
        require_history_layer()  # DEGIRO's history needs a current client library
    # The period was checked and settled with the options (``period_options.settle``), before anyone signs in.
    start, end = options.period
    today = period_options.today_of(options)
    from velmora.export.request import bookings_of

    # bookings_of hands a Trading 212 broker to Trading 212's own reads; the type names DEGIRO's.
    return lambda broker: bookings_of(cast("BrokerDeGiro", broker), start, end, today=today)


def tell_left_out(rows: list[LeftOut], broker_name: str) -> None:
    for row in rows:
        amount = "" if row["change"] is None else f" {row['change']:g} {row['currency'] or ''}".rstrip()
        number = "" if row["id"] is None else f" ({broker_name} id {row['id']})"
        messages.line(f"warning: left out {row['date'][:10]} {row['description']!r}{amount}{number}: {row['reason']}")


def tell_cost_unknown(rows: list[LeftOut], broker_name: str) -> None:
    """The corporate actions booked at the broker's stated amounts: a tracker realises their difference to the cost."""
    for row in rows:
        number = "" if row["id"] is None else f" ({broker_name} id {row['id']})"
        messages.line(f"warning: {row['date'][:10]} {row['description']!r}{number}: {row['reason']}")


def write(options: argparse.Namespace, bookings: Bookings) -> tuple[str, list[LeftOut]]:
    """Write the files; what to print on stdout, and the rows left out."""
    try:
        if options.command == "portfolio-performance":
            from velmora.export import portfolio_performance

            result = portfolio_performance.write(bookings, options.output)
            account, portfolio = result["files"]
            text = (f"Wrote {account} and {portfolio}.\n"
                    f"Cash accounts they book into: {', '.join(result['cash_accounts'])}")
            return text, result["left_out"]
        from velmora.export import ghostfolio

        document, left_out = ghostfolio.document(bookings)
        if options.output == "-":
            return json.dumps(document, ensure_ascii=False, indent=2), left_out
        Path(options.output).write_text(ghostfolio.text(document), encoding="utf-8")
        return f"Wrote {len(document['activities'])} activities to {options.output}.", left_out
    except OSError as error:
        raise ExportNotWrittenError(f"the export could not be written: {error.strerror or error}") from error


class ExportNotWrittenError(ValueError):
    """A file of the export could not be written (a full disk, a folder without permission)."""


def run(options: argparse.Namespace, read_account: Callable[[Callable[[BrokerBase], Bookings]], Bookings]) -> str:
    """Read, write, tell what was left out; what to print. ``options.failure`` is set when ``--strict`` fails."""
    from velmora.cli.arguments import parsers

    check_output(options, parsers()[1][options.command])
    bookings = read_account(reader(options))
    text, left_out = write(options, bookings)
    tell_left_out(left_out, bookings.broker_name)
    tell_cost_unknown(bookings.cost_unknown, bookings.broker_name)
    if left_out and options.strict:
        options.failure = (f"{len(left_out)} of {bookings.broker_name}'s rows were left out (--strict); "
                           "the export was written")
    return text
