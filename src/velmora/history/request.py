"""The history reads over a signed-in broker, whichever broker keeps the account.

- ``transactions_of``, ``cash_movements_of``, ``dividends_of``, ``performance_of``:
  each one check of the broker, then its own reader: ``velmora.trading212.history``
  for a Trading 212 account, ``velmora.degiro_records.history_reads`` for a DEGIRO
  one (what each asks DEGIRO for, and in how many requests, is told there). Both
  give the same records, so everything above them works unchanged.

Each takes the period as ``from_date`` and ``to_date``, or ``year``, as
``velmora.history.periods.resolve_period`` reads them: a ``datetime.date``, a
``datetime.datetime`` or ISO text for a day. Signing in and out comes on top.
DEGIRO's history needs velmora's connector layer over degiro-connector 3.0.36
or later; an older client library is refused at once (``HistoryUnavailableError``).
"""

from __future__ import annotations

import datetime
from typing import TYPE_CHECKING

# Public here since the history reads began; the error itself is DEGIRO's reader's.
from velmora.degiro_records.errors import HistoryUnavailableError
from velmora.history.periods import Day
from velmora.history.records import CashMovement, Dividends, Performance, Transaction
from velmora.trading212 import is_trading212

if TYPE_CHECKING:
    from velmora.dutchlink import BrokerDeGiro

__all__ = ["HistoryUnavailableError", "cash_movements_of", "dividends_of", "performance_of", "transactions_of"]


def transactions_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> list[Transaction]:
    """The transactions of the period (``velmora.history.periods``; default: the last 12 months)."""
    if is_trading212(broker):
        from velmora.trading212 import history as trading212_history

        return trading212_history.transactions_of(broker, from_date, to_date, year, today=today)
    from velmora.degiro_records import history_reads

    return history_reads.transactions_of(broker, from_date, to_date, year, today=today)


def cash_movements_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> list[CashMovement]:
    """The cash movements of the period (``velmora.history.periods``; default: the last 12 months)."""
    if is_trading212(broker):
        from velmora.trading212 import history as trading212_history

        return trading212_history.cash_movements_of(broker, from_date, to_date, year, today=today)
    from velmora.degiro_records import history_reads

    return history_reads.cash_movements_of(broker, from_date, to_date, year, today=today)


def dividends_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> Dividends:
    """The dividends paid in the period (``velmora.history.periods``; default: the last 12 months), and those announced.
    """
    if is_trading212(broker):
        from velmora.trading212 import history as trading212_history

        return trading212_history.dividends_of(broker, from_date, to_date, year, today=today)
    from velmora.degiro_records import history_reads

    return history_reads.dividends_of(broker, from_date, to_date, year, today=today)


def performance_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None, start_value: float | None = None,
) -> Performance:
    """The period's realised results, dividends and fees per year, and the money-weighted return over it.

    The end value is the account's value today, as the broker states it, so the
    return is worked out for a period that ends today or later. The start value
    is ``start_value`` when given; otherwise it is zero when the period's
    deposits less withdrawals are all the account ever had, which shows the
    account was empty when the period began. Neither broker keeps past values of
    an account, so in any other case the return is None and ``xirr_note`` says why.
    """
    if is_trading212(broker):
        from velmora.trading212 import history as trading212_history

        return trading212_history.performance_of(broker, from_date, to_date, year, today=today, start_value=start_value)
    from velmora.degiro_records import history_reads

    return history_reads.performance_of(broker, from_date, to_date, year, today=today, start_value=start_value)
