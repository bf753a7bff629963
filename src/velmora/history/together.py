"""The four history reads at once: ``history_of`` gives what ``transactions_of``, ``cash_movements_of``,
``dividends_of`` and ``performance_of`` give for one period, from one set of requests.

One check of the broker, then its own reader: ``velmora.trading212.history``
for a Trading 212 account, ``velmora.degiro_records.history_reads`` for a DEGIRO
one, where the requests it saves over the four reads are told. Its records are
worked out by the functions the four reads use, so each part equals what its own
read gives for the period. Signing in and out comes on top.
"""

from __future__ import annotations

import datetime
from typing import TYPE_CHECKING, TypedDict

from velmora.history.periods import Day
from velmora.history.records import CashMovement, Dividends, Performance, Transaction
from velmora.trading212 import is_trading212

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
    from velmora.degiro_records import history_reads

    return history_reads.history_of(broker, from_date, to_date, year, today=today)
