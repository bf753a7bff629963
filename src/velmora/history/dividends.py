"""Dividend payments from the cash movements, their sums per product and per year; no request is made here.

A payment is the dividend rows and the withholding-tax rows of one product, in
one currency, with one value date. A tax row that comes alone (a correction
months later) is a payment of its own, with no gross amount.

A payment in a foreign currency is converted by DEGIRO later, together with the
other net dividends of that currency and day: an FX pair (a debit in the foreign
currency and a credit in the base currency at the same moment) whose debit is the
day's net sum. Its base-currency amounts are at the rate of the first such pair
from the payment's day on, within ``CONVERSION_DAYS``. A payment not converted
(a tax correction that stays a debt in its currency, say) has none.
"""

from __future__ import annotations

import datetime
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

from velmora.history.amounts import cents, day_of, summed
from velmora.history.records import CashMovement, DividendPayment, DividendTotals, ProductId
from velmora.records import StockHolding

CONVERSION_DAYS = 10


def conversions(movements: Sequence[CashMovement], base: str) -> list[tuple[str, str, float, float]]:
    """DEGIRO's FX pairs into the base currency: (day, foreign currency, foreign amount, base amount)."""
    by_moment: dict[str, list[CashMovement]] = {}
    for movement in movements:
        if movement["type"] == "fx" and movement["change"] is not None:
            by_moment.setdefault(movement["time"], []).append(movement)
    pairs = []
    for when, legs in by_moment.items():
        credits = [leg for leg in legs if leg["currency"] == base and (leg["change"] or 0.0) > 0]
        debits = [leg for leg in legs if leg["currency"] != base and (leg["change"] or 0.0) < 0]
        if len(credits) == 1 and len(debits) == 1:
            pairs.append((day_of(when), str(debits[0]["currency"]), -(debits[0]["change"] or 0.0),
                          credits[0]["change"] or 0.0))
    return sorted(pairs)


def rates(
    nets: Mapping[tuple[str, str], float], pairs: Sequence[tuple[str, str, float, float]]
) -> dict[tuple[str, str], float]:
    """Base-currency units per foreign unit for each (currency, day) whose net sum DEGIRO converted."""
    used: set[int] = set()
    found = {}
    for (currency, day), net in sorted(nets.items(), key=lambda item: item[0][1]):
        if not day or net <= 0.0:
            continue
        first = datetime.date.fromisoformat(day)
        for index, (pair_day, pair_currency, foreign, base_amount) in enumerate(pairs):
            if index in used or pair_currency != currency or pair_day < day:
                continue
            if (datetime.date.fromisoformat(pair_day) - first).days > CONVERSION_DAYS:
                break
            if abs(foreign - net) <= 0.005:
                used.add(index)
                found[(currency, day)] = base_amount / foreign
                break
    return found


def payments(
    movements: Sequence[CashMovement], products: Mapping[int, Mapping[str, Any]], base: str,
    records: Mapping[int, StockHolding] | None = None,
) -> list[DividendPayment]:
    """One payment per product, currency and value date, in date order.

    ``products`` are DEGIRO's product details; ``records`` the products' holdings
    records, for the exchange-qualified ticker (None where they are not at hand).
    """
    groups: dict[tuple[ProductId | None, str, str], list[CashMovement]] = {}
    for movement in movements:
        if movement["type"] in ("dividend", "dividend tax") and movement["change"] is not None:
            day = day_of(movement["value_date"] or movement["date"])
            groups.setdefault((movement["product_id"], str(movement["currency"] or ""), day), []).append(movement)
    nets: dict[tuple[str, str], float] = {}
    for (_, currency, day), rows in groups.items():
        nets[(currency, day)] = summed([nets.get((currency, day), 0.0), *(row["change"] or 0.0 for row in rows)])
    converted = rates(nets, conversions(movements, base))
    found: list[DividendPayment] = []
    for (product_id, currency, day), rows in groups.items():
        gross = summed(row["change"] or 0.0 for row in rows if row["type"] == "dividend")
        tax = summed(-(row["change"] or 0.0) for row in rows if row["type"] == "dividend tax")
        rate = 1.0 if currency == base else converted.get((currency, day))
        # DEGIRO's movements name their product by its number.
        details = products.get(product_id) if isinstance(product_id, int) else None
        record = (records or {}).get(product_id) if isinstance(product_id, int) else None
        gross_base = None if rate is None else cents(gross * rate)
        tax_base = None if rate is None else cents(tax * rate)
        found.append({
            "date": day,
            "product_id": product_id,
            "isin": text(details, "isin"),
            "symbol": text(details, "symbol"),
            "ticker_suffix": record["ticker_suffix"] if record else None,
            "name": text(details, "name"),
            "currency": currency,
            "gross": gross,
            "withholding_tax": tax,
            "net": summed([gross, -tax]),
            "base_currency": base,
            "gross_base": gross_base,
            "withholding_tax_base": tax_base,
            "net_base": None if gross_base is None or tax_base is None else summed([gross_base, -tax_base]),
            # As DEGIRO states rates: units of the payment's currency per unit of the base currency.
            "fx_rate": None if rate is None or currency == base else round(1.0 / rate, 6),
            "dividend_type": None,
        })
    return sorted(found, key=lambda payment: payment["date"])


def text(details: Mapping[str, Any] | None, key: str) -> str | None:
    value = details.get(key) if details else None
    return value if isinstance(value, str) else None


def totals(payments_: Iterable[DividendPayment], key_of: Any, base: str) -> list[DividendTotals]:
    """Sums of the payments with base-currency amounts, grouped by ``key_of(payment)``, in first-seen order.

    A payment without base-currency amounts is left out of the sums and counted in ``payments_unknown``;
    one with a net amount alone makes the gross and tax sums None.
    """
    sums: dict[str, DividendTotals] = {}
    for payment in payments_:
        key = key_of(payment)
        entry = sums.setdefault(key, {"key": key, "payments": 0, "payments_unknown": 0, "gross_base": 0.0,
                                      "withholding_tax_base": 0.0, "net_base": 0.0, "base_currency": base})
        if payment["net_base"] is None:
            entry["payments_unknown"] += 1
            continue
        entry["payments"] += 1
        entry["gross_base"] = known_sum(entry["gross_base"], payment["gross_base"])
        entry["withholding_tax_base"] = known_sum(entry["withholding_tax_base"], payment["withholding_tax_base"])
        entry["net_base"] = summed([entry["net_base"], payment["net_base"]])
    return list(sums.values())


def known_sum(so_far: float | None, amount: float | None) -> float | None:
    """The sum, or None once an amount is not known: a sum that leaves one out would pass for the whole."""
    return None if so_far is None or amount is None else summed([so_far, amount])


def product_key(payment: DividendPayment) -> str:
    return payment["name"] or payment["isin"] or f"product {payment['product_id']}"


def year_key(payment: DividendPayment) -> str:
    return payment["date"][:4]
