"""The types of the account's history: a transaction, a cash movement, a dividend payment, the returns.

They are ``TypedDict`` s, like the holdings and the valuation, so the history is
plain dicts, lists, floats and text: ``json.dumps`` takes it as it is, a CSV
writer takes a record's keys as its columns, and ``pandas.DataFrame`` takes a
list of records directly.

Amounts DEGIRO states are kept as it gives them; amounts velmora works out (a
net dividend, a sum, a conversion, a profit or loss) are rounded to the cent.
Prices keep DEGIRO's digits. A Trading 212 account's records have the same keys
(``velmora.trading212.history``): there a ``product_id`` is Trading 212's
instrument id, text such as ``AAPL_US_EQ``, where DEGIRO's is a number. The currency is named beside every amount: a
key ending in ``_base`` is in the account's base currency, ``base_currency``.
Every date (``date``, ``value_date``, ``pay_date``, ``from_date``,
``to_date``) is a day as ISO text, ``YYYY-MM-DD``: the day DEGIRO shows, in its
own time zone. Where DEGIRO also states the moment (a transaction, a cash
movement), ``time`` carries it as DEGIRO gives it, ISO 8601 with the offset
from UTC (``2026-03-02T09:15:00+01:00``).
"""

from typing import Literal, TypedDict

# What names a product in the records: DEGIRO's product number, or Trading 212's instrument id (``AAPL_US_EQ``).
ProductId = int | str

# What a cash movement is (``velmora.degiro_records.classify`` for DEGIRO's rows).
MovementType = Literal["deposit", "withdrawal", "dividend", "dividend tax", "fee", "interest", "fx", "trade", "other"]
MOVEMENT_TYPES: tuple[MovementType, ...] = (
    "deposit", "withdrawal", "dividend", "dividend tax", "fee", "interest", "fx", "trade", "other",
)


# What corporate action a transaction is part of (``velmora.degiro_records.transactions`` for DEGIRO's rows).
CorporateAction = Literal["split", "stock dividend", "corporate action", "merger", "delisting", "product change"]


class Transaction(TypedDict):
    """One buy or sell, from DEGIRO's transactions history."""

    id: int | None
    date: str
    time: str
    # DEGIRO's product number; Trading 212's instrument id (``AAPL_US_EQ``).
    product_id: ProductId
    # From DEGIRO's product details; None when DEGIRO gave none for the product.
    isin: str | None
    symbol: str | None
    ticker_suffix: str | None
    name: str | None
    side: Literal["buy", "sell"]
    # None for a trade; else the corporate action the row is a leg of (DEGIRO books a split,
    # say, as the old shares sold and the new ones bought), which realises nothing by itself.
    corporate_action: CorporateAction | None
    # Positive for both sides; ``side`` tells which.
    quantity: float
    # In ``currency``, the product's.
    price: float
    currency: str | None
    value: float
    # In the account's base currency: the trade's amount (negative for a buy), its
    # transaction fee and its AutoFX fee (negative), and the total of the three.
    value_base: float
    fee_base: float
    autofx_fee_base: float
    total_base: float
    base_currency: str
    # DEGIRO's rate between the product's currency and the base currency; None without a conversion.
    fx_rate: float | None
    venue: str | None


class CashMovement(TypedDict):
    """One row of DEGIRO's account overview."""

    id: int | None
    date: str
    time: str
    value_date: str | None
    description: str
    # Signed, in ``currency``; None on DEGIRO's text-only rows.
    change: float | None
    currency: str | None
    # The balance in ``currency`` after the row, as DEGIRO states it.
    balance: float | None
    type: MovementType
    # DEGIRO's own row type, such as "CASH_TRANSACTION" or "TRANSACTION".
    degiro_type: str | None
    product_id: ProductId | None
    order_id: str | None


class DividendPayment(TypedDict):
    """A dividend and the tax withheld from it: the rows of one product, currency and value date."""

    date: str
    product_id: ProductId | None
    isin: str | None
    symbol: str | None
    # The exchange-qualified ticker, as the holdings give it (``ASML.AS``); None without DEGIRO's details.
    ticker_suffix: str | None
    name: str | None
    currency: str
    # None where the broker states the gross in another currency only (Trading 212 states a
    # foreign dividend's gross per share in the product's currency, its net in the account's).
    gross: float | None
    # What was withheld, as a positive amount (a refund makes it negative); None with the gross.
    withholding_tax: float | None
    net: float
    base_currency: str
    # At the rate of DEGIRO's conversion of the payment; None when the payment was not converted.
    gross_base: float | None
    withholding_tax_base: float | None
    net_base: float | None
    fx_rate: float | None
    # The broker's own type of the payment, as it names it (Trading 212's ORDINARY, RETURN_OF_CAPITAL,
    # DEMERGER, ...); None where it names none: DEGIRO's cash rows tell it only in their description.
    dividend_type: str | None


class UpcomingPayment(TypedDict):
    """A payment DEGIRO announces: a dividend, or the tax it will withhold from one (negative)."""

    pay_date: str
    product: str
    description: str
    currency: str
    amount: float
    amount_base: float | None
    base_currency: str


class DividendTotals(TypedDict):
    """The dividends of one product or one year, in the base currency."""

    key: str
    # The payments summed: those with amounts in the base currency. ``payments_unknown``
    # counts those without (not converted by DEGIRO), left out of the sums.
    payments: int
    payments_unknown: int
    # None when a payment summed has a net amount only (``DividendPayment``: Trading 212 states
    # a foreign dividend's gross in the product's currency alone).
    gross_base: float | None
    withholding_tax_base: float | None
    net_base: float
    base_currency: str


class Dividends(TypedDict):
    """The dividends of a period: each payment, their sums per product and per year, and those DEGIRO announces."""

    payments: list[DividendPayment]
    by_product: list[DividendTotals]
    by_year: list[DividendTotals]
    upcoming: list[UpcomingPayment]
    base_currency: str


class ProductResult(TypedDict):
    """The realised profit or loss of one product, on DEGIRO's average-cost basis, in the base currency."""

    product_id: ProductId
    name: str | None
    ticker_suffix: str | None
    bought: float
    sold: float
    # What the sales brought in, less the average cost of what they sold; fees apart.
    trading_pl: float
    fees: float
    # ``trading_pl`` + ``fees``; None when a sale sold more than the period's buys held,
    # whose cost is then not known (or shares a corporate action brought in for such shares).
    realised_pl: float | None
    base_currency: str


class YearFigures(TypedDict):
    """A year's dividends (net) and fees (negative), in the base currency."""

    year: int
    # The sum of the payments with an amount in the base currency; ``dividends_unknown``
    # counts those without one (not converted by DEGIRO), left out of the sum.
    dividends: float
    dividends_unknown: int
    # The sum of the fees in the base currency; ``fees_unknown`` counts those in another
    # currency, left out of the sum.
    fees: float
    fees_unknown: int
    base_currency: str


class Performance(TypedDict):
    """The returns of the account over a period (``from_date`` to ``to_date``, both included)."""

    from_date: str
    to_date: str
    base_currency: str
    products: list[ProductResult]
    # The sum of the products' realised results that are known; ``realised_pl_unknown``
    # counts the products whose result is not known (``None``), left out of the sum.
    realised_pl: float
    realised_pl_unknown: int
    years: list[YearFigures]
    deposits: float
    withdrawals: float
    start_value: float | None
    end_value: float | None
    # The money-weighted annual return: 0.05 is 5 % a year. None when it cannot be
    # worked out; ``xirr_note`` says why.
    xirr: float | None
    xirr_note: str | None
