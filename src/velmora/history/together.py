"""The four history reads at once: ``history_of`` gives what ``transactions_of``, ``cash_movements_of``,
``dividends_of`` and ``performance_of`` give for one period, from one set of requests.

Made one after another, the four reads ask DEGIRO for the transactions twice,
the account overview three times, and the products' details, the exchange list
and the update three times each. ``history_of`` asks once for each: the
transactions and the account overview per window of 90 days, one products-info
request for every product of either, one for the exchange list (the tickers),
one update request (the base currency, the account's value today and its
deposits less withdrawals) and one for the upcoming payments. Signing in and
out comes on top.

Its records are worked out by the functions the four reads use, so each part
equals what its own read gives for the period. As in the four reads, what
needs nothing of another answer is sent side by side (``concurrent``): the
windows, the update and the upcoming payments, then the products' details and
the exchange list.
"""

from __future__ import annotations

import datetime
from typing import TYPE_CHECKING, TypedDict

from velmora.history import cash, clock, dividends, transactions
from velmora.history.concurrent import Batch
from velmora.history.periods import Day, resolve_period
from velmora.history.records import CashMovement, Dividends, Performance, Transaction
from velmora.trading212 import is_trading212
from velmora.history.request import (
    AccountNow,
    details_and_config,
    history_api,
    ids_of,
    movement_products,
    movement_window,
    performance_record,
    product_records,
    transaction_window,
)

if TYPE_CHECKING:
    from velmora.dutchlink import BrokerDeGiro

__all__ = ["History", "history_of"]


class History(TypedDict):
    """A period's history: each part as its own read gives it."""

    transactions: list[Transaction]
    cash_movements: list[CashMovement]
    dividends: Dividends
    performance: Performance


def history_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> History:
    """The period's transactions, cash movements, dividends and returns (``velmora.history.periods``;
    default: the last 12 months), as the four reads give them."""
    if is_trading212(broker):
        from velmora.trading212 import history as trading212_history

        return trading212_history.history_of(broker, from_date, to_date, year, today=today)
    from velmora.connector import history

    today = today or clock.today()
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = history_api(broker)
    batch = Batch()
    trade_rows = batch.add_windows(transaction_window(api), start, end)
    overview_rows = batch.add_windows(movement_window(api), start, end)
    account_now = batch.add(lambda: AccountNow(broker))
    upcoming = batch.add(lambda: history.upcoming_payments(api))
    batch.send()
    rows = trade_rows()
    movements = cash.cash_movements(overview_rows())
    details, config = details_and_config(
        broker, [*ids_of(rows), *movement_products(movements)]
    )
    # One exchange list for every product: a record looked up by another product's row is never used.
    records = product_records(broker, details, config)
    now = account_now()
    base = now.base_currency
    trades = transactions.transactions(rows, records, base)
    payments = dividends.payments(movements, details, base, records)
    return {
        "transactions": trades,
        "cash_movements": movements,
        "dividends": {
            "payments": payments,
            "by_product": dividends.totals(payments, dividends.product_key, base),
            "by_year": dividends.totals(payments, dividends.year_key, base),
            "upcoming": dividends.upcoming(upcoming(), base),
            "base_currency": base,
        },
        "performance": performance_record(start, end, today, now, trades, payments, movements, None),
    }
