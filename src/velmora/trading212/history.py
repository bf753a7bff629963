"""The history of a Trading 212 account: the same reads, records and period as DEGIRO's (``velmora.history``).

Trading 212's history pages cannot be asked for by time (the transactions not
at all, the orders and dividends by product only), so each read takes every
page of what it needs (``Trading212API`` follows them) and keeps the period's
records, by their day in UTC, the time Trading 212 writes them in:

- ``transactions_of``: the orders' fills (``fills``), one request per page.
- ``cash_movements_of``: the transactions (``movements``), one per page.
- ``dividends_of``: the dividends, one per page; Trading 212 announces none,
  so ``upcoming`` is empty.
- ``performance_of``: all three; the value today is the account summary's read at sign-in.
- ``history_of``: the four reads' records from one read of each.

The account currency is that of the summary read at sign-in (the broker's
``account_summary``). The products' records (ticker, exchange) come from the
broker's own mapping of positions (``_map_positions``), as for the holdings, and
as there the instrument and exchange lists are read only for a venue the ticker
does not tell.
The returns are worked out by the broker-neutral code, as for DEGIRO
(``velmora.history.returns``, ``velmora.history.performance.performance_record``).
"""

from __future__ import annotations

import datetime
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any, Literal, TypeVar

from velmora.history import clock, dividends
from velmora.history.amounts import day_of, summed
from velmora.history.performance import performance_record
from velmora.history.periods import Day, resolve_period
from velmora.history.records import CashMovement, DividendPayment, Dividends, Performance, Transaction
from velmora.history.together import History
from velmora.records import StockHolding
from velmora.trading212 import fills, movements
from velmora.trading212.replies import number, text
from velmora.trading212.values import signed_in_api

__all__ = ["cash_movements_of", "dividends_of", "history_of", "performance_of", "transactions_of"]

Dated = TypeVar("Dated", Transaction, CashMovement, DividendPayment)


@dataclass
class AccountToday:
    """What the performance needs of the account today (``velmora.history.performance.AccountToday``)."""

    base_currency: str
    total_value: float | None
    net_deposits: float | None
    broker_name: str = "Trading 212"
    # Trading 212 books a fill's fees in the fill alone: both fields count among a year's fees.
    trade_fees: tuple[Literal["fee_base", "autofx_fee_base"], ...] = field(
        default=("fee_base", "autofx_fee_base"))


def account_currency(broker: Any) -> str:
    """The account currency, from the summary read at sign-in (asked for again only when there is none)."""
    summary = getattr(broker, "account_summary", None)
    if not isinstance(summary, Mapping):
        summary = signed_in_api(broker).account_summary()
    currency = summary.get("currency")
    if not isinstance(currency, str) or not currency:
        raise ValueError(f"Trading 212's account summary names no currency: {currency!r}")
    return currency


def in_period(records: Iterable[Dated], start: datetime.date, end: datetime.date) -> list[Dated]:
    first, last = start.isoformat(), end.isoformat()
    return [record for record in records if first <= day_of(record["date"]) <= last]


def product_records(broker: Any, instruments: Iterable[Mapping[str, Any]]) -> dict[str, StockHolding]:
    """The holdings record of each instrument, by ticker, from the broker's own mapping of positions."""
    wanted: dict[str, Mapping[str, Any]] = {}
    for instrument in instruments:
        ticker = text(instrument.get("ticker"))
        if ticker is not None:
            wanted.setdefault(ticker, instrument)
    if not wanted:
        return {}
    # A position of each, holding nothing: the mapping needs the instrument alone.
    positions = [{"instrument": {"ticker": ticker, "name": None, "isin": None, "currency": None, **instrument},
                  "quantity": 0.0, "quantityAvailableForTrading": 0.0, "quantityInPies": 0.0}
                 for ticker, instrument in wanted.items()]
    records: list[StockHolding] = broker._map_positions(positions, None, None)
    if any(record["exchange_country"] is None for record in records):
        # As for the holdings: a venue the ticker does not tell is looked up in the instrument and exchange
        # lists, read only then (the instrument list is kept a day).
        api = signed_in_api(broker)
        records = broker._map_positions(positions, api.instruments(), api.exchanges())
    return {str(record["internal_id"]): record for record in records}


