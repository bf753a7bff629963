"""The history commands: ``transactions``, ``cash``, ``dividends`` and ``performance``.

Each signs in (or uses the kept session), reads one part of the account's
history (``velmora.history``), keeps the session (or signs out) and prints a
table, or with ``--json`` the records (a list with one record per transaction,
movement or payment; ``performance`` gives one object), or with ``--csv`` a
header and one row per record (``performance``: its products, years and period
in one table, told apart by the first column). The table rounds money to the
cent; a price keeps the digits DEGIRO gives. A sum that leaves out parts whose
amount is not known is marked ``*``, and a line under the table says what it
leaves out.
"""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Any, cast

from velmora.cli import period_options, tables
from velmora.cli.output import csv_text
from velmora.valuation.amounts import cents_text, plain_text, price_text

if TYPE_CHECKING:
    from velmora.contract import BrokerBase
    from velmora.dutchlink import BrokerDeGiro
    from velmora.history import CashMovement, Dividends, Performance, Transaction

COMMANDS = ("transactions", "cash", "dividends", "performance")
PERIOD_HELP = period_options.HELP

DESCRIPTIONS = {
    "transactions": "Sign in at DEGIRO (or use the kept session), print the account's buys and sells over a period,\n"
                    "and keep the session (with --no-keep-session, sign out): the date,\n"
                    "the product, buy or sell, quantity, price, the value and the fees in the base currency.\n\n"
                    + PERIOD_HELP,
    "cash": "Sign in at DEGIRO (or use the kept session), print the account's cash movements over a period,\n"
            "and keep the session (with --no-keep-session, sign out): each\n"
            "movement's date, type (deposit, withdrawal, dividend, dividend tax, fee, interest, fx, trade\n"
            "or other), change, currency, the balance after it, and DEGIRO's description.\n\n" + PERIOD_HELP,
    "dividends": "Sign in at DEGIRO (or use the kept session), print the dividends paid over a period (default:\n"
                 "the last 12 months), and keep the session (with --no-keep-session, sign out): each\n"
                 "with the tax withheld and the net amount, in its currency and in the base currency; then the\n"
                 "sums per product and per year, and the payments DEGIRO announces.\n\n" + PERIOD_HELP,
    "performance": "Sign in at DEGIRO (or use the kept session), print the returns over a period, and keep the\n"
                   "session (with --no-keep-session, sign out): the realised profit or loss\n"
                   "per product (DEGIRO's average-cost basis, fees included), the net dividends and the fees\n"
                   "per year, the deposits and withdrawals, and the money-weighted return (XIRR) from them and\n"
                   "the account's value at the start and today.\n\n" + PERIOD_HELP,
}
# Each history command reads a Trading 212 account as well.
BROKER_HELP = ("With --broker trading212 it reads the Trading 212 account of the API key in T212_API_KEY\n"
               "and T212_API_SECRET instead (the same records, from Trading 212's own figures).\n\n")
DESCRIPTIONS = {name: text.replace("\n\n" + PERIOD_HELP, "\n\n" + BROKER_HELP + PERIOD_HELP)
                for name, text in DESCRIPTIONS.items()}
HELP = {
    "transactions": "print the buys and sells of a period (default: the last 12 months)",
    "cash": "print the cash movements of a period (default: the last 12 months), each classified",
    "dividends": "print the dividends received in a period, per payment, product and year, and those announced",
    "performance": "print the realised results, dividends and fees per year, and the XIRR of a period",
}


def add_parsers(
    commands: Any, add_account_options: Callable[[argparse.ArgumentParser], None], epilog: str,
) -> dict[str, argparse.ArgumentParser]:
    """The four commands' parsers, added to ``commands`` (the subparsers of ``velmora``)."""
    made = {}
    for name in COMMANDS:
        parser = commands.add_parser(name, help=HELP[name], description=DESCRIPTIONS[name], epilog=epilog)
        formats = parser.add_mutually_exclusive_group()
        formats.add_argument("--json", dest="format", action="store_const", const="json", default="table",
                             help="print JSON text instead of a table, the amounts unrounded where DEGIRO gives them")
        formats.add_argument("--csv", dest="format", action="store_const", const="csv",
                             help="print CSV: a header, then one row per record, the columns in record order")
        period_options.add(parser)
        add_account_options(parser)
        made[name] = parser
    return made


