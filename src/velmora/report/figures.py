"""The report's figures, gathered from records already read: what each chart draws and its table lists.

No request is made and nothing is drawn here. Every sum is worked out as the
rest of velmora works out its sums (``velmora.history.amounts.summed``: in
decimal from DEGIRO's digits, rounded once to the cent), and every figure the
history commands show is taken from the same functions they use, so the
report's tables agree with ``velmora summary`` and the history commands to the
cent.
"""

from __future__ import annotations

import datetime
from collections.abc import Callable, Sequence
from dataclasses import dataclass

from velmora.history import dividends as dividend_sums
from velmora.history import returns
from velmora.history.amounts import day_of, summed
from velmora.history.records import (
    CashMovement, DividendPayment, Dividends, DividendTotals, Performance, Transaction,
)
from velmora.valuation.records import ValuedHolding

UNKNOWN = "unknown"


@dataclass(frozen=True)
class Share:
    """One slice of an allocation: a group of positions and its part of the positions' value."""

    label: str
    # The positions in the group (their tickers), or the company of a single position.
    detail: str
    value: float
    # Of the positions' value: 0.25 is a quarter.
    share: float


@dataclass(frozen=True)
class PositionResult:
    label: str
    company: str
    unrealised_pl: float


@dataclass(frozen=True)
class MoneyMovement:
    """A deposit or withdrawal (``amount`` negative), and the deposits less withdrawals up to and with it."""

    day: datetime.date
    kind: str
    amount: float
    cumulative: float


@dataclass(frozen=True)
class YearResult:
    year: int
    # The realised profit or loss of the year's sales, fees of its trades included (average-cost basis).
    realised_pl: float
    # All the year's fees, as ``velmora performance`` gives them (negative).
    fees: float
    # The products traded in the year whose result is not known, left out of ``realised_pl``.
    realised_unknown: int
    # The year's fees in another currency, left out of ``fees`` (``velmora performance``'s ``fees_unknown``).
    fees_unknown: int


def position_label(position: ValuedHolding) -> str:
    return position["ticker_suffix"] or position["ticker"] or position["isin"] or str(position["internal_id"])


def allocation(positions: Sequence[ValuedHolding], key: Callable[[ValuedHolding], str | None]) -> list[Share]:
    """The positions grouped by ``key`` (None is "unknown"), largest value first, with each group's share."""
    groups: dict[str, list[ValuedHolding]] = {}
    for position in positions:
        groups.setdefault(key(position) or UNKNOWN, []).append(position)
    whole = summed(position["value"] for position in positions)
    shares = []
    for label, members in groups.items():
        value = summed(member["value"] for member in members)
        detail = members[0]["company"] if len(members) == 1 else ", ".join(map(position_label, members))
        shares.append(Share(label, detail, value, value / whole if whole else 0.0))
    return sorted(shares, key=lambda share: (-share.value, share.label))


def by_position(positions: Sequence[ValuedHolding]) -> list[Share]:
    # Keyed by the product, so that two listings of one company stay two slices.
    shares = allocation(positions, lambda position: f"{position['internal_id']}")
    labels = {str(position["internal_id"]): position_label(position) for position in positions}
    return [Share(labels[share.label], share.detail, share.value, share.share) for share in shares]


def unrealised_results(positions: Sequence[ValuedHolding]) -> list[PositionResult]:
    """Each position's unrealised profit or loss, the largest gain first."""
    found = [PositionResult(position_label(p), p["company"], p["unrealised_pl"]) for p in positions]
    return sorted(found, key=lambda result: (-result.unrealised_pl, result.label))


def month_key(payment: DividendPayment) -> str:
    return payment["date"][:7]


def dividends_by_month(dividends: Dividends) -> list[DividendTotals]:
    """The sums per month (``YYYY-MM``), as ``by_year`` sums per year: every month from the first payment's
    to the last's, a month without payments at zero. Payments without an amount in the base currency (not
    converted by DEGIRO) are left out of the sums and counted in ``payments_unknown``, as in ``by_year``."""
    base = dividends["base_currency"]
    sums = {entry["key"]: entry for entry in dividend_sums.totals(dividends["payments"], month_key, base)}
    if not sums:
        return []
    months = []
    year, month = map(int, min(sums).split("-"))
    last = max(sums)
    while (key := f"{year:04d}-{month:02d}") <= last:
        months.append(sums.get(key) or DividendTotals(
            key=key, payments=0, payments_unknown=0, gross_base=0.0, withholding_tax_base=0.0, net_base=0.0,
            base_currency=base))
        year, month = (year + 1, 1) if month == 12 else (year, month + 1)
    return months


def money_in_and_out(movements: Sequence[CashMovement], base: str) -> list[MoneyMovement]:
    """The deposits and withdrawals (those ``velmora performance`` counts) in date order, summed as they come."""
    _, _, flows = returns.money_flows(movements, base)
    found = []
    cumulative = 0.0
    # The flows are the investor's: money put in is negative there.
    for day, flow in sorted(flows, key=lambda item: item[0]):
        amount = -flow
        cumulative = summed([cumulative, amount])
        found.append(MoneyMovement(day, "deposit" if amount > 0 else "withdrawal", amount, cumulative))
    return found


def realised_by_year(transactions: Sequence[Transaction], performance: Performance) -> list[YearResult]:
    """Per year of the period, the realised profit or loss and the fees.

    The realised result of a year is the products' realised result up to its
    end less that up to the end of the year before, each worked out over the
    period's transactions by ``velmora.history.returns.realised``, as
    ``velmora performance`` works out the whole period's. The products counted
    are those whose result the period has (a sale of more than the period's
    buys held has no known cost), so the years add up to the period's
    ``realised_pl``; a year counts in ``realised_unknown`` the others it has
    transactions of, whose part of its result (their fees, their sales) is
    left out.
    """
    base = performance["base_currency"]
    known = {result["product_id"] for result in performance["products"] if result["realised_pl"] is not None}
    fees = {entry["year"]: entry for entry in performance["years"]}
    years = sorted({int(day_of(row["date"])[:4]) for row in transactions} | set(fees))
    found = []
    before = 0.0
    for year in years:
        up_to = [row for row in transactions if int(day_of(row["date"])[:4]) <= year]
        so_far = summed(
            result["realised_pl"] or 0.0 for result in returns.realised(up_to, base) if result["product_id"] in known
        )
        unknown = {row["product_id"] for row in up_to if int(day_of(row["date"])[:4]) == year} - known
        figures = fees.get(year)
        found.append(YearResult(year, summed([so_far, -before]), figures["fees"] if figures else 0.0, len(unknown),
                                figures["fees_unknown"] if figures else 0))
        before = so_far
    return found
