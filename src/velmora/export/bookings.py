"""What an export books, in no tracker's terms: trades, dividends, tax corrections, cash bookings, conversions.

Made from the history's records (``velmora.history``), never from DEGIRO's raw
rows, so that both trackers' files follow from one reading of the account:

- A trade is a transaction (not a corporate action's) with its costs apart: DEGIRO's transaction fee (the
  fee rows of the same product and day, else the transaction's own figure), the
  AutoFX fee, and the taxes on the trade (stamp duty and the like, also fee rows
  of the same product and day). Its foreign-currency conversion (the FX pair at
  the trade's moment, or carrying an order id) is part of it, not a transfer.
- A corporate action (a split, an ISIN change, a merger...) is its shares
  delivered out and in at their cost, and the cash it pays as a sale or a
  purchase of that part (``velmora.export.corporate_actions``).
- A dividend is the dividend and withholding-tax rows of one product, currency
  and value day, as ``velmora.history.dividends`` groups them: the gross, the
  tax withheld and the net credited. A tax row without a dividend (a correction
  months later) is a tax correction, never a dividend; so is a refund.
- Deposits, withdrawals, fees not tied to a trade, and interest are cash
  bookings, each in its own currency.
- Every other FX pair (DEGIRO converting the day's net dividends, say) is a
  conversion between two currencies' cash.
- A row with an amount that none of these takes (not classified, an FX leg
  without its pair, a dividend without a known product) is left out and listed,
  never guessed. Rows without an amount (DEGIRO's text rows) move no money and
  are passed over.

A Trading 212 account's records are booked the same way (``velmora.trading212.bookings``):
its dividends come as payments, made into such rows (``velmora.export.dividend_rows``), and
its fills carry their fees and taxes in themselves.

Amounts are ``Decimal`` s of DEGIRO's digits, rounded to the cent where velmora
works them out, as the history rounds them.
"""

from __future__ import annotations

import datetime
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from decimal import Decimal
from typing import Any, Literal, TypedDict, TypeGuard

from velmora.history.amounts import day_of, moment, whole_id
from velmora.export.corporate_actions import Actions, CashPart, Delivery, book_actions
from velmora.history.records import CashMovement, CorporateAction, ProductId, Transaction
from velmora.utils import get_exchange_mic_to_suffix_dict
from velmora.valuation.amounts import exact, to_cents, total

ZERO = Decimal(0)
SHARE_SLACK = Decimal("0.00000001")  # what float sums of fund units may leave behind


class LeftOut(TypedDict):
    """A row of the broker's that an export left out, and why."""

    date: str
    description: str
    id: int | None
    change: float | None
    currency: str | None
    reason: str


@dataclass(frozen=True)
class Security:
    """A product as the trackers name it."""

    product_id: ProductId | None
    isin: str | None
    name: str | None
    # The exchange-qualified ticker in Yahoo Finance's style (ASML.AS; a US share's bare symbol),
    # None where velmora knows no exchange suffix for the product.
    ticker: str | None
    # The product's currency as DEGIRO states it (GBX: pence), None when unknown.
    currency: str | None


@dataclass(frozen=True)
class Source:
    """One of DEGIRO's rows behind a booking: a transaction, or a cash movement with its own description."""

    kind: Literal["transaction", "movement"]
    id: int | None
    description: str

    @classmethod
    def of(cls, movement: CashMovement) -> Source:
        return cls("movement", movement["id"], movement["description"])


def sources_text(sources: Sequence[Source], broker: str = "DEGIRO") -> str:
    """The rows behind a booking as the files' notes tell them: ``DEGIRO transaction 1; DEGIRO movement 2: Fee``.

    A row without an id (Trading 212 numbers none of its cash rows) is told by its description alone.
    """
    parts = []
    for source in sources:
        if source.kind == "transaction":
            parts.append(f"{broker} transaction {source.id}")
        elif source.id is None:
            parts.append(f"{broker} movement: {source.description}")
        else:
            parts.append(f"{broker} movement {source.id}: {source.description}")
    return "; ".join(parts)