def reader(options: argparse.Namespace) -> Callable[[BrokerBase], Any]:
    """What the command reads from the signed-in broker; ``--sample`` takes the sample's day for today."""
    from velmora.degiro_records.history_requests import require_history_layer
    from velmora.history import request

    if options.brokers != ["trading212"]:
        require_history_layer()  # DEGIRO's history needs a current client library
    # The period was checked and settled with the options (``period_options.settle``), before anyone signs in.
    start, end = options.period
    today = period_options.today_of(options)
    read = {
        "transactions": request.transactions_of,
        "cash": request.cash_movements_of,
        "dividends": request.dividends_of,
        "performance": request.performance_of,
    }[options.command]
    # The history reads DEGIRO's own replies, which only the DEGIRO broker has.
    return lambda broker: read(cast("BrokerDeGiro", broker), start, end, today=today)


def render(command: str, read: Any, output_format: str) -> str:
    if command == "transactions":
        return render_transactions(read, output_format)
    if command == "cash":
        return render_cash(read, output_format)
    if command == "dividends":
        return render_dividends(read, output_format)
    return render_performance(read, output_format)


# --- text of the amounts


def plain(value: Any) -> str:
    """A quantity as text without an exponent (DEGIRO's 1e-05 is 0.00001), a whole one without ".0"; None is "-"."""
    if value is None:
        return "-"
    if isinstance(value, float):
        return str(int(value)) if value.is_integer() else plain_text(value)
    return str(value)


def money(value: float | None) -> str:
    return "-" if value is None else cents_text(value)


def price(value: float | None) -> str:
    return "-" if value is None else price_text(value)


def as_rows(records: Sequence[Any], cells: Sequence[tuple[str, Callable[[Any], str]]]) -> list[dict[str, str]]:
    return [{title: make(record) for title, make in cells} for record in records]


# Free text that may be cut with an ellipsis on a narrow terminal.
SHORTENABLE = {"Description", "Product"}


def text_table(rows: list[dict[str, str]], right: Sequence[str], empty: str) -> str:
    """The rows as a table, fitted to the terminal as the holdings are: free text shortened first."""
    if not rows:
        return empty
    titles = list(rows[0])
    columns = [tables.Column(title, right=title in right, shortenable=title in SHORTENABLE) for title in titles]
    return tables.render(columns, [[row[title] for title in titles] for row in rows],
                         tables.terminal_width(sys.stdout), tables.ellipsis_for(sys.stdout))


def records_csv(records: Sequence[Any], keys: Sequence[str]) -> str:
    return csv_text([dict(record) for record in records], keys)


# --- sums that leave out parts whose amount is not known

MARK = "*"


def mark_sums(rows: list[dict[str, str]], title: str, unknown: Sequence[int]) -> None:
    """Mark the cells of column ``title`` whose sum leaves out ``unknown[i]`` parts; pad the others to line up."""
    if not any(unknown):
        return
    for row, count in zip(rows, unknown):
        row[title] += MARK if count else " "


def counted(count: int, what: str, whats: str) -> str:
    return f"{count} {what if count == 1 else whats}"


def left_out_note(parts: Sequence[str]) -> str:
    """The line under a table with marked sums: what they leave out."""
    return f"{MARK} without {' and '.join(parts)}" if parts else ""


# --- each command


