"""Returns over a period: realised profit or loss per product, dividends and fees per year, and XIRR.

No request is made here. The realised result follows DEGIRO's average-cost basis:
a buy adds its amount in the base currency to the product's cost, a sale takes
away the average cost of what it sold and realises the difference, and every fee
is realised at once (DEGIRO books a product's fees in its realised result, and
its break-even price is the average price without them). Working in the base
currency puts the exchange-rate result in as well, as DEGIRO's realised figure
(product and FX together) does.

A corporate action realises nothing but the cash it pays out: its legs (the old
shares sold, the new ones bought, at prices DEGIRO chooses) carry the cost of
the old shares over to the new quantity or product (``corporate_action``).
"""

from __future__ import annotations

import datetime
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Literal

from velmora.history.amounts import cents, day_of, summed
from velmora.history.records import CashMovement, DividendPayment, ProductResult, Transaction, YearFigures
from velmora.history.money_weighted import xirr

QUANTITY_SLACK = 1e-9  # fractions of a fund unit that sums of floats may leave behind


@dataclass
class Held:
    """What is held of one product, and what it has realised so far."""

    quantity: float = 0.0
    cost: float = 0.0  # of the quantity held, in the base currency, positive
    cost_known: bool = True  # False when some of the quantity came from shares held before the period
    trading: float = 0.0
    fees: float = 0.0
    result_known: bool = True


@dataclass
class Ledger:
    """Every product's holding and result, in the order of the product's first transaction."""

    base: str
    held: dict[int | str, Held] = field(default_factory=dict)
    results: dict[int | str, ProductResult] = field(default_factory=dict)

    def enter(self, row: Transaction) -> Held:
        """The row's product's holding, its fees taken in and its quantity counted as bought or sold."""
        product_id = row["product_id"]
        held = self.held.setdefault(product_id, Held())
        result = self.results.setdefault(product_id, {
            "product_id": product_id, "name": row["name"], "ticker_suffix": row["ticker_suffix"],
            "bought": 0.0, "sold": 0.0, "trading_pl": 0.0, "fees": 0.0, "realised_pl": None, "base_currency": self.base,
        })
        held.fees += row["fee_base"] + row["autofx_fee_base"]
        result["bought" if row["side"] == "buy" else "sold"] += row["quantity"]
        return held


def take_out(held: Held, quantity: float) -> float | None:
    """Take ``quantity`` out of the holding; the average cost of it, or None when that cost is not known.

    A quantity of 0 costs nothing. More than is held was bought before the period:
    its cost is not known, and the holding starts afresh at nothing.
    """
    if quantity <= QUANTITY_SLACK:
        return 0.0
    if quantity > held.quantity + QUANTITY_SLACK:
        held.quantity = held.cost = 0.0
        held.cost_known = True
        return None
    cost = held.cost * min(1.0, quantity / held.quantity)
    known = held.cost_known
    held.quantity -= quantity
    held.cost -= cost
    if held.quantity <= QUANTITY_SLACK:
        held.quantity = held.cost = 0.0
        held.cost_known = True
    return cost if known else None


def trade(ledger: Ledger, row: Transaction) -> None:
    held = ledger.enter(row)
    if row["side"] == "buy":
        held.quantity += row["quantity"]
        held.cost += -row["value_base"]
        return
    cost = take_out(held, row["quantity"])
    if cost is None:
        held.result_known = False
        return
    held.trading += row["value_base"] - cost


def corporate_action(ledger: Ledger, legs: Sequence[Transaction]) -> None:
    """One corporate action's legs: the cost of what they take out goes to what they bring in.

    The legs' stated amounts tell what is cash: when the shares taken out are
    stated at more than those brought in, the difference was paid out, and that
    part of the cost is realised against it, on each product taken out in
    proportion; the rest of the cost goes over to the products brought in, in
    proportion to their stated amounts (to their quantities when these are 0).
    Brought in for more than was taken out, the difference is money put in, which
    adds to the cost. Taken out with nothing brought in (a delisting, a cash
    settlement) all of it is realised.
    """
    out = [(leg, ledger.enter(leg)) for leg in legs if leg["side"] == "sell"]
    into = [(leg, ledger.enter(leg)) for leg in legs if leg["side"] == "buy"]
    costs = [take_out(held, leg["quantity"]) for leg, held in out]
    paid_out = summed(leg["value_base"] for leg, _ in out)
    brought_in = summed(-leg["value_base"] for leg, _ in into)
    if not into:
        carried = 0.0
    else:
        carried = 1.0 if paid_out <= 0.0 else min(1.0, brought_in / paid_out)
    for (leg, held), cost in zip(out, costs):
        if carried < 1.0:
            if cost is None:
                held.result_known = False
            else:
                held.trading += (1.0 - carried) * (leg["value_base"] - cost)
    cost_known = all(cost is not None for cost in costs)
    cost_over = carried * sum(cost or 0.0 for cost in costs) + (max(0.0, brought_in - paid_out) if into else 0.0)
    weights = [-leg["value_base"] for leg, _ in into] if brought_in > 0.0 else [leg["quantity"] for leg, _ in into]
    whole = sum(weights)
    for (leg, held), weight in zip(into, weights):
        held.quantity += leg["quantity"]
        held.cost += cost_over * (weight / whole if whole > 0.0 else 1.0 / len(into))
        held.cost_known = held.cost_known and cost_known