@dataclass
class Trade:
    date: str
    security: Security
    side: Literal["buy", "sell"]
    shares: Decimal
    price: Decimal
    # In the product's currency (``security.currency``), without sign.
    gross: Decimal
    # In the base currency, each at least zero: the trade's amount, DEGIRO's fees
    # (transaction and AutoFX), the taxes on the trade.
    gross_base: Decimal
    fees_base: Decimal
    taxes_base: Decimal
    base_currency: str
    # DEGIRO's rate: units of the product's currency per unit of the base currency; None without one.
    fx_rate: Decimal | None
    transaction_id: int | None
    sources: list[Source] = field(default_factory=list)
    # The corporate action whose cash this is (money paid out for shares, or put in for them); None for a trade.
    action: CorporateAction | None = None

    @property
    def foreign(self) -> bool:
        return self.security.currency is not None and self.security.currency != self.base_currency

    @property
    def value_base(self) -> Decimal:
        """What the trade cost or brought in the base currency, costs included."""
        costs = self.fees_base + self.taxes_base
        return self.gross_base + costs if self.side == "buy" else self.gross_base - costs


@dataclass
class Dividend:
    day: str
    security: Security
    currency: str
    gross: Decimal
    # Withheld, at least zero; a refund is a tax correction of its own.
    tax: Decimal
    # The shares held when it was paid; None when the history given does not tell.
    shares: Decimal | None
    sources: list[Source] = field(default_factory=list)

    @property
    def net(self) -> Decimal:
        return self.gross - self.tax


@dataclass
class TaxCorrection:
    """Withholding tax booked without a dividend: more withheld (negative), or a refund (positive)."""

    day: str
    security: Security
    currency: str
    amount: Decimal
    sources: list[Source] = field(default_factory=list)


CashKind = Literal["deposit", "removal", "fee", "fee refund", "interest", "interest charge"]


@dataclass
class CashBooking:
    date: str
    kind: CashKind
    currency: str
    # Without sign; the kind says which way.
    amount: Decimal
    # The product a fee is for (an ADR fee, a stray trade tax), when the row names one.
    security: Security | None
    source: Source


@dataclass
class Conversion:
    """An FX pair: ``source_amount`` of one currency's cash became ``target_amount`` of another's."""

    date: str
    source_currency: str
    source_amount: Decimal
    target_currency: str
    target_amount: Decimal
    sources: list[Source] = field(default_factory=list)


@dataclass
class Bookings:
    base_currency: str
    # Whose account it is: the name the files give its cash accounts, securities account and rows.
    broker_name: str = "DEGIRO"
    trades: list[Trade] = field(default_factory=list)
    deliveries: list[Delivery] = field(default_factory=list)
    dividends: list[Dividend] = field(default_factory=list)
    tax_corrections: list[TaxCorrection] = field(default_factory=list)
    cash: list[CashBooking] = field(default_factory=list)
    conversions: list[Conversion] = field(default_factory=list)
    left_out: list[LeftOut] = field(default_factory=list)
    # The corporate actions booked at DEGIRO's stated amounts, the cost of their shares not being known.
    cost_unknown: list[LeftOut] = field(default_factory=list)

    def currencies(self) -> list[str]:
        """Every currency whose cash the bookings move, the base currency first."""
        found = {self.base_currency}
        found.update(d.currency for d in self.dividends)
        found.update(t.currency for t in self.tax_corrections)
        found.update(c.currency for c in self.cash)
        for conversion in self.conversions:
            found.update((conversion.source_currency, conversion.target_currency))
        return [self.base_currency, *sorted(found - {self.base_currency})]


# --- the products


US_VENUES = frozenset(mic for mic, suffix in get_exchange_mic_to_suffix_dict().items() if suffix == "")


def yahoo_ticker(symbol: str | None, ticker_suffix: str | None, us_listed: bool) -> str | None:
    """The exchange-qualified ticker when velmora knows the exchange's suffix (a US listing takes none)."""
    if not ticker_suffix:
        return None
    if symbol and ticker_suffix != symbol:
        return ticker_suffix
    return ticker_suffix if us_listed else None


def security_of_transaction(row: Transaction) -> Security:
    return Security(
        product_id=row["product_id"], isin=row["isin"], name=row["name"],
        ticker=yahoo_ticker(row["symbol"], row["ticker_suffix"], row["venue"] in US_VENUES),
        currency=row["currency"],
    )


def product_key(value: Any) -> ProductId:
    """A product's id as the records key it: DEGIRO's number (also when given as digits), else the broker's text.

    Trading 212's instrument ids (``AAPL_US_EQ``) are text and stay so.
    """
    if isinstance(value, int) and not isinstance(value, bool):
        return value
    text = str(value)
    return int(text) if text.isascii() and text.isdigit() else text


