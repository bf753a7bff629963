"""The record type of the holdings list, for type checkers and readers alike.

``BrokerDeGiro.get_current_stock_holdings`` returns JSON text; each object in
it, once parsed, has exactly these keys in this order. The broker builds the
records as plain dicts, so ``StockHolding`` adds nothing at run time: it is a
``TypedDict`` that a caller can annotate the parsed list with::

    holdings: list[StockHolding] = json.loads(broker.get_current_stock_holdings())
"""

from typing import TypedDict


class StockHolding(TypedDict):
    """One position of ``get_current_stock_holdings()``: the product, its exchange and the units held."""

    internal_id: int
    isin: str
    ticker: str
    ticker_suffix: str
    company: str
    exchange_id: str
    # None when DEGIRO's exchange list does not name the product's exchange.
    exchange_name: str | None
    exchange_city: str | None
    exchange_country: str | None
    currency: str
    quantity: float
