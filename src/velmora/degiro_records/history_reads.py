"""The history of a signed-in DEGIRO account: what each read asks DEGIRO for, and in how many requests.

- ``transactions_of``: the transactions, one request per window of 90 days, and
  one update request for the base currency; then one products-info request for
  every product at once and one for the exchange list (for the tickers).
- ``cash_movements_of``: the account overview, one request per window.
- ``dividends_of``: the account overview per window, one update request (the
  base currency) and one for the upcoming payments; then one products-info
  request and one for the exchange list (the tickers).
- ``performance_of``: the transactions and the account overview per window, and
  one update request (the base currency, the account's value today and its
  deposits less withdrawals); then one products-info request and one for the
  exchange list.
- ``history_of``: the four reads' records from one set of requests. Made one
  after another, the four reads ask DEGIRO for the transactions twice, the
  account overview three times, and the products' details, the exchange list
  and the update three times each; ``history_of`` asks once for each: the
  transactions and the account overview per window, one products-info request
  for every product of either, one for the exchange list, one update request
  and one for the upcoming payments. Its records are worked out by the
  functions the four reads use, so each part equals what its own read gives.

The requests of each step need nothing of one another and are sent side by
side, three at a time (``side_by_side_reads``); the next step waits for the
answers it needs. The requests themselves are ``history_requests``'. Each read
takes the period as ``velmora.history.periods.resolve_period`` reads it.
Signing in and out comes on top.
"""

from __future__ import annotations

import datetime
from typing import TYPE_CHECKING

from velmora.degiro_records import cash, transactions, upcoming_payments
from velmora.degiro_records.history_requests import (
    AccountNow,
    details_and_config,
    history_api,
    ids_of,
    movement_products,
    movement_window,
    product_records,
    transaction_window,
)
from velmora.degiro_records.side_by_side_reads import Batch
from velmora.history import clock, dividends
from velmora.history.performance import performance_record
from velmora.history.periods import Day, resolve_period
from velmora.history.records import CashMovement, Dividends, Performance, Transaction

if TYPE_CHECKING:
    from velmora.dutchlink import BrokerDeGiro
    from velmora.history.together import History


def transactions_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> list[Transaction]:
    """The transactions of the period (``velmora.history.periods``; default: the last 12 months)."""
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = history_api(broker)
    batch = Batch()
    rows = batch.add_windows(transaction_window(api), start, end)
    now = batch.add(lambda: AccountNow(broker))
    batch.send()
    records = product_records(broker, *details_and_config(broker, ids_of(rows())))
    return transactions.transactions(rows(), records, now().base_currency)


def cash_movements_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> list[CashMovement]:
    """The cash movements of the period (``velmora.history.periods``; default: the last 12 months)."""
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = history_api(broker)
    batch = Batch()
    rows = batch.add_windows(movement_window(api), start, end)
    batch.send()
    return cash.cash_movements(rows())


def dividends_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> Dividends:
    """The dividends paid in the period (``velmora.history.periods``; default: the last 12 months), and those announced.
    """
    from velmora.connector import history

    start, end = resolve_period(from_date, to_date, year, today=today)
    api = history_api(broker)
    batch = Batch()
    rows = batch.add_windows(movement_window(api), start, end)
    now = batch.add(lambda: AccountNow(broker))
    upcoming = batch.add(lambda: history.upcoming_payments(api))
    batch.send()
    movements = cash.cash_movements(rows())
    details, config = details_and_config(
        broker, movement_products(m for m in movements if m["type"] in ("dividend", "dividend tax"))
    )
    records = product_records(broker, details, config)
    base = now().base_currency
    payments = dividends.payments(movements, details, base, records)
    return {
        "payments": payments,
        "by_product": dividends.totals(payments, dividends.product_key, base),
        "by_year": dividends.totals(payments, dividends.year_key, base),
        "upcoming": upcoming_payments.upcoming(upcoming(), base),
        "base_currency": base,
    }


def performance_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None, start_value: float | None = None,
) -> Performance:
    """Realised results, dividends and fees per year, and the money-weighted return over the period.

    The end value is the account's value today (DEGIRO's ``reportNetliq``), so
    the return is worked out for a period that ends today or later. The start
    value is ``start_value`` when given; otherwise it is zero when the period's
    deposits less withdrawals are all the account ever had (DEGIRO's
    ``totalDepositWithdrawal``), which shows the account was empty when the
    period began. DEGIRO keeps no past values of an account, so in any other
    case the return is None and ``xirr_note`` says why.
    """
    today = today or clock.today()
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = history_api(broker)
    batch = Batch()
    trade_rows = batch.add_windows(transaction_window(api), start, end)
    overview_rows = batch.add_windows(movement_window(api), start, end)
    account_now = batch.add(lambda: AccountNow(broker))
    batch.send()
    rows = trade_rows()
    movements = cash.cash_movements(overview_rows())
    traded = ids_of(rows)
    details, config = details_and_config(
        broker, [*traded, *movement_products(movements)], traded
    )
    records = product_records(broker, {number: info for number, info in details.items() if number in traded}, config)
    now = account_now()
    base = now.base_currency
    trades = transactions.transactions(rows, records, base)
    payments = dividends.payments(movements, details, base)
    return performance_record(start, end, today, now, trades, payments, movements, start_value)


def history_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> History:
    """The period's transactions, cash movements, dividends and returns (``velmora.history.periods``;
    default: the last 12 months), as the four reads give them."""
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
            "upcoming": upcoming_payments.upcoming(upcoming(), base),
            "base_currency": base,
        },
        "performance": performance_record(start, end, today, now, trades, payments, movements, None),
    }
