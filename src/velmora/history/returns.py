"""Returns over a period: realised profit or loss per product, dividends and fees per year, and XIRR.

No request is made here. The realised result follows DEGIRO's average-cost basis:
a buy adds its amount in the base currency to the product's cost, a sale takes
away the average cost of what it sold and realises the difference, and every fee
is realised at once (DEGIRO books a product's fees in its realised result, and
its break-even price is the average price without them). Working in the base
currency puts the exchange-rate result in as well, as DEGIRO's realised figure
(product and FX together) does.
"""

from __future__ import annotations

import datetime
from collections.abc import Sequence

from velmora.history.amounts import cents, day_of, summed
from velmora.history.records import CashMovement, DividendPayment, ProductResult, Transaction, YearFigures
from velmora.history.money_weighted import xirr

QUANTITY_SLACK = 1e-9  # fractions of a fund unit that sums of floats may leave behind


def realised(transactions: Sequence[Transaction], base: str) -> list[ProductResult]:
    """One result per product traded in the period, in the order of its first transaction."""
    state: dict[int, dict[str, float]] = {}
    results: dict[int, ProductResult] = {}
    unknown_cost: set[int] = set()
    for row in transactions:
        product_id = row["product_id"]
        held = state.setdefault(product_id, {"quantity": 0.0, "cost": 0.0, "trading": 0.0, "fees": 0.0})
        result = results.setdefault(product_id, {
            "product_id": product_id, "name": row["name"], "ticker_suffix": row["ticker_suffix"],
            "bought": 0.0, "sold": 0.0, "trading_pl": 0.0, "fees": 0.0, "realised_pl": None, "base_currency": base,
        })
        held["fees"] += row["fee_base"] + row["autofx_fee_base"]
        if row["side"] == "buy":
            held["quantity"] += row["quantity"]
            held["cost"] += -row["value_base"]
            result["bought"] += row["quantity"]
            continue
        result["sold"] += row["quantity"]
        if row["quantity"] > held["quantity"] + QUANTITY_SLACK:
            # Sold what was bought before the period: its cost is not known.
            unknown_cost.add(product_id)
            held["quantity"] = held["cost"] = 0.0
            continue
        average = held["cost"] / held["quantity"]
        held["trading"] += row["value_base"] - average * row["quantity"]
        held["cost"] -= average * row["quantity"]
        held["quantity"] -= row["quantity"]
    for product_id, result in results.items():
        held = state[product_id]
        result["bought"] += 0.0
        result["trading_pl"] = cents(held["trading"])
        result["fees"] = cents(held["fees"])
        result["realised_pl"] = None if product_id in unknown_cost else cents(held["trading"] + held["fees"])
    return list(results.values())


def years(
    payments: Sequence[DividendPayment], movements: Sequence[CashMovement], transactions: Sequence[Transaction],
    base: str,
) -> list[YearFigures]:
    """Per year: the net dividends in the base currency, and the fees.

    The fees are DEGIRO's fee rows of the cash movements in the base currency
    (per transaction, per exchange and year, pass-through) and the AutoFX fees of
    the transactions, which DEGIRO takes inside its conversions.
    """
    sums: dict[int, dict[str, list[float]]] = {}

    def year(day: str) -> dict[str, list[float]]:
        return sums.setdefault(int(day[:4]), {"dividends": [], "fees": []})

    for payment in payments:
        if payment["net_base"] is not None:
            year(payment["date"])["dividends"].append(payment["net_base"])
    for movement in movements:
        if movement["type"] == "fee" and movement["currency"] == base and movement["change"] is not None:
            year(day_of(movement["date"]))["fees"].append(movement["change"])
    for row in transactions:
        year(day_of(row["date"]))["fees"].append(row["autofx_fee_base"])
    return [
        {"year": number, "dividends": summed(sums[number]["dividends"]), "fees": summed(sums[number]["fees"]),
         "base_currency": base}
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