def security_of_holding(record: Mapping[str, Any]) -> Security:
    """From a holdings record (``StockHolding``), whose exchange country tells a US listing."""
    return Security(
        product_id=product_key(record["internal_id"]), isin=record.get("isin"), name=record.get("company"),
        ticker=yahoo_ticker(record.get("ticker"), record.get("ticker_suffix"), record.get("exchange_country") == "US"),
        currency=record.get("currency"),
    )


def security_of_payment(payment: Mapping[str, Any]) -> Security:
    """From a dividend payment's product details, which carry no exchange: a bare symbol gives no ticker."""
    return Security(
        product_id=payment.get("product_id"), isin=payment.get("isin"), name=payment.get("name"),
        ticker=yahoo_ticker(payment.get("symbol"), payment.get("ticker_suffix"), False),
        currency=None,
    )


# --- building


def moment_of(record: Mapping[str, Any]) -> str:
    """When a record happened: its ``time`` (DEGIRO's moment, with the offset), else its day."""
    return str(record.get("time") or record["date"])


def in_time_order(records: Iterable[Any]) -> list[Any]:
    """Oldest first; records of one moment in the order of DEGIRO's ids, which it gives out in turn."""
    return sorted(records, key=lambda record: (moment(moment_of(record)), whole_id(record.get("id")) or 0))


def bookings(
    transactions: Sequence[Transaction],
    movements: Sequence[CashMovement],
    base_currency: str,
    products: Mapping[ProductId, Security] | None = None,
    positions: Mapping[ProductId, float] | None = None,
    position_transactions: Sequence[Transaction] | None = None,
    earlier: Sequence[Transaction] = (),
    broker_name: str = "DEGIRO",
) -> Bookings:
    """What the records book.

    ``products`` names the products (those of dividend rows among them); a
    product it lacks is named by its transactions. ``positions`` are the shares held today per product; with them the
    shares held at each dividend are counted back from today over
    ``position_transactions`` (default: ``transactions``), which must then run to
    today. Without them they are counted from none over ``transactions``.
    ``earlier``: transactions before the period, not booked, from which the cost
    of the shares a corporate action of the period moves is worked out.
    ``broker_name``: whose rows they are, as the files and the reasons name it.
    """
    known: dict[ProductId, Security] = dict(products or {})
    for row in (*transactions, *earlier):
        known.setdefault(row["product_id"], security_of_transaction(row))
    result = Bookings(base_currency=base_currency, broker_name=broker_name)
    ordered = in_time_order(movements)
    trades = []
    legs = []
    for row in in_time_order(transactions):
        if row["corporate_action"] is not None:
            legs.append(row)
        elif identified(known[row["product_id"]]):
            trades.append(row)
        else:
            result.left_out.append(transaction_left_out(row, f"{broker_name} gave no details of product "
                                                             f"{row['product_id']}"))
    linked = linked_rows(trades, ordered, base_currency)
    result.trades = [trade(row, known[row["product_id"]], linked.get(index, []), base_currency)
                     for index, row in enumerate(trades)]
    allocate_autofx(result, [*zip(result.trades, trades)], legs, known)
    cash_legs = action_cash_legs(legs, ordered)
    period = {id(row) for row in legs}
    actions = book_actions(
        in_time_order([*earlier, *transactions]), lambda row: id(row) in period, known,
        lambda row: [Source("transaction", row["id"], f"{row['corporate_action']}: {row['side']}"),
                     *(Source.of(movement) for movement in cash_legs.get(id(row), []))],
    )
    add_actions(result, actions, base_currency, known)
    trade_moments = {moment_of(row) for row in transactions}
    taken = {id(movement) for rows in (*linked.values(), *cash_legs.values()) for movement in rows}
    add_dividends(result, ordered, known, ShareCount(positions, position_transactions or transactions))
    add_conversions(result, ordered, trade_moments)
    for movement in ordered:
        if id(movement) not in taken:
            add_cash(result, movement, known)
    return result


def identified(security: Security | None) -> TypeGuard[Security]:
    """Whether a tracker can tell the product: by its ISIN or its exchange-qualified ticker."""
    return security is not None and bool(security.isin or security.ticker)


