"""What happened in an account: transactions, cash movements, dividends and returns.

    from velmora.history import transactions_of, xirr

    rows = transactions_of(broker)  # a signed-in BrokerDeGiro or BrokerTrading212; the last 12 months

- ``records``: the record types (``Transaction``, ``CashMovement``, ``DividendPayment``, ...).
- ``request``: the reads over a signed-in broker, each one check of the broker and then its own
  reader: ``velmora.degiro_records.history_reads`` for DEGIRO, ``velmora.trading212.history`` for
  Trading 212, which give the same records.
- ``front_door``: the same reads in one call each, signing in and out.
- ``together``: ``history_of``, the four reads' records from one set of requests.
- ``performance``: a period's performance from its records, for either broker.
- ``periods``: ``resolve_period``, a period from days (dates or ISO text) or a year, within its bounds.
- ``clock``: the day taken for today, which ``velmora.sample.sample_account()`` pins to the sample's.
- ``dividends``: dividend payments from the cash movements, their sums per product and per year;
  ``returns``: realised results, a corporate action's cost carried over, the flows of the return.
- ``classify``: what a cash movement is (``velmora.degiro_records.classify``, from DEGIRO's fields
  and descriptions).
- ``xirr``: the money-weighted rate of return of dated flows.
- ``amounts``: the rounding of amounts, the days of date-times.
- ``frames``: ``to_dataframe``, what a read gives as a pandas DataFrame.

Importing this package needs neither the client library nor pandas.
"""

from velmora.degiro_records.classify import classify
from velmora.history.frames import to_dataframe
from velmora.history.front_door import read_cash_movements, read_dividends, read_performance, read_transactions
from velmora.history.records import (
    CashMovement,
    CorporateAction,
    DividendPayment,
    Dividends,
    DividendTotals,
    MovementType,
    Performance,
    ProductResult,
    Transaction,
    UpcomingPayment,
    YearFigures,
)
from velmora.history.request import (
    HistoryUnavailableError,
    cash_movements_of,
    dividends_of,
    performance_of,
    transactions_of,
)
from velmora.history.money_weighted import xirr

__all__ = [
    "CashMovement",
    "CorporateAction",
    "DividendPayment",
    "DividendTotals",
    "Dividends",
    "HistoryUnavailableError",
    "MovementType",
    "Performance",
    "ProductResult",
    "Transaction",
    "UpcomingPayment",
    "YearFigures",
    "cash_movements_of",
    "classify",
    "dividends_of",
    "performance_of",
    "read_cash_movements",
    "read_dividends",
    "read_performance",
    "read_transactions",
    "to_dataframe",
    "transactions_of",
    "xirr",
]
