"""``value_portfolio``: the valuation of a signed-in account, from whichever broker keeps it.

One check of the broker, then its own reader: ``velmora.trading212.values``
for a Trading 212 account, ``velmora.degiro_records.values`` for a DEGIRO one.
Both give the same records, so everything above them works unchanged.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

from velmora.trading212 import is_trading212
from velmora.valuation.records import Valuation

if TYPE_CHECKING:
    from velmora.dutchlink import BrokerDeGiro


def value_portfolio(broker: BrokerDeGiro) -> Valuation:
    """The valuation of the account ``broker`` (a signed-in ``BrokerDeGiro``, or ``BrokerTrading212``) is signed in to."""
    if is_trading212(broker):
        from velmora.trading212.values import value_account as value_trading212_account

        return value_trading212_account(broker)
    from velmora.degiro_records.values import value_account as value_degiro_account

    return value_degiro_account(broker)