def action_cash_legs(legs: Sequence[Transaction], movements: Sequence[CashMovement]) -> dict[int, list[CashMovement]]:
    """The cash rows of each corporate action's leg (by the leg's ``id()``): its product's at its moment.

    A split's two legs share both, so a row goes to the leg its sign tells: money in for shares taken out.
    """
    by_moment: dict[tuple[ProductId, str], list[Transaction]] = {}
    for row in legs:
        by_moment.setdefault((row["product_id"], moment_of(row)), []).append(row)
    found: dict[int, list[CashMovement]] = {}
    for movement in movements:
        change = movement["change"]
        if movement["type"] != "trade" or change is None or movement["product_id"] is None:
            continue
        owners = by_moment.get((movement["product_id"], moment_of(movement)), [])
        side = "sell" if change > 0 else "buy" if change < 0 else None
        owner = next((row for row in owners if row["side"] == side), owners[0] if owners else None)
        if owner is not None:
            found.setdefault(id(owner), []).append(movement)
    return found


def add_actions(result: Bookings, actions: Actions, base: str, products: Mapping[ProductId, Security]) -> None:
    """The deliveries, and the cash parts as trades; those of a product no tracker can tell are left out."""
    for part in actions.cash_parts:
        security = products.get(part.row["product_id"])
        if not identified(security):
            result.left_out.append(transaction_left_out(part.row, f"{result.broker_name} gave no details of product "
                                                                   f"{part.row['product_id']}"))
            continue
        result.trades.append(cash_part_trade(part, security, base))
    for booked in actions.deliveries:
        if identified(booked.security):
            result.deliveries.append(booked)
        else:
            result.left_out.append({
                "date": day_of(booked.date), "description": f"{booked.action}: {booked.direction} {booked.shares} "
                f"of product {booked.security.product_id}", "id": booked.transaction_id, "change": None,
                "currency": None,
                "reason": f"{result.broker_name} gave no details of product {booked.security.product_id}",
            })
    result.trades.sort(key=lambda booked: moment(booked.date))
    result.cost_unknown.extend(actions.cost_unknown)


def cash_part_trade(part: CashPart, security: Security, base: str) -> Trade:
    row = part.row
    return Trade(
        date=moment_of(row), security=security, side=row["side"], shares=part.shares, price=exact(row["price"]),
        gross=part.gross, gross_base=part.gross_base, fees_base=ZERO, taxes_base=ZERO, base_currency=base,
        fx_rate=exact(row["fx_rate"]) if row["fx_rate"] else None, transaction_id=row["id"],
        sources=[Source("transaction", row["id"], f"{row['corporate_action']}: {row['side']}")],
        action=row["corporate_action"],
    )


def linked_rows(
    trades: Sequence[Transaction], movements: Sequence[CashMovement], base: str
) -> dict[int, list[CashMovement]]:
    """The cash rows of each trade, by the trade's index: its cash legs, and its fee rows.

    A cash leg ("trade" row) belongs to the trade of its product at its moment. A
    fee row (a charge: negative, in the base currency) belongs to the trade of its
    product on its day nearest in time: DEGIRO books the transaction fee and the
    taxes on a trade at the trade's moment.
    """
    by_product_day: dict[tuple[ProductId, str], list[int]] = {}
    for index, row in enumerate(trades):
        by_product_day.setdefault((row["product_id"], day_of(row["date"])), []).append(index)
    found: dict[int, list[CashMovement]] = {}
    for movement in movements:
        change = movement["change"]
        if movement["product_id"] is None or change is None:
            continue
        candidates = by_product_day.get((movement["product_id"], day_of(movement["date"])))
        if not candidates:
            continue
        if movement["type"] == "trade":
            owners = [index for index in candidates if moment_of(trades[index]) == moment_of(movement)]
            if owners:
                found.setdefault(owners[0], []).append(movement)
            continue
        if movement["type"] != "fee" or change >= 0 or movement["currency"] != base:
            continue
        when = moment(moment_of(movement))
        nearest = min(candidates, key=lambda index: abs((moment(moment_of(trades[index])) - when).total_seconds()))
        found.setdefault(nearest, []).append(movement)
    return found


