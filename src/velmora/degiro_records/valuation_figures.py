"""A valuation worked out from what DEGIRO sent; no request is made here.

The inputs are the portfolio rows and the "totalPortfolio" figures as
``message_to_dict`` gives them (every number a float), the holdings records of
the active positions, and DEGIRO's product details. How each figure derives
from DEGIRO's fields is told in the README, "What the portfolio is worth".

A figure taken from one DEGIRO field is kept as DEGIRO gives it; a figure
worked out here (a sum, a difference) is worked out in decimal and rounded to
the cent once, from unrounded parts (see ``amounts``).
"""

from __future__ import annotations

import logging
import math
from collections.abc import Mapping, Sequence
from decimal import Decimal
from typing import Any

from velmora.records import StockHolding
from velmora.valuation.amounts import account_sums, agreement_tolerance, cents, cents_text, difference, exact, total
from velmora.valuation.records import CashBalance, StatedFigure, Valuation, ValuedHolding

# A child of the "velmora" logger, so that the command can tell these warnings apart from the sign-in's.
logger = logging.getLogger("velmora.valuation")

FLATEX_PREFIX = "FLATEX_"  # DEGIRO's cash rows held at its bank partner: "FLATEX_EUR" is euros

# The account figures DEGIRO states in its "totalPortfolio" section, by the name it gives each.
STATED_FIGURES: tuple[tuple[StatedFigure, str], ...] = (
    ("positions_value", "reportPortfValue"),
    ("cash_value", "reportCashBal"),
    ("total_value", "reportNetliq"),
)

# For the whole time the position was held, then since the last close: the field of the position's
# cash flow in the base currency, and the fields of what of it is realised, added together. DEGIRO's
# cash flow is what the shares still held cost, negative (from the last close: what they were worth
# then), plus what was realised already by sales, fees and exchange results. So value + cash flow is
# the whole result, and the realised part comes off it to leave what is not realised yet.
PROFIT_AND_LOSS = (
    ("", "plBase", ("realizedProductPl", "realizedFxPl")),
    ("_today", "todayPlBase", ("todayRealizedProductPl", "todayRealizedFxPl")),
)


def is_active_position(row: Mapping[str, Any]) -> bool:
    """The holdings' own rule: a product row with a value, under a numeric product id."""
    if row["value"] == 0.0:
        return False
    try:
        int(row["id"])
    except ValueError:
        return False
    return True


def is_cash(row: Mapping[str, Any]) -> bool:
    return row.get("positionType") == "CASH"


def valuation(
    rows: Sequence[Mapping[str, Any]],
    holdings: Sequence[StockHolding],
    products: Mapping[str, Mapping[str, Any]],
    total_portfolio: Mapping[str, Any] | None,
) -> Valuation:
    """The valuation; ``holdings`` are the records of the active rows of ``rows``, in their order."""
    active = [row for row in rows if is_active_position(row)]
    if len(active) != len(holdings):
        raise ValueError(f"{len(holdings)} holdings records for {len(active)} active positions")
    base = base_currency(rows, total_portfolio)
    valued = [valued_holding(holding, row, products, base) for holding, row in zip(holdings, active, strict=True)]
    positions = [position for position, _ in valued]
    cash_rows = [row for row in rows if is_cash(row)]
    cash, cash_sum = cash_balances(cash_rows, base)
    # Each account figure is added up from the unrounded figures of the rows and rounded once.
    positions_sum = total(unrounded["value"] for _, unrounded in valued)
    exact_sums, sums = account_sums(positions_sum, cash_sum)
    rows_summed: dict[StatedFigure, int] = {
        "positions_value": len(positions),
        "cash_value": len(cash_rows),
        "total_value": len(positions) + len(cash_rows),
    }
    figures: dict[StatedFigure, float] = {figure: sums[figure] for figure, _ in STATED_FIGURES}
    stated_by_degiro: list[StatedFigure] = []
    for figure, name in STATED_FIGURES:
        stated = None if total_portfolio is None else total_portfolio.get(name)
        if stated is None:
            continue
        stated = number(stated, f"DEGIRO's {name}")
        figures[figure] = stated
        stated_by_degiro.append(figure)
        if abs(difference(exact(stated), exact_sums[figure])) > agreement_tolerance(rows_summed[figure]):
            # DEGIRO's figure is what its own screens show, so it is kept; the sum stays in "sums".
            logger.warning(
                "DEGIRO states %s %s %s, but its rows sum to %s %s; keeping DEGIRO's figure",
                name, cents_text(stated, grouped=False), base, cents_text(sums[figure], grouped=False), base,
            )

    def account(key: str) -> float:
        return cents(total(unrounded[key] for _, unrounded in valued))

    return {
        "base_currency": base,
        "positions": positions,
        "cash": cash,
        "positions_value": figures["positions_value"],
        "cash_value": figures["cash_value"],
        "total_value": figures["total_value"],
        "unrealised_pl": account("unrealised_pl"),
        "realised_pl": account("realised_pl"),
        "total_pl": account("total_pl"),
        "unrealised_pl_today": account("unrealised_pl_today"),
        "realised_pl_today": account("realised_pl_today"),
        "total_pl_today": account("total_pl_today"),
        "sums": sums,
        "stated_by_degiro": stated_by_degiro,
    }


