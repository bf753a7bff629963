"""``value_account``: what a Trading 212 account is worth, from Trading 212's own figures.

Two requests: the holdings records (the broker's own ``get_current_stock_holdings``,
so that a position's first eleven keys are exactly its holdings record) and the
positions with their figures. The account summary is the one the broker read
at sign-in (its key check), as long as it agrees with the positions (its
``investments.currentValue`` with their values); otherwise, after a trade or
a move of the prices since, it is asked for again: Trading 212 answers one
summary request each 5 seconds, so a summary read again costs that wait, and
one that still agrees costs nothing. ``valuation`` works out the record from
the replies and makes no request.

Where each figure comes from, in the account currency unless said otherwise:

- ``price`` and ``break_even_price``: the position's ``currentPrice`` and
  ``averagePricePaid``, in the product's currency, as given.
- ``value`` and ``unrealised_pl``: its ``walletImpact.currentValue`` and
  ``walletImpact.unrealizedProfitLoss``, as given (exchange results among them).
- ``realised_pl`` and ``total_pl`` of a position, and every ``_today`` figure:
  None. Trading 212 states no realised result per position (only the account's,
  ``investments.realizedProfitLoss``) and no closing price of the day before.
- The cash: one balance in the account currency, the sum of the summary's
  ``cash`` parts (``availableToTrade``, ``reservedForOrders``, ``inPies``),
  named in ``rows``.
- ``positions_value`` and ``total_value``: the summary's
  ``investments.currentValue`` and ``totalValue`` (listed in ``stated_by_degiro``,
  which names the figures the broker states itself); ``sums`` has them added up
  from the positions and the cash, and a disagreement beyond rounding is logged.
- ``unrealised_pl``: the positions' sum; ``realised_pl``: the summary's
  ``investments.realizedProfitLoss``; ``total_pl``: both.

Sums are worked out in decimal and rounded once, to the cent (``velmora.valuation.amounts``).
"""

from __future__ import annotations

import json
import logging
from collections.abc import Mapping, Sequence
from decimal import Decimal
from typing import Any

from velmora.records import StockHolding
from velmora.trading212.replies import field, number, optional_number
from velmora.valuation.amounts import account_sums, agreement_tolerance, cents, cents_text, difference, exact, total
from velmora.valuation.records import CashBalance, StatedFigure, Valuation, ValuedHolding

__all__ = ["signed_in_api", "valuation", "value_account"]

logger = logging.getLogger("velmora.valuation")

# The parts of the summary's cash, in the order they are named in the cash balance's ``rows``.
CASH_PARTS = ("availableToTrade", "reservedForOrders", "inPies")


def signed_in_api(broker: Any) -> Any:
    """The broker's ``Trading212API``; refused before any request when it is not signed in."""
    api = getattr(broker, "trading_api", None)
    if api is None:
        raise ConnectionError("not signed in at Trading 212: call authenticate_with_token first")
    return api


def value_account(broker: Any) -> Valuation:
    """The valuation of the account a signed-in ``BrokerTrading212`` reads."""
    api = signed_in_api(broker)
    holdings: list[StockHolding] = json.loads(broker.get_current_stock_holdings())
    positions = api.positions()
    kept = getattr(broker, "account_summary", None)
    summary = kept if isinstance(kept, Mapping) and agrees(kept, positions) else api.account_summary()
    return valuation(summary, positions, holdings)


def agrees(summary: Mapping[str, Any], positions: Sequence[Mapping[str, Any]]) -> bool:
    """Whether the summary's investments are worth what the positions are, to the rounding of their values."""
    stated = field(summary, "investments", "the summary's investments").get("currentValue")
    if stated is None:
        return False
    values = [field(position, "walletImpact", "a position's wallet impact").get("currentValue") for position in positions]
    return abs(difference(exact(number(stated, "the summary's investments.currentValue")),
                          total(exact(number(value, "a position's value")) for value in values))
               ) <= agreement_tolerance(len(positions))


def ticker_of(position: Mapping[str, Any]) -> str:
    ticker = field(position, "instrument", "a position's instrument").get("ticker", position.get("ticker"))
    if not isinstance(ticker, str) or not ticker:
        raise ValueError(f"Trading 212 gave a position without a ticker: {dict(position)!r}")
    return ticker