def trade(row: Transaction, security: Security, rows: Sequence[CashMovement], base: str) -> Trade:
    # The trade taxes are told by DEGIRO's descriptions of its fee rows; read only where there is a trade to book.
    from velmora.degiro_records.classify import is_trade_tax

    charges = [m for m in rows if m["type"] == "fee" and not is_trade_tax(m["description"])]
    taxes = [m for m in rows if m["type"] == "fee" and is_trade_tax(m["description"])]
    if charges:
        fee = -total(exact(movement["change"] or 0.0) for movement in charges)
    else:
        fee = -exact(row["fee_base"])
    quantity = exact(row["quantity"])
    price = exact(row["price"])
    gross = abs(exact(row["value"])) if row["value"] else quantity * price
    rate = exact(row["fx_rate"]) if row["fx_rate"] else None
    sources = [Source("transaction", row["id"], row["side"]), *(Source.of(movement) for movement in rows)]
    return Trade(
        date=moment_of(row), security=security, side=row["side"], shares=quantity, price=price, gross=gross,
        gross_base=to_cents(abs(exact(row["value_base"]))), fees_base=max(to_cents(fee), ZERO),
        taxes_base=to_cents(-total(exact(movement["change"] or 0.0) for movement in taxes)),
        base_currency=base, fx_rate=rate, transaction_id=row["id"], sources=sources,
    )


def transaction_left_out(row: Transaction, reason: str) -> LeftOut:
    return {"date": row["date"], "description": f"{row['side']} {row['quantity']:g} of product {row['product_id']}",
            "id": row["id"], "change": row["total_base"], "currency": row["base_currency"], "reason": reason}


def allocate_autofx(
    result: Bookings, trades: Sequence[tuple[Trade, Transaction]], legs: Sequence[Transaction],
    products: Mapping[ProductId, Security],
) -> None:
    """Each transaction's AutoFX fee to the cent, so that each year's add up as velmora sums them: once, rounded.

    The fees are rounded as a running total per year, in time order: each
    transaction gets the cents its fee adds to the rounded total, within a cent
    of its own rounding. A trade takes its own as a fee; a corporate action's
    leg, booked without cash of its own, as a fee booking in the base currency.
    """
    running: dict[str, Decimal] = {}
    owners: list[tuple[Transaction, Trade | None]] = [*((row, booked) for booked, row in trades),
                                                       *((row, None) for row in legs)]
    for row, booked in sorted(owners, key=lambda pair: (moment(moment_of(pair[0])), whole_id(pair[0]["id"]) or 0)):
        year = day_of(row["date"])[:4]
        before = running.get(year, ZERO)
        after = before + abs(exact(row["autofx_fee_base"]))
        running[year] = after
        cents = to_cents(after) - to_cents(before)
        if booked is not None:
            booked.fees_base += cents
        elif cents > 0:
            security = products.get(row["product_id"])
            result.cash.append(CashBooking(
                date=moment_of(row), kind="fee", currency=result.base_currency, amount=cents,
                security=security if identified(security) else None,
                source=Source("transaction", row["id"], f"AutoFX fee of {row['corporate_action']}: {row['side']}"),
            ))


class ShareCount:
    """The shares of a product held at the start of a day."""

    def __init__(self, positions: Mapping[ProductId, float] | None, transactions: Sequence[Transaction]) -> None:
        self.positions = positions
        self.transactions = transactions

    def held(self, product_id: ProductId, day: str) -> Decimal | None:
        rows = [row for row in self.transactions if row["product_id"] == product_id]
        signed = [(day_of(row["date"]), exact(row["quantity"]) * (1 if row["side"] == "buy" else -1)) for row in rows]
        if self.positions is not None:
            now = exact(self.positions.get(product_id, 0.0))
            count = now - total(quantity for when, quantity in signed if when >= day)
        else:
            count = total(quantity for when, quantity in signed if when < day)
        return count if count > SHARE_SLACK else None


def leaving_out(movement: CashMovement, reason: str) -> LeftOut:
    return {"date": movement["date"], "description": movement["description"], "id": movement["id"],
            "change": movement["change"], "currency": movement["currency"], "reason": reason}