def base_currency(rows: Sequence[Mapping[str, Any]], total_portfolio: Mapping[str, Any] | None) -> str:
    """The account's base currency, as DEGIRO names it.

    A product row's "plBase" and "todayPlBase" hold one amount, keyed by the base
    currency; closed positions keep theirs, so an account that ever held a
    product names it there. (A cash row's "plBase" is keyed by its own currency
    instead.) Without product rows, the key of "freeSpaceNew" in the
    "totalPortfolio" section names it.
    """
    named: set[str] = {
        str(currency)
        for row in rows
        if not is_cash(row)
        for field in ("plBase", "todayPlBase")
        if isinstance(row.get(field), Mapping)
        for currency in row[field]
    }
    if not named and total_portfolio is not None and isinstance(total_portfolio.get("freeSpaceNew"), Mapping):
        named = {str(currency) for currency in total_portfolio["freeSpaceNew"]}
    if len(named) != 1:
        raise ValueError(
            "DEGIRO's portfolio names no base currency" if not named
            else f"DEGIRO's portfolio names more than one base currency: {', '.join(sorted(named))}"
        )
    return named.pop()


def valued_holding(
    holding: StockHolding, row: Mapping[str, Any], products: Mapping[str, Mapping[str, Any]], base: str
) -> tuple[ValuedHolding, dict[str, Decimal]]:
    """The position's record, and its figures unrounded, for the account's sums."""
    where = f"position {row['id']}"
    value = number(row.get("value"), f"the value of {where}")
    figures = {"value": exact(value)}
    for suffix, cash_flow, realised_fields in PROFIT_AND_LOSS:
        whole = total((figures["value"], exact(in_base(row, cash_flow, base, where))))
        realised = total(exact(optional_number(row, field, where)) for field in realised_fields)
        figures["total_pl" + suffix] = whole
        figures["realised_pl" + suffix] = realised
        figures["unrealised_pl" + suffix] = difference(whole, realised)
    product_type = products.get(str(row["id"]), {}).get("productType")
    position: ValuedHolding = {
        **holding,
        "price": number(row.get("price"), f"the price of {where}"),
        "break_even_price": number(row.get("breakEvenPrice"), f"the break-even price of {where}"),
        "value": value,
        "unrealised_pl": cents(figures["unrealised_pl"]),
        "realised_pl": cents(figures["realised_pl"]),
        "total_pl": cents(figures["total_pl"]),
        "unrealised_pl_today": cents(figures["unrealised_pl_today"]),
        "realised_pl_today": cents(figures["realised_pl_today"]),
        "total_pl_today": cents(figures["total_pl_today"]),
        "base_currency": base,
        "product_type": product_type if isinstance(product_type, str) else None,
    }
    return position, figures


def cash_balances(cash_rows: Sequence[Mapping[str, Any]], base: str) -> tuple[list[CashBalance], Decimal]:
    """One balance per currency, DEGIRO's own and its bank partner's rows together, in DEGIRO's order.

    Also the value of all the rows, unrounded.
    """
    summed: dict[str, tuple[list[Decimal], list[Decimal], list[str]]] = {}
    for row in cash_rows:
        row_id = str(row["id"])
        amounts, values, names = summed.setdefault(row_id.removeprefix(FLATEX_PREFIX), ([], [], []))
        amounts.append(exact(number(row.get("size"), f"the amount of cash row {row_id}")))
        values.append(exact(number(row.get("value"), f"the value of cash row {row_id}")))
        names.append(row_id)
    balances: list[CashBalance] = [
        {"currency": currency, "amount": cents(total(amounts)), "value": cents(total(values)), "base_currency": base,
         "rows": names}
        for currency, (amounts, values, names) in summed.items()
    ]
    return balances, total(value for _, values, _ in summed.values() for value in values)


def in_base(row: Mapping[str, Any], field: str, base: str, where: str) -> float:
    amounts = row.get(field)
    if not isinstance(amounts, Mapping) or base not in amounts:
        raise ValueError(f"DEGIRO gave no {field} in {base} for {where}: {amounts!r}")
    return number(amounts[base], f"{field} of {where}")


def optional_number(row: Mapping[str, Any], field: str, where: str) -> float:
    """A figure DEGIRO may leave out (or send without a value): then 0."""
    value = row.get(field)
    return 0.0 if value is None else number(value, f"{field} of {where}")


def number(value: Any, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise ValueError(f"DEGIRO gave no number for {what}: {value!r}")
    return float(value) + 0.0  # a negative zero becomes 0.0; every other number stays as it is
