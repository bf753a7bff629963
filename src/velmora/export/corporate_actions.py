"""A corporate action as the trackers book it: the shares moved out and in at their cost, the cash it pays apart.

DEGIRO books a split, an ISIN change, a merger and the like as transactions of
their own (``Transaction["corporate_action"]``): the old shares sold, the new
ones bought, each at a price of DEGIRO's choosing. Booked as a sale and a
purchase they would make a tracker count a gain or loss, and cash, that never
happened. So an action's legs are booked as what they are:

- The shares taken out and brought in, as deliveries at their cost: an out leg
  at the cost of the shares it takes out, the in legs at that cost between
  them, in proportion to DEGIRO's stated amounts (to their quantities when
  these are 0). Nothing is realised; the new shares cost what the old did.
- The cash it pays, as the cash it is. When the shares taken out are stated at
  more than those brought in, the difference was paid out: that part of each
  out leg (as many of its shares) is a sale at its stated amount, which
  realises that part of the cost. Brought in for more, the difference is money
  put in: that part of each in leg is a purchase. An action that brings nothing
  in (a delisting, a cash settlement) is a sale of it all; one that takes
  nothing out and is stated at 0 (a stock dividend) a delivery at nothing.

This is how ``velmora.history.returns`` carries the cost over, so that what the
trackers realise is what velmora reports. The cost is the average cost of what
is held, in the base currency (what Portfolio Performance books for a purchase:
its amount without fees and taxes) and in the product's currency (shares times
price, what Ghostfolio does); where an action takes a whole position out, as
they do, it is also Portfolio Performance's first-in-first-out cost.

The cost is worked out over the transactions given, those before the period
first. Shares that none of them shows bought have no known cost: their
deliveries take DEGIRO's stated amounts, and the action is listed
(``Actions.cost_unknown``), since a tracker then realises the difference to
what it knows of their cost.
"""

from __future__ import annotations

from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, field
from decimal import Decimal
from typing import TYPE_CHECKING, Literal

from velmora.export.numbers import EXACT, rounded
from velmora.history.records import CorporateAction, ProductId, Transaction
from velmora.history.returns import corporate_actions
from velmora.valuation.amounts import exact, to_cents, total

if TYPE_CHECKING:
    from velmora.export.bookings import LeftOut, Security, Source

ZERO = Decimal(0)
ONE = Decimal(1)
SHARE_PLACES = 8  # the shares' decimals a tracker keeps
SHARE_SLACK = Decimal("0.00000001")


@dataclass
class Delivery:
    """Shares moved into or out of the securities account without cash, at their cost."""

    date: str
    security: Security
    direction: Literal["out", "in"]
    shares: Decimal
    # The shares' cost in the base currency, to the cent, and in the product's currency (None where not known).
    value_base: Decimal
    value: Decimal | None
    base_currency: str
    action: CorporateAction
    # False when the cost of the shares the action took out was not known: the values are DEGIRO's stated amounts.
    cost_known: bool
    transaction_id: int | None
    sources: list[Source] = field(default_factory=list)

    @property
    def foreign(self) -> bool:
        return self.security.currency is not None and self.security.currency != self.base_currency


@dataclass
class CashPart:
    """The part of an action's leg that is cash: shares sold for money paid out, or bought with money put in."""

    row: Transaction
    shares: Decimal
    # In the base currency, to the cent, and in the product's currency: the leg's stated amounts, in proportion.
    gross_base: Decimal
    gross: Decimal


@dataclass
class Actions:
    deliveries: list[Delivery] = field(default_factory=list)
    cash_parts: list[CashPart] = field(default_factory=list)
    cost_unknown: list[LeftOut] = field(default_factory=list)


@dataclass
class Holding:
    """What is held of one product: its quantity and their cost."""

    quantity: Decimal = ZERO
    cost_base: Decimal = ZERO
    cost: Decimal = ZERO
    # False when some of the quantity came from an action whose cost was not known.
    known: bool = True


@dataclass
class Taken:
    cost_base: Decimal
    cost: Decimal
    known: bool