def corporate_actions(transactions: Sequence[Transaction]) -> dict[int, list[int]]:
    """The corporate actions among the transactions: at the index of each one's first leg, the indexes of its legs.

    The legs of one action are the rows of one day and one kind of action. Rows
    of that day and kind that both take out and bring in one product (a split)
    are an action of their own; the rest of the day's rows of that kind are one
    action (an ISIN change, a merger: one product out, another in).
    """
    groups: dict[tuple[str, str], list[int]] = {}
    for index, row in enumerate(transactions):
        if row["corporate_action"] is not None:
            groups.setdefault((day_of(row["date"]), row["corporate_action"]), []).append(index)
    actions: list[list[int]] = []
    for indexes in groups.values():
        sides: dict[int | str, set[str]] = {}
        for index in indexes:
            sides.setdefault(transactions[index]["product_id"], set()).add(transactions[index]["side"])
        in_place = {product for product, seen in sides.items() if len(seen) == 2}
        actions += [[i for i in indexes if transactions[i]["product_id"] == product] for product in in_place]
        rest = [i for i in indexes if transactions[i]["product_id"] not in in_place]
        if rest:
            actions.append(rest)
    return {min(action): sorted(action) for action in actions}


def realised(transactions: Sequence[Transaction], base: str) -> list[ProductResult]:
    """One result per product traded in the period, in the order of its first transaction."""
    ledger = Ledger(base)
    actions = corporate_actions(transactions)
    for index, row in enumerate(transactions):
        if index in actions:
            corporate_action(ledger, [transactions[leg] for leg in actions[index]])
        elif row["corporate_action"] is None:
            trade(ledger, row)
    for product_id, result in ledger.results.items():
        held = ledger.held[product_id]
        result["bought"] += 0.0
        result["trading_pl"] = cents(held.trading)
        result["fees"] = cents(held.fees)
        result["realised_pl"] = cents(held.trading + held.fees) if held.result_known else None
    return list(ledger.results.values())


# The fee fields of a transaction that ``years`` counts. DEGIRO books each transaction fee as a cash
# movement of its own as well, so only the AutoFX fee, taken inside its conversions, is the transaction's alone.
DEGIRO_TRADE_FEES: tuple[Literal["fee_base", "autofx_fee_base"], ...] = ("autofx_fee_base",)


def years(
    payments: Sequence[DividendPayment], movements: Sequence[CashMovement], transactions: Sequence[Transaction],
    base: str, trade_fees: Sequence[Literal["fee_base", "autofx_fee_base"]] = DEGIRO_TRADE_FEES,
) -> list[YearFigures]:
    """Per year: the net dividends in the base currency, and the fees.

    The fees are the fee rows of the cash movements in the base currency (at
    DEGIRO: per transaction, per exchange and year, pass-through) and the
    transactions' fee fields named in ``trade_fees``: at DEGIRO the AutoFX fees,
    which it takes inside its conversions; a broker that books no fee rows of
    its own for its trades (Trading 212) names both fields. A payment or a
    fee without an amount in the base currency (a payment DEGIRO did not
    convert, a fee in another currency) is left out of the sums and counted in
    ``dividends_unknown`` or ``fees_unknown``.
    """
    sums: dict[int, dict[str, list[float]]] = {}
    unknown: dict[int, dict[str, int]] = {}

    def year(day: str) -> dict[str, list[float]]:
        unknown.setdefault(int(day[:4]), {"dividends": 0, "fees": 0})
        return sums.setdefault(int(day[:4]), {"dividends": [], "fees": []})

    for payment in payments:
        if payment["net_base"] is not None:
            year(payment["date"])["dividends"].append(payment["net_base"])
        else:
            year(payment["date"])
            unknown[int(payment["date"][:4])]["dividends"] += 1
    for movement in movements:
        if movement["type"] != "fee" or movement["change"] is None:
            continue
        if movement["currency"] == base:
            year(day_of(movement["date"]))["fees"].append(movement["change"])
        else:
            year(day_of(movement["date"]))
            unknown[int(day_of(movement["date"])[:4])]["fees"] += 1
    for row in transactions:
        year(day_of(row["date"]))["fees"].extend(row[name] for name in trade_fees)
    return [
        {"year": number, "dividends": summed(sums[number]["dividends"]),
         "dividends_unknown": unknown[number]["dividends"], "fees": summed(sums[number]["fees"]),
         "fees_unknown": unknown[number]["fees"], "base_currency": base}
        for number in sorted(sums)
    ]


def money_flows(movements: Sequence[CashMovement], base: str) -> tuple[float, float, list[tuple[datetime.date, float]]]:
    """Deposits, withdrawals (negative) and the investor's flows: money put in negative, taken out positive.

    Only movements in the base currency count; DEGIRO takes deposits in it.
    """
    deposits: list[float] = []
    withdrawals: list[float] = []
    flows = []
    for movement in movements:
        change = movement["change"]
        if movement["currency"] != base or change is None or movement["type"] not in ("deposit", "withdrawal"):
            continue
        (deposits if movement["type"] == "deposit" else withdrawals).append(change)
        flows.append((datetime.date.fromisoformat(day_of(movement["date"])), -change))
    return summed(deposits), summed(withdrawals), flows


def account_xirr(
    flows: Sequence[tuple[datetime.date, float]],
    start: datetime.date, start_value: float, end: datetime.date, end_value: float,
) -> float:
    """XIRR of the account: its value at the start as money put in, its value at the end as money back."""
    return xirr([(start, -start_value), *flows, (end, end_value)])
