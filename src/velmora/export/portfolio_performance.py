"""Portfolio Performance's CSV import: ``account-transactions.csv`` and ``portfolio-transactions.csv``.

The columns carry the English names the import wizard maps by itself; dates are
ISO (``2026-03-04``), numbers have ``.`` as the decimal mark and no thousands
separator, amounts are without sign (the ``Type`` column says which way), and
the files are UTF-8 with ``\\n`` line ends.

- The account file holds every cash booking, each in the cash account of its
  currency, named after the broker (``DEGIRO EUR``, ``DEGIRO USD``...; ``Trading
  212 EUR``), as is the securities account: deposits and removals, dividends
  (``Value`` the net credited, ``Taxes`` the tax withheld, ``Shares`` the shares
  held), withholding tax booked later (``Taxes``, ``Tax Refund``), fees not tied
  to a trade (``Fees``, ``Fees Refund``), interest (``Interest``, ``Interest
  Charge``), and DEGIRO's conversions as ``Transfer (Outbound)`` from the cash
  account of one currency (``Value`` in ``Transaction Currency``) to that of the
  other (``Gross Amount`` in ``Currency Gross Amount``), ``Exchange Rate`` the
  first currency's units per unit of the second.
- The portfolio file holds the buys and sells, settled in the base currency's
  cash account: ``Value`` what was paid or received, costs included, ``Fees``
  DEGIRO's transaction and AutoFX fees, ``Taxes`` the taxes on the trade; a
  product in another currency adds its ``Gross Amount`` in that currency and the
  ``Exchange Rate`` (base-currency units per unit of it) that gives the gross
  amount in the base currency back to the cent.
- A corporate action's shares are ``Delivery (Outbound)`` and ``Delivery
  (Inbound)`` in the portfolio file, which move no cash: ``Value`` the cost of
  the shares carried over (``velmora.export.corporate_actions``), the same on
  both sides, so that Portfolio Performance realises nothing, with the gross
  amount and rate of a product in another currency as a trade has them. The
  cash an action pays is a ``Sell`` (or, put in, a ``Buy``) of that part.
"""

from __future__ import annotations

import os
from collections.abc import Sequence
from decimal import Decimal
from pathlib import Path
from typing import TypedDict

from velmora.cli.csv_cells import csv_text
from velmora.export.bookings import Bookings, LeftOut, Security, Source, sources_text
from velmora.export.corporate_actions import Delivery
from velmora.export.numbers import linking_rate, money, plain
from velmora.history.amounts import day_of

ACCOUNT_FILE = "account-transactions.csv"
PORTFOLIO_FILE = "portfolio-transactions.csv"

ACCOUNT_COLUMNS = (
    "Date", "Type", "Value", "Transaction Currency", "Taxes", "Fees", "Shares", "ISIN", "Ticker Symbol",
    "Security Name", "Cash Account", "Offset Account", "Gross Amount", "Currency Gross Amount", "Exchange Rate", "Note",
)
PORTFOLIO_COLUMNS = (
    "Date", "Type", "Value", "Transaction Currency", "Shares", "ISIN", "Ticker Symbol", "Security Name", "Fees",
    "Taxes", "Gross Amount", "Currency Gross Amount", "Exchange Rate", "Cash Account", "Securities Account", "Note",
)

# The wizard's names of the bookings' kinds.
CASH_TYPES = {
    "deposit": "Deposit", "removal": "Removal", "fee": "Fees", "fee refund": "Fees Refund",
    "interest": "Interest", "interest charge": "Interest Charge",
}

Row = dict[str, str]


class PortfolioPerformanceExport(TypedDict):
    """What ``export_portfolio_performance`` wrote."""

    # The two files' paths: the account transactions, then the portfolio transactions.
    files: list[str]
    # The cash accounts the files book into, one per currency, the base currency's first.
    cash_accounts: list[str]
    # DEGIRO's rows that were left out, each with the reason.
    left_out: list[LeftOut]
    # The corporate actions booked at DEGIRO's stated amounts, the cost of their shares not being in the records.
    cost_unknown: list[LeftOut]


def cash_account(currency: str, broker: str = "DEGIRO") -> str:
    """The cash account of a currency, named after the broker: ``DEGIRO EUR``, ``Trading 212 EUR``."""
    return f"{broker} {currency}"


def note(sources: Sequence[Source], broker: str = "DEGIRO") -> str:
    """The broker's own ids and descriptions: ``DEGIRO movement 700000037: Dividend; ...`` (``sources_text``)."""
    return sources_text(sources, broker)


def security_cells(security: Security | None) -> Row:
    if security is None:
        return {}
    return {"ISIN": security.isin or "", "Ticker Symbol": security.ticker or "", "Security Name": security.name or ""}


