"""Everything velmora speaks with Trading 212, beside ``velmora.connector`` (DEGIRO's layer).

- ``api``: ``Trading212API``, the read endpoints as Python lists and dicts, pages followed whole.
- ``transport``: the HTTP session: Basic authentication, one deadline per request, the key kept out of logs.
- ``pacing``: each endpoint's requests spaced evenly, rate limits (429) waited out.
- ``errors``: what a refused or failed request raises, in one line.
- ``instruments_cache``: the instrument list kept a day in the user's cache folder.
- ``values``: ``value_account``, the account's valuation from Trading 212's own figures.
- ``history``: the history reads (``transactions_of`` ... ``history_of``) from its history pages, with
  ``fills`` (transactions from the orders' fills), ``movements`` (cash movements, dividend payments),
  ``tax_names`` and ``replies`` (reading its JSON).
- ``sample``: the sample account, answered offline.

Importing this package imports none of them: DEGIRO-only users pay nothing for it. ``is_trading212`` is
the one check the broker-neutral reads start with.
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
