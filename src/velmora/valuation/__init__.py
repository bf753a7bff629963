"""What an account is worth: each position's price, value and profit or loss, the cash, and the totals.

    from velmora.valuation import value_portfolio, totals_text

    valuation = value_portfolio(broker)  # a signed-in BrokerDeGiro or BrokerTrading212
    print(totals_text(valuation))

- ``records``: the types of a valuation (``Valuation``, ``ValuedHolding``, ``CashBalance``).
- ``request``: ``value_portfolio``, which hands the broker to its own reader:
  ``velmora.degiro_records.values`` for DEGIRO, ``velmora.trading212.values`` for Trading 212.
- ``amounts``: decimal arithmetic on a broker's digits, rounding to the cent, numbers as text.
- ``frames``: ``to_dataframe``, for pandas users; ``text``: ``totals_text``, the totals as text.

Importing this package needs neither the client library nor pandas.
"""

from velmora.valuation.frames import to_dataframe
from velmora.valuation.records import AccountSums, CashBalance, StatedFigure, Valuation, ValuedHolding
from velmora.valuation.request import value_portfolio
from velmora.valuation.text import totals_text

__all__ = [
    "AccountSums",
    "CashBalance",
    "StatedFigure",
    "Valuation",
    "ValuedHolding",
    "to_dataframe",
    "totals_text",
    "value_portfolio",
]