def account_rows(bookings: Bookings) -> list[tuple[str, Row]]:
    """(date for ordering, row) of every account booking."""
    rows: list[tuple[str, Row]] = []
    broker = bookings.broker_name
    for dividend in bookings.dividends:
        row = {"Date": dividend.day, "Type": "Dividend", "Value": money(dividend.net),
               "Transaction Currency": dividend.currency, "Cash Account": cash_account(dividend.currency, broker),
               "Note": note(dividend.sources, broker), **security_cells(dividend.security)}
        if dividend.tax:
            row["Taxes"] = money(dividend.tax)
        if dividend.shares is not None:
            row["Shares"] = plain(dividend.shares)
        rows.append((dividend.day, row))
    for correction in bookings.tax_corrections:
        rows.append((correction.day, {
            "Date": correction.day, "Type": "Tax Refund" if correction.amount > 0 else "Taxes",
            "Value": money(abs(correction.amount)), "Transaction Currency": correction.currency,
            "Cash Account": cash_account(correction.currency, broker), "Note": note(correction.sources, broker),
            **security_cells(correction.security),
        }))
    for booking in bookings.cash:
        rows.append((booking.date, {
            "Date": day_of(booking.date), "Type": CASH_TYPES[booking.kind], "Value": money(booking.amount),
            "Transaction Currency": booking.currency, "Cash Account": cash_account(booking.currency, broker),
            "Note": note([booking.source], broker), **security_cells(booking.security),
        }))
    for conversion in bookings.conversions:
        rows.append((conversion.date, {
            "Date": day_of(conversion.date), "Type": "Transfer (Outbound)",
            "Value": money(conversion.source_amount), "Transaction Currency": conversion.source_currency,
            "Cash Account": cash_account(conversion.source_currency, broker),
            "Offset Account": cash_account(conversion.target_currency, broker),
            "Gross Amount": money(conversion.target_amount), "Currency Gross Amount": conversion.target_currency,
            "Exchange Rate": plain(linking_rate(conversion.source_amount, conversion.target_amount)),
            "Note": note(conversion.sources, broker),
        }))
    return rows


def portfolio_rows(bookings: Bookings) -> list[tuple[str, Row]]:
    rows: list[tuple[str, Row]] = []
    base = bookings.base_currency
    broker = bookings.broker_name
    for trade in bookings.trades:
        row = {
            "Date": day_of(trade.date), "Type": "Buy" if trade.side == "buy" else "Sell",
            "Value": money(trade.value_base), "Transaction Currency": base, "Shares": plain(trade.shares),
            "Fees": money(trade.fees_base), "Taxes": money(trade.taxes_base),
            "Cash Account": cash_account(base, broker),
            "Securities Account": broker, "Note": note(trade.sources, broker), **security_cells(trade.security),
        }
        if trade.foreign and trade.gross:
            gross = trade.gross.quantize(Decimal("0.01"))
            row["Gross Amount"] = money(gross)
            row["Currency Gross Amount"] = str(trade.security.currency)
            row["Exchange Rate"] = plain(linking_rate(trade.gross_base, gross))
        rows.append((trade.date, row))
    rows.extend((delivery.date, delivery_row(delivery, broker)) for delivery in bookings.deliveries)
    return rows


def delivery_row(delivery: Delivery, broker: str = "DEGIRO") -> Row:
    """Shares moved in or out by a corporate action, at their cost; no cash account, since no cash moves."""
    row = {
        "Date": day_of(delivery.date),
        "Type": "Delivery (Outbound)" if delivery.direction == "out" else "Delivery (Inbound)",
        "Value": money(delivery.value_base), "Transaction Currency": delivery.base_currency,
        "Shares": plain(delivery.shares), "Securities Account": broker,
        "Note": note(delivery.sources, broker) + ("" if delivery.cost_known else
                                                  f"; at {broker}'s stated amount, the cost not being known"),
        **security_cells(delivery.security),
    }
    gross = delivery.value.quantize(Decimal("0.01")) if delivery.value is not None else Decimal(0)
    if delivery.foreign and gross and delivery.value_base:
        row["Gross Amount"] = money(gross)
        row["Currency Gross Amount"] = str(delivery.security.currency)
        row["Exchange Rate"] = plain(linking_rate(delivery.value_base, gross))
    return row


def file_text(columns: Sequence[str], rows: list[tuple[str, Row]]) -> str:
    ordered = [row for _, row in sorted(rows, key=lambda pair: day_of(pair[0]))]
    return csv_text(columns, ([row.get(column, "") for column in columns] for row in ordered)) + "\n"


def write(bookings: Bookings, directory: str | os.PathLike[str]) -> PortfolioPerformanceExport:
    """Write both files into ``directory`` (made when missing), replacing files of the same names."""
    folder = Path(directory)
    folder.mkdir(parents=True, exist_ok=True)
    account = folder / ACCOUNT_FILE
    portfolio = folder / PORTFOLIO_FILE
    account.write_text(file_text(ACCOUNT_COLUMNS, account_rows(bookings)), encoding="utf-8", newline="")
    portfolio.write_text(file_text(PORTFOLIO_COLUMNS, portfolio_rows(bookings)), encoding="utf-8", newline="")
    return {
        "files": [str(account), str(portfolio)],
        "cash_accounts": [cash_account(currency, bookings.broker_name) for currency in bookings.currencies()],
        "left_out": list(bookings.left_out),
        "cost_unknown": list(bookings.cost_unknown),
    }