def valuation(
    summary: Mapping[str, Any], positions: Sequence[Mapping[str, Any]], holdings: Sequence[StockHolding]
) -> Valuation:
    """The valuation from the account summary, the positions and their holdings records (matched by ticker)."""
    base = summary.get("currency")
    if not isinstance(base, str) or not base:
        raise ValueError(f"Trading 212's account summary names no currency: {summary.get('currency')!r}")
    by_ticker = {ticker_of(position): position for position in positions}
    records = {str(record["internal_id"]): record for record in holdings}
    if set(by_ticker) != set(records):
        # Read one after the other, the two lists differ when a trade came in between.
        raise ConnectionError(
            "Trading 212's positions changed while they were read (a trade in between?): try again"
        )
    valued = [valued_position(record, by_ticker[str(record["internal_id"])], base) for record in holdings]
    cash, cash_sum = cash_balance(summary, base)
    positions_sum = total(value for _, value, _ in valued)
    exact_sums, sums = account_sums(positions_sum, cash_sum)
    investments = field(summary, "investments", "the summary's investments")
    stated_fields: dict[StatedFigure, tuple[Any, str, int]] = {
        "positions_value": (investments.get("currentValue"), "investments.currentValue", len(valued)),
        "total_value": (summary.get("totalValue"), "totalValue", len(valued) + 1),
    }
    figures: dict[StatedFigure, float] = dict(sums)  # type: ignore[arg-type]
    stated: list[StatedFigure] = []
    for figure, (given, name, rows_summed) in stated_fields.items():
        if given is None:
            continue
        figures[figure] = number(given, f"the summary's {name}")
        stated.append(figure)
        if abs(difference(exact(figures[figure]), exact_sums[figure])) > agreement_tolerance(rows_summed):
            logger.warning(
                "Trading 212 states %s %s %s, but its positions and cash sum to %s %s; keeping Trading 212's figure",
                name, cents_text(figures[figure], grouped=False), base, cents_text(sums[figure], grouped=False), base,
            )
    unrealised = cents(total(unrealised for _, _, unrealised in valued))
    given_realised = investments.get("realizedProfitLoss")
    realised = None if given_realised is None else number(given_realised, "the summary's realizedProfitLoss")
    return {
        "base_currency": base,
        "positions": [position for position, _, _ in valued],
        "cash": [cash],
        "positions_value": figures["positions_value"],
        "cash_value": figures["cash_value"],
        "total_value": figures["total_value"],
        "unrealised_pl": unrealised,
        "realised_pl": realised,
        "total_pl": None if realised is None else cents(total((exact(unrealised), exact(realised)))),
        "unrealised_pl_today": None,
        "realised_pl_today": None,
        "total_pl_today": None,
        "sums": sums,
        "stated_by_degiro": stated,
    }


def valued_position(
    record: StockHolding, position: Mapping[str, Any], base: str
) -> tuple[ValuedHolding, Decimal, Decimal]:
    """The position's record, and its value and unrealised result unrounded, for the account's sums."""
    where = f"position {record['internal_id']}"
    wallet = field(position, "walletImpact", f"the wallet impact of {where}")
    currency = wallet.get("currency", base)
    if currency != base:
        raise ValueError(f"Trading 212 gave {where}'s figures in {currency!r}, not the account's {base}")
    value = number(wallet.get("currentValue"), f"the value of {where}")
    unrealised = optional_number(wallet.get("unrealizedProfitLoss"), f"the unrealised result of {where}")
    valued: ValuedHolding = {
        **record,
        "price": number(position.get("currentPrice"), f"the price of {where}"),
        "break_even_price": number(position.get("averagePricePaid"), f"the average price paid of {where}"),
        "value": value,
        "unrealised_pl": unrealised,
        "realised_pl": None,
        "total_pl": None,
        "unrealised_pl_today": None,
        "realised_pl_today": None,
        "total_pl_today": None,
        "base_currency": base,
        # Trading 212's position names no product type (its 5 MB instrument list does: not read for this).
        "product_type": None,
    }
    return valued, exact(value), exact(unrealised)


def cash_balance(summary: Mapping[str, Any], base: str) -> tuple[CashBalance, Decimal]:
    """The account's cash, one balance in its currency, and its amount unrounded."""
    parts = field(summary, "cash", "the summary's cash")
    given = [name for name in CASH_PARTS if parts.get(name) is not None]
    amount = total(exact(number(parts[name], f"the summary's cash.{name}")) for name in given)
    return {"currency": base, "amount": cents(amount), "value": cents(amount), "base_currency": base,
            "rows": given}, amount
