"""What an export reads of a signed-in Trading 212 account, and the requests it makes.

The export books the records the history reads give (``velmora.trading212.history``),
in the same way as DEGIRO's (``velmora.export.bookings``): one read of every
page of the orders, the dividends and the transactions, and one of the
positions today (``get_current_stock_holdings``), from which the shares held
at each dividend are counted back over every fill. Trading 212's pages cannot
be asked for by time, so the fills before the period are at hand: they tell
the cost of the shares a corporate action of the period (a ``STOCK_SPLIT``)
moves, which is delivered out and in at that cost.

A dividend is booked from its payment (``velmora.export.dividend_rows``): the
gross and the tax withheld where Trading 212 states the gross in the payment's
currency, else the net alone.
"""

from __future__ import annotations

import datetime
import json
from typing import Any

from velmora.export.bookings import Bookings, Security, bookings, product_key, security_of_holding, security_of_payment
from velmora.export.dividend_rows import dividend_rows
from velmora.history import clock
from velmora.history.periods import Day, resolve_period
from velmora.history.records import ProductId
from velmora.trading212 import fills, movements
from velmora.trading212.history import (
    account_currency,
    dividend_instruments,
    in_period,
    order_instruments,
    product_records,
)
from velmora.trading212.values import signed_in_api

__all__ = ["BROKER_NAME", "bookings_of"]

BROKER_NAME = "Trading 212"


def bookings_of(
    broker: Any, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> Bookings:
    """What the period books (``velmora.history.periods``; default: the last 12 months)."""
    today = today or clock.today()
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = signed_in_api(broker)
    base = account_currency(broker)
    order_items = api.orders()
    dividend_items = api.dividends()
    transaction_items = api.transactions()
    records = product_records(broker, [*order_instruments(order_items), *dividend_instruments(dividend_items)])
    every_fill = fills.transactions(order_items, records, base)
    before = [row for row in every_fill if row["date"] < start.isoformat()]
    payments = in_period(movements.payments(dividend_items, records, base), start, end)
    cash = in_period(movements.cash_movements(transaction_items, base), start, end)
    holdings = json.loads(broker.get_current_stock_holdings())
    positions: dict[ProductId, float] = {}
    # Each product named by its holdings record (whose exchange country tells a US listing), today's
    # position's where it is held.
    products: dict[ProductId, Security] = {product_key(ticker): security_of_holding(record)
                                           for ticker, record in records.items() if record.get("isin")}
    for record in holdings:
        product_id = product_key(record["internal_id"])
        positions[product_id] = float(record.get("quantity") or 0.0)
        if record.get("isin"):
            products[product_id] = security_of_holding(record)
    return bookings(
        in_period(every_fill, start, end), [*cash, *dividend_rows(payments)], base,
        products=products, positions=positions, position_transactions=every_fill, earlier=before,
        broker_name=BROKER_NAME,
    )
