"""The account's history as the portfolio trackers import it: Portfolio Performance's CSV, Ghostfolio's JSON.

    import velmora

    year = (datetime.date(2026, 1, 1), datetime.date(2026, 12, 31))
    transactions = velmora.read_transactions(*year, username="you", password=...)
    movements = velmora.read_cash_movements(*year, username="you", password=...)
    dividends = velmora.read_dividends(*year, username="you", password=...)
    velmora.export_portfolio_performance(transactions, movements, "exports", dividends=dividends)
    velmora.export_ghostfolio(transactions, movements, "exports/ghostfolio.json", dividends=dividends)

- ``bookings``: what the records book, in no tracker's terms (trades with their costs
  apart, dividends with their tax, cash bookings, conversions, rows left out);
  ``corporate_actions``: a corporate action's shares moved at their cost, its cash apart.
- ``portfolio_performance``, ``ghostfolio``: the two trackers' files from the bookings.
- ``records_in``: the bookings from records a program has read; ``request``: from a
  signed-in broker, as the ``velmora export`` command reads them (a DEGIRO broker's
  through ``velmora.degiro_records.export_reads``, a Trading 212 broker's through
  ``velmora.trading212.bookings``); ``dividend_rows``: the
  dividend payments of a broker that gives no dividend rows of cash (Trading 212).

Importing this package needs neither the client library nor pandas.
"""

from __future__ import annotations

import os
from collections.abc import Iterable, Mapping
from pathlib import Path
from typing import Any

from velmora.export.bookings import LeftOut
from velmora.export.ghostfolio import GhostfolioExport
from velmora.export.portfolio_performance import PortfolioPerformanceExport
from velmora.history.records import CashMovement, DividendPayment, Dividends, Transaction

__all__ = [
    "GhostfolioExport",
    "LeftOut",
    "PortfolioPerformanceExport",
    "export_ghostfolio",
    "export_portfolio_performance",
]


def export_portfolio_performance(
    transactions: Iterable[Transaction] = (),
    cash_movements: Iterable[CashMovement] = (),
    directory: str | os.PathLike[str] = ".",
    *,
    dividends: Dividends | Iterable[DividendPayment] | None = None,
    holdings: Iterable[Mapping[str, Any]] | None = None,
    base_currency: str | None = None,
    earlier_transactions: Iterable[Transaction] = (),
) -> PortfolioPerformanceExport:
    """Write Portfolio Performance's two CSV import files from records already read; return what was written.

    ``transactions`` and ``cash_movements`` are what ``read_transactions`` and
    ``read_cash_movements`` (or ``transactions_of``, ``cash_movements_of``) gave
    for one period. ``account-transactions.csv`` and ``portfolio-transactions.csv``
    are written into ``directory`` (made when missing; files of those names are
    replaced). Each cash booking goes to the cash account of its currency,
    ``DEGIRO EUR``, ``DEGIRO USD``...; the result names them, the base
    currency's first, and lists DEGIRO's rows that were left out and why (a row
    velmora cannot classify is never guessed).

    A Trading 212 account's records (their products named by Trading 212's
    text ids, ``AAPL_US_EQ``) book into ``Trading 212 EUR``... and the
    securities account ``Trading 212``; their dividends are booked from the
    payments in ``dividends`` (Trading 212's cash movements hold none): the
    gross and the tax withheld where Trading 212 states the gross, else the net
    alone, without tax, the note saying so. Records of an account with no
    product at all are taken for DEGIRO's.

    ``dividends``: what ``read_dividends`` gave (or its payments), whose
    product details name the product of each dividend; a dividend of a product
    that neither they nor the transactions name is left out. ``holdings``: the
    positions today (``read_stock_holdings``), from which the shares held at each
    dividend are counted back over ``transactions``, which must then run to
    today; without them the shares are counted from none over ``transactions``,
    and a dividend whose shares that leaves unknown has none. ``base_currency``:
    the account's, when none of the records names it.

    A corporate action (a split, an ISIN change, a merger...) moves its shares
    out and in as ``Delivery (Outbound)`` and ``Delivery (Inbound)`` at their
    cost, so that Portfolio Performance realises nothing; the cash it pays is a
    sale of that part. The cost is worked out over ``transactions``, after
    ``earlier_transactions``: those before the period (not exported), which
    tell the cost of shares held when it began. An action whose shares' cost
    neither shows is booked at DEGIRO's stated amounts and listed in the
    result's ``cost_unknown``.
    """
    from velmora.export import portfolio_performance
    from velmora.export.records_in import from_records

    return portfolio_performance.write(
        from_records(transactions, cash_movements, dividends, holdings, base_currency, earlier_transactions),
        directory,
    )


def export_ghostfolio(
    transactions: Iterable[Transaction] = (),
    cash_movements: Iterable[CashMovement] = (),
    file: str | os.PathLike[str] | None = None,
    *,
    dividends: Dividends | Iterable[DividendPayment] | None = None,
    holdings: Iterable[Mapping[str, Any]] | None = None,
    base_currency: str | None = None,
    earlier_transactions: Iterable[Transaction] = (),
) -> GhostfolioExport:
    """Make Ghostfolio's import document from records already read, and write it to ``file`` when given.

    The records and keywords are those of ``export_portfolio_performance``. The
    result holds the document (``{"meta": ..., "activities": [...]}``, with
    ``assetProfiles`` for products named by ISIN), the file written (UTF-8 JSON)
    or None, and DEGIRO's rows left out and why: those velmora cannot classify,
    and refunds, which Ghostfolio has no activity for. A corporate action is a
    SELL of the shares it takes out and a BUY of those it brings in, at their
    cost and without fee, so that Ghostfolio realises nothing; its
    ``cost_unknown`` is that of ``export_portfolio_performance``.
    """
    from velmora.export import ghostfolio
    from velmora.export.records_in import from_records

    bookings = from_records(transactions, cash_movements, dividends, holdings, base_currency, earlier_transactions)
    document, left_out = ghostfolio.document(bookings)
    written = None
    if file is not None:
        Path(file).write_text(ghostfolio.text(document), encoding="utf-8")
        written = str(file)
    return {"document": document, "file": written, "left_out": left_out, "cost_unknown": list(bookings.cost_unknown)}