def add_dividends(
    result: Bookings, movements: Sequence[CashMovement], products: Mapping[ProductId, Security], shares: ShareCount
) -> None:
    """The dividend and tax rows, grouped by product, currency and value day as the history groups them."""
    groups: dict[tuple[ProductId | None, str, str], list[CashMovement]] = {}
    for movement in movements:
        if movement["type"] in ("dividend", "dividend tax") and movement["change"] is not None:
            day = day_of(movement["value_date"] or movement["date"])
            groups.setdefault((movement["product_id"], str(movement["currency"] or ""), day), []).append(movement)
    for (product_id, currency, day), rows in groups.items():
        security = products.get(product_id) if product_id is not None else None
        if not identified(security):
            for movement in rows:
                result.left_out.append(leaving_out(movement, f"no ISIN is known for product {product_id}"))
            continue
        if not currency:
            for movement in rows:
                result.left_out.append(leaving_out(movement, f"{result.broker_name} named no currency"))
            continue
        gross = to_cents(total(exact(row["change"] or 0.0) for row in rows if row["type"] == "dividend"))
        tax = to_cents(-total(exact(row["change"] or 0.0) for row in rows if row["type"] == "dividend tax"))
        sources = [Source.of(row) for row in rows]
        if gross < 0:
            for movement in rows:
                result.left_out.append(leaving_out(movement, "a dividend taken back: no tracker books a negative one"))
            continue
        if gross > 0:
            result.dividends.append(Dividend(
                day=day, security=security, currency=currency, gross=gross, tax=max(tax, ZERO),
                shares=shares.held(product_id, day) if product_id is not None else None,
                sources=[source for source, row in zip(sources, rows) if row["type"] == "dividend" or tax >= 0],
            ))
        if tax < 0 or (gross == 0 and tax != 0):
            tax_rows = [source for source, row in zip(sources, rows) if row["type"] == "dividend tax"]
            result.tax_corrections.append(TaxCorrection(day=day, security=security, currency=currency, amount=-tax,
                                                        sources=tax_rows))
    result.dividends.sort(key=lambda dividend: dividend.day)
    result.tax_corrections.sort(key=lambda correction: correction.day)


def add_conversions(result: Bookings, movements: Sequence[CashMovement], trade_moments: set[str]) -> None:
    """DEGIRO's FX pairs, each a debit and a credit of two currencies at one moment, that no trade owns."""
    by_moment: dict[str, list[CashMovement]] = {}
    for movement in movements:
        if movement["type"] == "fx" and movement["change"]:
            by_moment.setdefault(moment_of(movement), []).append(movement)
    for when, legs in by_moment.items():
        if when in trade_moments or any(leg["order_id"] for leg in legs):
            continue  # the conversion of a trade's amount, which the trade books in the base currency
        debits = [leg for leg in legs if (leg["change"] or 0.0) < 0]
        credits = [leg for leg in legs if (leg["change"] or 0.0) > 0]
        if len(debits) == 1 and len(credits) == 1 and debits[0]["currency"] and credits[0]["currency"] \
                and debits[0]["currency"] != credits[0]["currency"]:
            result.conversions.append(Conversion(
                date=when, source_currency=str(debits[0]["currency"]), source_amount=-exact(debits[0]["change"] or 0.0),
                target_currency=str(credits[0]["currency"]), target_amount=exact(credits[0]["change"] or 0.0),
                sources=[Source.of(debits[0]), Source.of(credits[0])],
            ))
        else:
            for leg in legs:
                result.left_out.append(leaving_out(leg, "an exchange leg without its pair"))


CASH_KINDS: dict[str, tuple[CashKind, CashKind]] = {
    # The row's kind: what a positive amount is, what a negative one is.
    "deposit": ("deposit", "removal"),
    "withdrawal": ("deposit", "removal"),
    "interest": ("interest", "interest charge"),
    "fee": ("fee refund", "fee"),
}


def add_cash(result: Bookings, movement: CashMovement, products: Mapping[ProductId, Security]) -> None:
    change = movement["change"]
    if change is None or change == 0.0 or movement["type"] in ("dividend", "dividend tax", "fx", "trade"):
        # No money moved; or booked with its dividend, its pair, or its transaction.
        return
    kinds = CASH_KINDS.get(movement["type"])
    if kinds is None:
        result.left_out.append(leaving_out(movement, "not classified"))
        return
    if not movement["currency"]:
        result.left_out.append(leaving_out(movement, f"{result.broker_name} named no currency"))
        return
    security = products.get(movement["product_id"]) if movement["product_id"] is not None else None
    result.cash.append(CashBooking(
        date=moment_of(movement), kind=kinds[0] if change > 0 else kinds[1], currency=str(movement["currency"]),
        amount=abs(exact(change)), security=security if identified(security) else None,
        source=Source.of(movement),
    ))


def in_period(rows: Iterable[Transaction], start: datetime.date, end: datetime.date) -> list[Transaction]:
    """The transactions whose day lies in the period, both ends included."""
    first, last = start.isoformat(), end.isoformat()
    return [row for row in rows if first <= day_of(row["date"]) <= last]