def render_transactions(records: list[Transaction], output_format: str) -> str:
    from velmora.history import Transaction

    if output_format == "json":
        return json.dumps(records)
    if output_format == "csv":
        return records_csv(records, tuple(Transaction.__annotations__))
    base = records[0]["base_currency"] if records else ""
    rows = as_rows(records, (
        ("Date", lambda r: r["date"][:10]),
        # A corporate action's leg is no trade: the Side says what it is part of.
        ("Side", lambda r: r["side"] if r["corporate_action"] is None else f"{r['side']} ({r['corporate_action']})"),
        ("Quantity", lambda r: plain(r["quantity"])),
        ("Ticker", lambda r: r["ticker_suffix"] or f"#{r['product_id']}"),
        ("Price", lambda r: price(r["price"])),
        ("Cur", lambda r: r["currency"] or "-"),
        (f"Value {base}", lambda r: money(r["value_base"])),
        (f"Fees {base}", lambda r: money(r["fee_base"] + r["autofx_fee_base"])),
    ))
    return text_table(rows, ("Quantity", "Price", f"Value {base}", f"Fees {base}"), "No transactions.")


def render_cash(records: list[CashMovement], output_format: str) -> str:
    from velmora.history import CashMovement

    if output_format == "json":
        return json.dumps(records)
    if output_format == "csv":
        return records_csv(records, tuple(CashMovement.__annotations__))
    rows = as_rows(records, (
        ("Date", lambda r: r["date"][:10]),
        ("Type", lambda r: r["type"]),
        ("Change", lambda r: money(r["change"])),
        ("Cur", lambda r: r["currency"] or "-"),
        ("Balance", lambda r: money(r["balance"])),
        ("Description", lambda r: r["description"]),
    ))
    return text_table(rows, ("Change", "Balance"), "No cash movements.")


def render_dividends(dividends: Dividends, output_format: str) -> str:
    from velmora.history import DividendPayment

    payments = dividends["payments"]
    if output_format == "json":
        return json.dumps(payments)
    if output_format == "csv":
        return records_csv(payments, tuple(DividendPayment.__annotations__))
    base = dividends["base_currency"]
    rows = as_rows(payments, (
        ("Date", lambda r: r["date"]),
        ("Product", lambda r: r["ticker_suffix"] or r["name"] or f"#{r['product_id']}"),
        ("Cur", lambda r: r["currency"]),
        ("Gross", lambda r: money(r["gross"])),
        ("Tax", lambda r: money(r["withholding_tax"])),
        ("Net", lambda r: money(r["net"])),
        (f"Net {base}", lambda r: money(r["net_base"])),
    ))
    parts = [text_table(rows, ("Gross", "Tax", "Net", f"Net {base}"), "No dividends.")]
    for title, totals in (("Per product", dividends["by_product"]), ("Per year", dividends["by_year"])):
        if totals:
            total_rows = as_rows(totals, (
                (title, lambda r: r["key"]),
                ("Payments", lambda r: str(r["payments"])),
                (f"Gross {base}", lambda r: money(r["gross_base"])),
                (f"Tax {base}", lambda r: money(r["withholding_tax_base"])),
                (f"Net {base}", lambda r: money(r["net_base"])),
            ))
            unknown = [entry["payments_unknown"] for entry in totals]
            for column in (f"Gross {base}", f"Tax {base}", f"Net {base}"):
                mark_sums(total_rows, column, unknown)
            note = left_out_note([counted(sum(unknown), "payment", "payments") + f" not converted to {base} (-)"]
                                 if any(unknown) else [])
            table = text_table(total_rows, ("Payments", f"Gross {base}", f"Tax {base}", f"Net {base}"), "")
            parts.append("\n".join(part for part in (table, note) if part))
    if dividends["upcoming"]:
        parts.append(text_table(as_rows(dividends["upcoming"], (
            ("Upcoming", lambda r: r["pay_date"]),
            ("Product", lambda r: r["product"]),
            ("Cur", lambda r: r["currency"]),
            ("Amount", lambda r: money(r["amount"])),
            (f"Amount {base}", lambda r: money(r["amount_base"])),
            ("Description", lambda r: r["description"]),
        )), ("Amount", f"Amount {base}"), ""))
    return "\n\n".join(parts)


