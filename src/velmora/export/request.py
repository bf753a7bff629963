"""What an export reads of a signed-in DEGIRO account, and the requests it makes.

The transactions from the period's first day to today (one request per window
of 90 days: those after the period tell the shares held at each dividend,
counted back from today's positions), the account overview of the period (per
window), one products-info request for every product of either, one for the
exchange list (the tickers), and one update request (the base currency and the
positions today). The windows and the update are sent side by side, then the
products' details and the exchange list (``velmora.history.concurrent``).
Signing in and out comes on top.
"""

from __future__ import annotations

import datetime
from typing import TYPE_CHECKING, Any

from velmora.export.bookings import Bookings, bookings, in_period, security_of_holding
from velmora.history import cash, transactions
from velmora.history.concurrent import Batch
from velmora.history.request import (
    AccountNow,
    details_and_config,
    history_api,
    ids_of,
    movement_window,
    product_records,
    transaction_window,
)
from velmora.history.periods import Day, resolve_period

if TYPE_CHECKING:
    from velmora.dutchlink import BrokerDeGiro


def positions_of(rows: list[dict[str, Any]]) -> dict[int, float]:
    """The units held of each product, from DEGIRO's portfolio rows (cash rows have no numeric id)."""
    found = {}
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
    batch = Batch()
    trade_rows = batch.add_windows(transaction_window(api), start, max(end, today))
    overview_rows = batch.add_windows(movement_window(api), start, end)
    account_now = batch.add(lambda: AccountNow(broker))
    batch.send()
    rows = trade_rows()
    movements = cash.cash_movements(overview_rows())
    details, config = details_and_config(broker, ids_of(rows) | {m["product_id"] for m in movements if m["product_id"]})
    records = product_records(broker, details, config)
    now = account_now()
    every_trade = transactions.transactions(rows, records, now.base_currency)
    return bookings(
        in_period(every_trade, start, end), movements, now.base_currency,
        products={number: security_of_holding(record) for number, record in records.items()},
        positions=positions_of(now.portfolio_rows), position_transactions=every_trade,
    )
