"""A valuation worked out from what DEGIRO sent; no request is made here.

The inputs are the portfolio rows and the "totalPortfolio" figures as
``message_to_dict`` gives them (every number a float), the holdings records of
the active positions, and DEGIRO's product details. How each figure derives
from DEGIRO's fields is told in the README, "What the portfolio is worth".
"""

from __future__ import annotations

import logging
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

from velmora.records import StockHolding
from velmora.valuation.records import AccountSums, CashBalance, StatedFigure, Valuation, ValuedHolding

logger = logging.getLogger("velmora")

FLATEX_PREFIX = "FLATEX_"  # DEGIRO's cash rows held at its bank partner: "FLATEX_EUR" is euros

# The account figures DEGIRO states in its "totalPortfolio" section, by the name it gives each.
STATED_FIGURES: tuple[tuple[StatedFigure, str], ...] = (
    ("positions_value", "reportPortfValue"),
    ("cash_value", "reportCashBal"),
    ("total_value", "reportNetliq"),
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


def agreement_tolerance(rows_summed: int) -> float:
    """How far a sum of rows may be from DEGIRO's own figure and still agree with it.

    DEGIRO states its figures to the cent, and a row's value may be rounded to
    the cent as well, so each row summed may shift the sum by half a cent.
    """
    return max(0.01, 0.005 * rows_summed)


def value_account(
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
    positions = [valued_holding(holding, row, products, base) for holding, row in zip(holdings, active, strict=True)]
    cash_rows = [row for row in rows if is_cash(row)]
    cash = cash_balances(cash_rows, base)
    positions_value = sum_of(position["value"] for position in positions)
    cash_value = sum_of(balance["value"] for balance in cash)
    sums: AccountSums = {
        "positions_value": positions_value,
        "cash_value": cash_value,
        "total_value": positions_value + cash_value,
    }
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
        if abs(stated - sums[figure]) > agreement_tolerance(rows_summed[figure]):
            # DEGIRO's figure is what its own screens show, so it is kept; the sum stays in "sums".
            logger.warning(
                "DEGIRO states %s %.2f %s, but its rows sum to %.2f %s; keeping DEGIRO's figure",
                name, stated, base, sums[figure], base,
            )
    return {
        "base_currency": base,
        "positions": positions,
        "cash": cash,
        "positions_value": figures["positions_value"],
        "cash_value": figures["cash_value"],
        "total_value": figures["total_value"],
        "unrealised_pl": sum_of(position["unrealised_pl"] for position in positions),
        "unrealised_pl_today": sum_of(position["unrealised_pl_today"] for position in positions),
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
) -> ValuedHolding:
    where = f"position {row['id']}"
    value = number(row.get("value"), f"the value of {where}")
    product_type = products.get(str(row["id"]), {}).get("productType")
    return {
        **holding,
        "price": number(row.get("price"), f"the price of {where}"),
        "break_even_price": number(row.get("breakEvenPrice"), f"the break-even price of {where}"),
        "value": value,
        # DEGIRO's "plBase" is what the position cost, negative, in the base
        # currency; "todayPlBase" likewise, from the last closing price on.
        "unrealised_pl": value + in_base(row, "plBase", base, where),
        "unrealised_pl_today": value + in_base(row, "todayPlBase", base, where),
        "base_currency": base,
        "product_type": product_type if isinstance(product_type, str) else None,
    }


def cash_balances(cash_rows: Sequence[Mapping[str, Any]], base: str) -> list[CashBalance]:
    """One balance per currency, DEGIRO's own and its bank partner's rows together, in DEGIRO's order."""
    balances: dict[str, CashBalance] = {}
    for row in cash_rows:
        row_id = str(row["id"])
        currency = row_id.removeprefix(FLATEX_PREFIX)
        amount = number(row.get("size"), f"the amount of cash row {row_id}")
        value = number(row.get("value"), f"the value of cash row {row_id}")
        balance = balances.get(currency)
        if balance is None:
            balances[currency] = {
                "currency": currency, "amount": amount, "value": value, "base_currency": base, "rows": [row_id],
            }
        else:
            balance["amount"] += amount
            balance["value"] += value
            balance["rows"].append(row_id)
    return list(balances.values())


def in_base(row: Mapping[str, Any], field: str, base: str, where: str) -> float:
    amounts = row.get(field)
    if not isinstance(amounts, Mapping) or base not in amounts:
        raise ValueError(f"DEGIRO gave no {field} in {base} for {where}: {amounts!r}")
    return number(amounts[base], f"{field} of {where}")


def number(value: Any, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ValueError(f"DEGIRO gave no number for {what}: {value!r}")
    return float(value)


def sum_of(figures: Iterable[float]) -> float:
    return float(sum(figures, 0.0))