def render_performance(performance: Performance, output_format: str) -> str:
    if output_format == "json":
        return json.dumps(performance)
    if output_format == "csv":
        return performance_csv(performance)
    base = performance["base_currency"]
    products = text_table(as_rows(performance["products"], (
        ("Product", lambda r: r["ticker_suffix"] or r["name"] or f"#{r['product_id']}"),
        ("Bought", lambda r: plain(r["bought"])),
        ("Sold", lambda r: plain(r["sold"])),
        (f"Trading {base}", lambda r: money(r["trading_pl"])),
        (f"Fees {base}", lambda r: money(r["fees"])),
        (f"Realised {base}", lambda r: money(r["realised_pl"])),
    )), ("Bought", "Sold", f"Trading {base}", f"Fees {base}", f"Realised {base}"), "No transactions.")
    year_rows = as_rows(performance["years"], (
        ("Year", lambda r: str(r["year"])),
        (f"Dividends {base}", lambda r: money(r["dividends"])),
        (f"Fees {base}", lambda r: money(r["fees"])),
    ))
    dividends_unknown = [year["dividends_unknown"] for year in performance["years"]]
    fees_unknown = [year["fees_unknown"] for year in performance["years"]]
    mark_sums(year_rows, f"Dividends {base}", dividends_unknown)
    mark_sums(year_rows, f"Fees {base}", fees_unknown)
    years_note = left_out_note([
        *([counted(sum(dividends_unknown), "payment", "payments") + f" not converted to {base}"]
          if any(dividends_unknown) else []),
        *([counted(sum(fees_unknown), "fee", "fees") + " in another currency"] if any(fees_unknown) else []),
    ])
    years = "\n".join(part for part in (text_table(year_rows, (f"Dividends {base}", f"Fees {base}"), ""), years_note)
                      if part)
    rate = performance["xirr"]
    unknown_results = performance["realised_pl_unknown"]
    lines = [
        ("Period", f"{performance['from_date']} to {performance['to_date']}"),
        ("Realised P/L", f"{money(performance['realised_pl'])} {base}" + (MARK if unknown_results else "")),
        ("Deposits", f"{money(performance['deposits'])} {base}"),
        ("Withdrawals", f"{money(performance['withdrawals'])} {base}"),
        ("Start value", f"{money(performance['start_value'])} {base}"),
        ("End value", f"{money(performance['end_value'])} {base}"),
        ("XIRR", f"{rate * 100:.2f} % a year" if rate is not None else f"- ({performance['xirr_note']})"),
    ]
    width = max(len(label) for label, _ in lines)
    summary = "\n".join(f"{label:<{width}}  {value}" for label, value in lines)
    if unknown_results:
        products_left_out = counted(unknown_results, "product", "products")
        summary += "\n" + left_out_note([f"{products_left_out} whose result is not known (-)"])
    return "\n\n".join(part for part in (products, years, summary) if part)


def performance_csv(performance: Performance) -> str:
    """The products, the years and the period's figures as one CSV table, as the table shows them.

    The first column, ``record``, says what a row is: ``product`` (a
    ``ProductResult``), ``year`` (a ``YearFigures``) or ``period`` (the
    ``Performance``'s own figures: the period, the realised total, deposits,
    withdrawals, values and XIRR). The columns are the keys of the three in
    that order, each once (a product's and a year's ``fees``, a product's and
    the period's ``realised_pl`` share a column), ``base_currency`` last; a
    cell a record has no key for is empty.
    """
    from velmora.history import Performance, ProductResult, YearFigures

    nested = ("products", "years", "base_currency")
    keys = ["record"]
    for names in (ProductResult.__annotations__, YearFigures.__annotations__, Performance.__annotations__):
        keys += [name for name in names if name not in nested and name not in keys]
    keys.append("base_currency")
    period = {key: value for key, value in performance.items() if key not in ("products", "years")}
    records = [
        *({"record": "product", **product} for product in performance["products"]),
        *({"record": "year", **year} for year in performance["years"]),
        {"record": "period", **period},
    ]
    return csv_text([{key: record.get(key) for key in keys} for record in records], keys)
