"""What an export reads of a signed-in DEGIRO account, and the requests it makes.

``velmora.export.request.bookings_of`` hands a DEGIRO broker here, a Trading
212 one to ``velmora.trading212.bookings``.

The transactions from the period's first day to today (one request per window
of 90 days: those after the period tell the shares held at each dividend,
counted back from today's positions), the account overview of the period (per
window), one products-info request for every product of either, one for the
exchange list (the tickers), and one update request (the base currency and the
positions today). Signing in and out comes on top.

When a corporate action of the period takes out shares held before it began,
their cost lies before the period: the transactions are then read further
back, one window of 90 days at a time, until every such product's shares held
at the start are accounted for (``earlier_rows``).
"""

from __future__ import annotations

import datetime
from collections.abc import Callable, Collection, Mapping, Sequence
from decimal import Decimal
from typing import TYPE_CHECKING, Any

from velmora.degiro_records import cash, transactions
from velmora.degiro_records.history_requests import (
    AccountNow,
    history_api,
    ids_of,
    movement_products,
    movement_rows,
    product_details,
    product_records,
    transaction_rows,
)
from velmora.degiro_records.windows import WINDOW_DAYS
from velmora.export.bookings import Bookings, bookings, in_period, security_of_holding
from velmora.history.periods import EARLIEST, Day, resolve_period
from velmora.history.records import ProductId, Transaction
from velmora.valuation.amounts import exact, total

SHARE_SLACK = Decimal("0.00000001")

if TYPE_CHECKING:
    from velmora.dutchlink import BrokerDeGiro


def positions_of(rows: list[dict[str, Any]]) -> dict[ProductId, float]:
    """The units held of each product, from DEGIRO's portfolio rows (cash rows have no numeric id)."""
    found: dict[ProductId, float] = {}
    for row in rows:
        try:
            product_id = int(row["id"])
            size = float(row.get("size") or 0.0)
        except (KeyError, TypeError, ValueError):
            continue
        found[product_id] = size
    return found


def bookings_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> Bookings:
    """What the period books (``velmora.history.periods``; default: the last 12 months)."""
    today = today or datetime.date.today()
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = history_api(broker)
    rows = transaction_rows(api, start, max(end, today))
    movements = cash.cash_movements(movement_rows(api, start, end))
    details = product_details(broker, ids_of(rows) | movement_products(movements))
    records = product_records(broker, details)
    now = AccountNow(broker)
    every_trade = transactions.transactions(rows, records, now.base_currency)
    period = in_period(every_trade, start, end)
    positions = positions_of(now.portfolio_rows)
    before = earlier_rows(lambda first, last: transaction_rows(api, first, last), start, period, every_trade, positions)
    return bookings(
        period, movements, now.base_currency,
        products={number: security_of_holding(record) for number, record in records.items()},
        positions=positions, position_transactions=every_trade,
        earlier=transactions.transactions(before, records, now.base_currency),
    )


def signed(row: Transaction) -> Decimal:
    quantity = exact(row["quantity"])
    return quantity if row["side"] == "buy" else -quantity


def held_at_start(products: Collection[ProductId], positions: Mapping[ProductId, float],
                  since: Sequence[Transaction]) -> dict[ProductId, Decimal]:
    """The shares of each product held before ``since`` (which runs to today): today's, less what it added."""
    return {product: exact(positions.get(product, 0.0)) - total(signed(row) for row in since
                                                                  if row["product_id"] == product)
            for product in products}


def earlier_rows(
    fetch: Callable[[datetime.date, datetime.date], list[dict[str, Any]]], start: datetime.date,
    period: Sequence[Transaction], since: Sequence[Transaction], positions: Mapping[ProductId, float],
) -> list[dict[str, Any]]:
    """DEGIRO's transactions before ``start`` that the cost of a corporate action of the period needs.

    The products an action takes shares out of, held when the period began
    (counted back from today's ``positions`` over ``since``), are read back
    for one window of 90 days at a time, until what each held is accounted
    for: counted back to nothing, its first purchase is in. None is read when
    no such action took out shares held before the period.
    """
    taken_out = {row["product_id"] for row in period if row["corporate_action"] is not None and row["side"] == "sell"}
    held = {product: shares for product, shares in held_at_start(taken_out, positions, since).items()
            if shares > SHARE_SLACK}
    found: list[dict[str, Any]] = []
    last = start - datetime.timedelta(days=1)
    while held and last >= EARLIEST:
        first = max(EARLIEST, last - datetime.timedelta(days=WINDOW_DAYS - 1))
        window = fetch(first, last)
        found = [*window, *found]
        for row in transactions.transactions(window, {}, "") if window else []:
            if row["product_id"] in held:
                held[row["product_id"]] -= signed(row)
        held = {product: shares for product, shares in held.items() if shares > SHARE_SLACK}
        last = first - datetime.timedelta(days=1)
    return found
