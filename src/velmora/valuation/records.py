"""The types of a valuation: one position, the cash in one currency, the whole account.

They are ``TypedDict`` s, like ``velmora.records.StockHolding``, and for the same
reason: a valuation is plain dicts, lists, floats and text, so ``json.dumps``
takes it as it is, a CSV writer takes a position's keys as its columns, and
``pandas.DataFrame`` takes a list of positions directly. A position is a
holdings record with more keys after the eleven, in the same order, so code
written for holdings records reads positions too.

Every money figure is a float with its currency named beside it: ``price``
and ``break_even_price`` are in the product's ``currency``; every other figure
is in ``base_currency``, the currency the account is kept in. A figure DEGIRO
gives (a price, a position's value, DEGIRO's own totals) is as DEGIRO gives
it; a figure velmora works out (a profit or loss, a sum) is rounded to the cent.

Profit and loss comes in three figures: ``realised_pl``, what sales, fees and
exchange results have made already; ``unrealised_pl``, what the shares still
held would add if sold at the last price; ``total_pl``, both. The ``_today``
three count from the last closing price on. A figure the broker does not state
and velmora cannot work out is None: Trading 212 states no realised result per
position and no closing price of the day before (``velmora.trading212.values``),
so there a position's ``realised_pl`` and ``total_pl``, and every ``_today``
figure, are None.
"""

from typing import Literal, TypedDict

from velmora.records import StockHolding

# The three account figures DEGIRO also states itself (its "totalPortfolio" section).
StatedFigure = Literal["positions_value", "cash_value", "total_value"]


class ValuedHolding(StockHolding):
    # In the product's currency (the ``currency`` key).
    price: float
    break_even_price: float
    # In the account's base currency.
    value: float
    unrealised_pl: float
    realised_pl: float | None
    total_pl: float | None
    unrealised_pl_today: float | None
    realised_pl_today: float | None
    total_pl_today: float | None
    base_currency: str
    # DEGIRO's product type, such as "STOCK", "ETF" or "FUND"; None when DEGIRO gives none.
    product_type: str | None


class CashBalance(TypedDict):
    currency: str
    # In ``currency``.
    amount: float
    # In the account's base currency.
    value: float
    base_currency: str
    # DEGIRO's cash rows summed here, such as ["EUR", "FLATEX_EUR"].
    rows: list[str]


class AccountSums(TypedDict):
    """The account figures as sums of DEGIRO's rows, whatever DEGIRO states."""

    positions_value: float
    cash_value: float
    total_value: float


class Valuation(TypedDict):
    """What the account is worth: its positions, its cash and its totals, in ``base_currency``."""

    base_currency: str
    positions: list[ValuedHolding]
    cash: list[CashBalance]
    # DEGIRO's own figure where it states one (see ``stated_by_degiro``, which for a Trading 212
    # account names the figures Trading 212 states), else the sum in ``sums``.
    positions_value: float
    cash_value: float
    total_value: float
    # Sums over ``positions``, of their unrounded figures (a Trading 212 account's realised
    # result is its own account figure); None where not known.
    unrealised_pl: float
    realised_pl: float | None
    total_pl: float | None
    unrealised_pl_today: float | None
    realised_pl_today: float | None
    total_pl_today: float | None
    sums: AccountSums
    stated_by_degiro: list[StatedFigure]
