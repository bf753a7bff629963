"""Transactions from Trading 212's historical orders: one per fill; no request is made here.

How a fill is read, in the account currency unless said otherwise:

- ``side``: the order's side (BUY or SELL); ``quantity`` positive, whatever
  sign Trading 212 gives a sell's.
- ``price``: the fill's price, in the product's currency; ``value`` the
  quantity at that price, negative for a buy.
- ``walletImpact.netValue``: the fill's whole effect on the account's cash,
  its fees and taxes included, so ``total_base`` is it (negative for a buy,
  whatever its sign). Each of ``walletImpact.taxes`` goes by its name into a
  fee field (``tax_names``), negative; ``value_base`` is what is left.
- A fill of another type than TRADE is a corporate action
  (``tax_names.CORPORATE_ACTIONS``). A ``STOCK_SPLIT`` fill's quantity is read
  as the shares it adds (its side SELL: takes away); it becomes two legs, as
  DEGIRO books a split: the shares held before it taken out and those held
  after it brought in, both at no value and without fees, so that the returns
  carry the whole cost over and realise nothing. The shares held before are
  counted from every earlier fill, which the history reads always have
  (Trading 212's orders cannot be asked for by time). Other corporate actions
  stay one leg each, as Trading 212 gives them: shares brought in by one
  (a stock dividend, a transfer in) come at the cost of what it paid, nothing
  when it paid nothing.
"""

from __future__ import annotations

import logging
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Literal

from velmora.history.amounts import summed
from velmora.history.records import Transaction
from velmora.records import StockHolding
from velmora.trading212 import tax_names
from velmora.trading212.replies import day_and_time, field, number, optional_number, text
from velmora.valuation.amounts import cents, exact

__all__ = ["filled", "instrument_of", "transactions"]

logger = logging.getLogger("velmora.history")

QUANTITY_SLACK = 1e-9


def filled(items: Iterable[Mapping[str, Any]]) -> list[tuple[Mapping[str, Any], Mapping[str, Any]]]:
    """The (order, fill) pairs of the orders that were filled, oldest fill first."""
    pairs = []
    for item in items:
        fill = item.get("fill")
        if isinstance(fill, Mapping):
            pairs.append((field(item, "order", "an order"), fill))
    return sorted(pairs, key=lambda pair: (day_and_time(pair[1].get("filledAt"), "a fill")[1], fill_id(pair[1]) or 0))


def fill_id(fill: Mapping[str, Any]) -> int | None:
    value = fill.get("id")
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def instrument_of(order: Mapping[str, Any]) -> dict[str, Any]:
    """The order's instrument, its ticker filled in from the order's where it has none."""
    instrument = dict(field(order, "instrument", "an order's instrument"))
    if not text(instrument.get("ticker")):
        instrument["ticker"] = order.get("ticker")
    if not text(instrument.get("ticker")):
        raise ValueError(f"Trading 212 gave an order without a ticker: {dict(order)!r}")
    return instrument


def transactions(
    items: Iterable[Mapping[str, Any]], records: Mapping[str, StockHolding], base: str
) -> list[Transaction]:
    """Every fill of the orders, oldest first; ``records`` are the products' holdings records, by ticker."""
    held: dict[str, float] = {}
    found: list[Transaction] = []
    for order, fill in filled(items):
        instrument = instrument_of(order)
        ticker = str(instrument["ticker"])
        side = side_of(order, fill)
        quantity = abs(number(fill.get("quantity", order.get("filledQuantity")), f"the quantity of fill {fill_id(fill)}"))
        change = quantity if side == "buy" else -quantity
        before = held.get(ticker, 0.0)
        held[ticker] = before + change
        record = records.get(ticker)
        if fill.get("type") == "STOCK_SPLIT":
            legs: list[tuple[Literal["buy", "sell"], float]] = (
                [("buy", before + change)] if before <= QUANTITY_SLACK else [("sell", before), ("buy", before + change)])
            found += [transaction(order, fill, instrument, record, base, leg_side, abs(leg), at_no_value=True)
                      for leg_side, leg in legs]
        else:
            found.append(transaction(order, fill, instrument, record, base, side, quantity))
    return found


def side_of(order: Mapping[str, Any], fill: Mapping[str, Any]) -> Literal["buy", "sell"]:
    side = order.get("side")
    if side in ("BUY", "SELL"):
        return "buy" if side == "BUY" else "sell"
    # No side given: the sign of the quantity, as when an order is placed (a sell's is negative).
    quantity = fill.get("quantity", order.get("quantity"))
    return "sell" if isinstance(quantity, (int, float)) and quantity < 0 else "buy"


def transaction(
    order: Mapping[str, Any], fill: Mapping[str, Any], instrument: Mapping[str, Any], record: StockHolding | None,
    base: str, side: Literal["buy", "sell"], quantity: float, at_no_value: bool = False,
) -> Transaction:
    where = f"fill {fill_id(fill)}"
    wallet = field(fill, "walletImpact", f"the wallet impact of {where}")
    price = 0.0 if at_no_value else optional_number(fill.get("price"), f"the price of {where}")
    fees = fee_fields(() if at_no_value else wallet.get("taxes"), base, where)
    net = 0.0 if at_no_value else abs(optional_number(wallet.get("netValue"), f"the net value of {where}"))
    total_base = -net if side == "buy" else net
    day, moment = day_and_time(fill.get("filledAt"), where)
    currency = text(instrument.get("currency")) or (record["currency"] if record else None)
    fx_rate = wallet.get("fxRate")
    return {
        "id": fill_id(fill),
        "date": day,
        "time": moment,
        "product_id": str(instrument["ticker"]),
        "isin": record["isin"] if record else text(instrument.get("isin")),
        "symbol": record["ticker"] if record else None,
        "ticker_suffix": record["ticker_suffix"] if record else None,
        "name": record["company"] if record else text(instrument.get("name")),
        "side": side,
        "corporate_action": tax_names.corporate_action(fill.get("type")),
        "quantity": quantity + 0.0,
        "price": price,
        "currency": currency,
        "value": cents(exact(quantity) * exact(price) * (-1 if side == "buy" else 1)),
        "value_base": summed([total_base, -fees["fee_base"], -fees["autofx_fee_base"]]),
        "fee_base": fees["fee_base"],
        "autofx_fee_base": fees["autofx_fee_base"],
        "total_base": total_base,
        "base_currency": base,
        "fx_rate": (float(fx_rate) if isinstance(fx_rate, (int, float)) and not isinstance(fx_rate, bool)
                    and fx_rate and currency != base else None),
        "venue": record["exchange_id"] if record else None,
    }


def fee_fields(taxes: Any, base: str, where: str) -> dict[tax_names.FeeField, float]:
    """The fill's taxes and fees, each by its name into its field, negative (money out), to the cent."""
    amounts: dict[tax_names.FeeField, list[float]] = {"fee_base": [], "autofx_fee_base": []}
    for tax in taxes if isinstance(taxes, Sequence) else ():
        if not isinstance(tax, Mapping):
            continue
        name = str(tax.get("name") or "")
        amount = optional_number(tax.get("quantity"), f"the {name or 'unnamed'} tax of {where}")
        if tax.get("currency", base) != base:
            # The wallet's figures are in the account currency; a tax in another has no rate to convert it by.
            logger.warning("Trading 212 gave %s's %s in %s, not in %s: left out of its fees",
                           where, name, tax.get("currency"), base)
            continue
        amounts[tax_names.fee_field(name)].append(-abs(amount))
    return {name: summed(values) for name, values in amounts.items()}