class CostLedger:
    """The average cost of what is held of each product, in the base currency and in the product's."""

    def __init__(self) -> None:
        self.held: dict[ProductId, Holding] = {}

    def put_in(self, product_id: ProductId, shares: Decimal, cost_base: Decimal, cost: Decimal, known: bool = True) -> None:
        holding = self.held.setdefault(product_id, Holding())
        holding.quantity += shares
        holding.cost_base += cost_base
        holding.cost += cost
        holding.known = holding.known and known

    def take_out(self, product_id: ProductId, shares: Decimal) -> Taken | None:
        """The cost of ``shares`` taken out of the holding; None when more is taken than it holds (bought earlier)."""
        holding = self.held.setdefault(product_id, Holding())
        if shares <= SHARE_SLACK:
            return Taken(ZERO, ZERO, True)
        if shares > holding.quantity + SHARE_SLACK:
            self.held[product_id] = Holding()
            return None
        part = min(ONE, EXACT.divide(shares, holding.quantity))
        taken = Taken(EXACT.multiply(holding.cost_base, part), EXACT.multiply(holding.cost, part), holding.known)
        holding.quantity -= shares
        holding.cost_base -= taken.cost_base
        holding.cost -= taken.cost
        if holding.quantity <= SHARE_SLACK:
            self.held[product_id] = Holding()
        return taken

    def trade(self, row: Transaction) -> None:
        shares = exact(row["quantity"])
        if row["side"] == "buy":
            self.put_in(row["product_id"], shares, gross_base(row), product_amount(row, shares))
        else:
            self.take_out(row["product_id"], shares)


def gross_base(row: Transaction) -> Decimal:
    """A transaction's amount in the base currency, without sign or costs, to the cent, as a trade books it."""
    return to_cents(abs(exact(row["value_base"])))


def product_amount(row: Transaction, shares: Decimal) -> Decimal:
    """``shares`` of a transaction at its price, in the product's currency."""
    return EXACT.multiply(shares, exact(row["price"]))


def stated(row: Transaction) -> Decimal:
    """A leg's amount as DEGIRO states it in the base currency: positive for shares taken out, for a sale."""
    value = exact(row["value_base"])
    return value if row["side"] == "sell" else -value


def split_by(amount: Decimal, weights: Sequence[Decimal]) -> list[Decimal]:
    """``amount`` to the cent in proportion to ``weights`` (equal parts when they are all 0); adding up to it."""
    whole = total(weights)
    if whole <= 0:
        weights, whole = [ONE] * len(weights), Decimal(len(weights))
    parts = [to_cents(EXACT.divide(EXACT.multiply(amount, weight), whole)) for weight in weights[:-1]]
    return [*parts, to_cents(amount) - total(parts)]


def share_of(amount: Decimal, weight: Decimal, weights: Sequence[Decimal]) -> Decimal:
    """The part of ``amount`` that ``weight`` has among ``weights`` (an equal part when they are all 0), unrounded."""
    whole = total(weights)
    if whole <= 0:
        return EXACT.divide(amount, Decimal(len(weights)))
    return EXACT.divide(EXACT.multiply(amount, weight), whole)


def shares_part(shares: Decimal, part: Decimal) -> Decimal:
    return rounded(EXACT.multiply(shares, part), SHARE_PLACES).normalize(EXACT)


def book_actions(
    rows: Sequence[Transaction],
    booked: Callable[[Transaction], bool],
    securities: Mapping[ProductId, Security],
    sources: Callable[[Transaction], list[Source]],
) -> Actions:
    """The deliveries and cash parts of the actions among ``rows`` (oldest first) that ``booked`` takes.

    Every row goes through the cost ledger, the trades as well as the actions,
    so that an action of the period takes its shares out at what they cost;
    ``securities`` names each product, ``sources`` gives each leg's rows.
    """
    ledger = CostLedger()
    result = Actions()
    actions = corporate_actions(rows)
    for index, row in enumerate(rows):
        if index in actions:
            legs = [rows[leg] for leg in actions[index]]
            one_action(ledger, legs, securities, sources, result if booked(row) else Actions())
        elif row["corporate_action"] is None:
            ledger.trade(row)
    return result