def order_instruments(items: Iterable[Mapping[str, Any]]) -> list[dict[str, Any]]:
    return [fills.instrument_of(order) for order, _ in fills.filled(items)]


def dividend_instruments(items: Iterable[Mapping[str, Any]]) -> list[dict[str, Any]]:
    found = []
    for item in items:
        instrument = dict(item.get("instrument") or {})
        instrument.setdefault("ticker", item.get("ticker"))
        found.append(instrument)
    return found


def transactions_of(
    broker: Any, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> list[Transaction]:
    """The fills of the period (``velmora.history.periods``; default: the last 12 months), oldest first."""
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = signed_in_api(broker)
    base = account_currency(broker)
    items = api.orders()
    records = product_records(broker, order_instruments(items))
    return in_period(fills.transactions(items, records, base), start, end)


def cash_movements_of(
    broker: Any, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> list[CashMovement]:
    """The deposits, withdrawals, fees and transfers of the period, oldest first."""
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = signed_in_api(broker)
    base = account_currency(broker)
    return in_period(movements.cash_movements(api.transactions(), base), start, end)


def dividends_record(payments: list[DividendPayment], base: str) -> Dividends:
    return {
        "payments": payments,
        "by_product": dividends.totals(payments, dividends.product_key, base),
        "by_year": dividends.totals(payments, dividends.year_key, base),
        "upcoming": [],  # Trading 212 announces no payments
        "base_currency": base,
    }


def dividends_of(
    broker: Any, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> Dividends:
    """The dividends paid in the period, their sums per product and per year."""
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = signed_in_api(broker)
    base = account_currency(broker)
    items = api.dividends()
    records = product_records(broker, dividend_instruments(items))
    return dividends_record(in_period(movements.payments(items, records, base), start, end), base)


def account_today(broker: Any, every_movement: Sequence[CashMovement], base: str) -> AccountToday:
    """The account's value today and every deposit less withdrawal it ever had.

    The value is the summary's ``totalValue``, of the summary read at sign-in
    (one summary request when the broker kept none): asked for again, it would
    cost the wait of Trading 212's limit of one each 5 seconds.
    """
    summary = getattr(broker, "account_summary", None)
    if not isinstance(summary, Mapping):
        summary = signed_in_api(broker).account_summary()
    value = summary.get("totalValue")
    flows = [movement["change"] or 0.0 for movement in every_movement
             if movement["type"] in ("deposit", "withdrawal") and movement["currency"] == base]
    return AccountToday(base, None if value is None else number(value, "the summary's totalValue"), summed(flows))


def performance_of(
    broker: Any, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None, start_value: float | None = None,
) -> Performance:
    """Realised results, dividends and fees per year, and the money-weighted return over the period.

    As for DEGIRO (``velmora.degiro_records.history_reads.performance_of``): the end value is
    the account's value today (the summary's ``totalValue``); the start value is
    ``start_value`` when given, else zero when the period's deposits less
    withdrawals are all the account ever had.
    """
    today = today or clock.today()
    start, end = resolve_period(from_date, to_date, year, today=today)
    return read_all(broker, start, end, today, start_value)["performance"]


def history_of(
    broker: Any, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> History:
    """The period's transactions, cash movements, dividends and returns, as the four reads give them."""
    today = today or clock.today()
    start, end = resolve_period(from_date, to_date, year, today=today)
    return read_all(broker, start, end, today, None)


def read_all(
    broker: Any, start: datetime.date, end: datetime.date, today: datetime.date, start_value: float | None
) -> History:
    api = signed_in_api(broker)
    base = account_currency(broker)
    order_items = api.orders()
    dividend_items = api.dividends()
    every_movement = movements.cash_movements(api.transactions(), base)
    records = product_records(broker, [*order_instruments(order_items), *dividend_instruments(dividend_items)])
    trades = in_period(fills.transactions(order_items, records, base), start, end)
    payments = in_period(movements.payments(dividend_items, records, base), start, end)
    period_movements = in_period(every_movement, start, end)
    now = account_today(broker, every_movement, base)
    return {
        "transactions": trades,
        "cash_movements": period_movements,
        "dividends": dividends_record(payments, base),
        "performance": performance_record(start, end, today, now, trades, payments, period_movements, start_value),
    }
