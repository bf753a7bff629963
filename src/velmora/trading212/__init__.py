"""Everything velmora says to Trading 212, beside ``velmora.connector`` (DEGIRO's layer).

- ``values``: ``value_account``, the account's valuation from Trading 212's own figures.
- ``history``: the history reads (``transactions_of`` ... ``history_of``) from its history pages.
- ``sample``: the sample account, answered offline.

``is_trading212`` is the one check the broker-neutral reads start with, so
that a DEGIRO-only user never imports any of it.
"""

from __future__ import annotations

import sys

__all__ = ["is_trading212"]


def is_trading212(broker: object) -> bool:
    """Whether ``broker`` is a ``velmora.t212link.BrokerTrading212``.

    The module is looked up only when it is loaded already: a broker of its
    class cannot exist before, and a DEGIRO-only program never loads it.
    """
    module = sys.modules.get("velmora.t212link")
    broker_class = getattr(module, "BrokerTrading212", None)
    return isinstance(broker_class, type) and isinstance(broker, broker_class)
