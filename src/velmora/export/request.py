"""What an export reads of a signed-in broker: ``bookings_of``, whichever broker keeps the account.

One check of the broker, then its own reader: ``velmora.trading212.bookings``
for a Trading 212 account, ``velmora.degiro_records.export_reads`` for a DEGIRO
one (what each asks its broker for is told there). Both give the same bookings.
"""

from __future__ import annotations

import datetime
from typing import TYPE_CHECKING

from velmora.export.bookings import Bookings
from velmora.history.periods import Day
from velmora.trading212 import is_trading212

if TYPE_CHECKING:
    from velmora.dutchlink import BrokerDeGiro


def bookings_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> Bookings:
    """What the period books (``velmora.history.periods``; default: the last 12 months).

    A Trading 212 broker's come from its own history reads (``velmora.trading212.bookings``).
    """
    if is_trading212(broker):
        from velmora.trading212.bookings import bookings_of as trading212_bookings_of

        return trading212_bookings_of(broker, from_date, to_date, year, today=today)
    from velmora.degiro_records.export_reads import bookings_of as degiro_bookings_of

    return degiro_bookings_of(broker, from_date, to_date, year, today=today)