def one_action(
    ledger: CostLedger, legs: Sequence[Transaction], securities: Mapping[ProductId, Security],
    sources: Callable[[Transaction], list[Source]], result: Actions,
) -> None:
    outs = [leg for leg in legs if leg["side"] == "sell"]
    ins = [leg for leg in legs if leg["side"] == "buy"]
    taken = [ledger.take_out(leg["product_id"], exact(leg["quantity"])) for leg in outs]
    known = all(cost is not None and cost.known for cost in taken)
    # Shares of unknown cost are taken at DEGIRO's stated amounts, the only figures there are.
    costs = [cost if cost is not None else Taken(to_cents(stated(leg)), product_amount(leg, exact(leg["quantity"])),
                                                  False)
             for leg, cost in zip(outs, taken)]
    paid_out = total(stated(leg) for leg in outs)
    brought_in = total(stated(leg) for leg in ins)
    carried = ZERO if not ins else ONE if paid_out <= 0 else min(ONE, EXACT.divide(brought_in, paid_out))
    put_in = max(ZERO, brought_in - paid_out) if ins else ZERO
    bought = EXACT.divide(put_in, brought_in) if put_in > 0 else ZERO

    for leg, cost in zip(outs, costs):
        shares = exact(leg["quantity"])
        delivered = shares_part(shares, carried)
        if shares - delivered > 0:
            result.cash_parts.append(CashPart(
                leg, shares - delivered, to_cents(EXACT.multiply(stated(leg), ONE - carried)),
                EXACT.multiply(abs(exact(leg["value"])), ONE - carried),
            ))
        if delivered > 0:
            result.deliveries.append(delivery(leg, securities, "out", delivered, to_cents(
                EXACT.multiply(cost.cost_base, carried)), EXACT.multiply(cost.cost, carried), known, sources))

    cost_over = EXACT.multiply(carried, total(cost.cost_base for cost in costs))
    weights = [stated(leg) for leg in ins] if brought_in > 0 else [exact(leg["quantity"]) for leg in ins]
    out_currencies = {leg["currency"] for leg in outs}
    carried_cost = EXACT.multiply(carried, total(cost.cost for cost in costs))
    for leg, value_base, weight in zip(ins, split_by(cost_over, weights), weights):
        shares = exact(leg["quantity"])
        bought_shares = shares_part(shares, bought)
        bought_base = to_cents(EXACT.multiply(stated(leg), bought))
        if bought_shares > 0:
            result.cash_parts.append(CashPart(leg, bought_shares, bought_base,
                                              EXACT.multiply(abs(exact(leg["value"])), bought)))
        # In the product's currency: the out legs' cost carried over where it is theirs, else converted.
        value = share_of(carried_cost, weight, weights) if out_currencies == {leg["currency"]} else \
            in_product_currency(leg, value_base)
        if shares - bought_shares > 0:
            result.deliveries.append(delivery(leg, securities, "in", shares - bought_shares, value_base, value, known,
                                              sources))
        ledger.put_in(leg["product_id"], shares, value_base + bought_base,
                      (value or ZERO) + product_amount(leg, bought_shares), known)

    if not known and (outs or ins):
        first = (outs or ins)[0]
        security = securities.get(first["product_id"])
        name = (security.name if security else None) or f"product {first['product_id']}"
        result.cost_unknown.append({
            "date": first["date"], "description": f"{first['corporate_action']} of {name}", "id": first["id"],
            "change": None, "currency": None,
            "reason": "the cost of the shares it takes out is not in the transactions read: booked at DEGIRO's "
                      "stated amounts, so the tracker realises their difference to the cost it knows",
        })


def in_product_currency(leg: Transaction, value_base: Decimal) -> Decimal | None:
    """A cost in the base currency, in the leg's product's currency at DEGIRO's rate of the leg; None without one."""
    if leg["currency"] == leg["base_currency"] or value_base == 0:
        return value_base
    if leg["fx_rate"]:
        return EXACT.multiply(value_base, exact(leg["fx_rate"]))
    if leg["value"] and leg["value_base"]:
        return EXACT.divide(EXACT.multiply(value_base, abs(exact(leg["value"]))), abs(exact(leg["value_base"])))
    return None


def delivery(
    leg: Transaction, securities: Mapping[ProductId, Security], direction: Literal["out", "in"], shares: Decimal,
    value_base: Decimal, value: Decimal | None, known: bool, sources: Callable[[Transaction], list[Source]],
) -> Delivery:
    return Delivery(
        date=str(leg.get("time") or leg["date"]), security=securities[leg["product_id"]], direction=direction,
        shares=shares, value_base=value_base, value=value, base_currency=leg["base_currency"],
        action=leg["corporate_action"] or "corporate action", cost_known=known, transaction_id=leg["id"],
        sources=sources(leg),
    )
