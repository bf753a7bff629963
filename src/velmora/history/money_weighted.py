"""``xirr``: the money-weighted rate of return of dated cash flows, as the spreadsheet function computes it.

A flow is ``(datetime.date, amount)``: a negative amount is money the investor
puts in, a positive one what comes back. Each flow is discounted by
``(1 + rate) ** (days / 365)``, days counted from the earliest flow (actual/365).

The search works on the growth ``g = ln(1 + rate)``, over every rate a float can
hold (from -100 % + 1e-12 to ``1 + rate`` of about e**700), and never depends on a
lucky first guess:

- Flows whose amounts, in date order, change sign once (money put in, then money
  taken out) have exactly one rate that solves them (Descartes' rule of signs,
  which holds for real exponents too). A coarse scan brackets it.
- Other flows may have several rates, or none. A fine scan finds each sign
  change of the present value, and each turn of it (a maximum or minimum between
  two scan points, where two roots closer than the scan's step would hide or the
  value touches zero without crossing it).

Each bracket is then narrowed by bisection until the rate is exact to 1e-12.
The present value is scaled by a positive factor on the side of negative
growth, so that no term overflows; a positive factor moves no root.
"""

from __future__ import annotations

import datetime
import math
from collections.abc import Callable, Iterable, Sequence

__all__ = ["xirr"]

TOLERANCE = 1e-15  # on the growth, relative above 1: as exact as a float allows
LOWEST_GROWTH = math.log(1e-12)  # a rate of -100 % + 1e-12; below it nothing is left to discount
HIGHEST_GROWTH = 700.0  # 1 + rate of e**700, about 1e304: the largest a float holds with room to spare
# A present value that comes this close to zero, relative to the size of its terms, at a turn
# without crossing zero has a double root there: it is zero but for the rounding of the amounts.
TOUCH = 1e-9

Years = Sequence[tuple[float, float]]  # (years from the earliest flow, amount)


def xirr(flows: Iterable[tuple[datetime.date, float]]) -> float:
    """The annual rate ``r`` at which the flows' present value is zero: 0.1 is 10 % a year.

    ``flows`` are ``(datetime.date, float)`` pairs in any order; days are counted
    from the earliest date on an actual/365 basis, like the spreadsheet function,
    which it agrees with to 1e-6. A rate is found whenever one exists.

    Flows whose amounts change sign more than once in date order (money put in
    again after some came back) can be solved by several rates: -1000, then
    2350 a year later and -1380 a year after that, are solved by 15 % and by
    20 % alike. Then the rate nearest 0 is returned (of two as near, the lower):
    the smallest gain or loss a year that explains the flows. Flows that change
    sign once have one rate only.

    Raises ``ValueError`` when the amounts do not change sign (no positive and
    negative amount both), when an amount is not a finite number, or when no
    rate solves them.
    """
    dated = [(check_date(when), check_amount(amount)) for when, amount in flows]
    if not any(amount > 0 for _, amount in dated) or not any(amount < 0 for _, amount in dated):
        raise ValueError("xirr needs at least one negative and one positive amount: the flows do not change sign")
    years = by_day(dated)
    roots = all_growths(years, fine=sign_changes(years) > 1)
    if not roots:
        raise ValueError("no rate of return solves these flows")
    return min((math.expm1(growth) for growth in roots), key=lambda rate: (abs(rate), rate))


def check_date(when: object) -> datetime.date:
    if not isinstance(when, datetime.date):
        raise TypeError(f"a flow's date must be a datetime.date, not {type(when).__name__}")
    return when.date() if isinstance(when, datetime.datetime) else when


def check_amount(amount: object) -> float:
    if isinstance(amount, bool) or not isinstance(amount, (int, float)):
        raise TypeError(f"a flow's amount must be a number, not {type(amount).__name__}")
    if not math.isfinite(amount):
        raise ValueError(f"a flow's amount must be finite, not {amount!r}")
    return float(amount)


def by_day(dated: Sequence[tuple[datetime.date, float]]) -> list[tuple[float, float]]:
    """The amounts of each day added up, in date order, as (years from the earliest day, amount); zeros left out."""
    start = min(when for when, _ in dated)
    days: dict[datetime.date, list[float]] = {}
    for when, amount in dated:
        days.setdefault(when, []).append(amount)
    summed = ((when, math.fsum(amounts)) for when, amounts in sorted(days.items()))
    return [((when - start).days / 365.0, amount) for when, amount in summed if amount != 0.0]


def sign_changes(years: Years) -> int:
    """How often the amounts change sign in date order: the most rates that can solve them."""
    return sum(1 for (_, before), (_, after) in zip(years, years[1:]) if (before < 0.0) != (after < 0.0))


# --- the present value as a function of the growth


def scaled_value(years: Years, growth: float, negative_side: bool) -> tuple[float, float, float]:
    """The present value, its slope and the size of its terms, all scaled by one positive factor.

    For growth of 0 or more each term is ``amount * e**(-growth * t)``, at most the
    amount. For negative growth the terms are multiplied by ``e**(growth * T)``
    (``T`` the last flow's time), which keeps them at most the amount as well. At
    growth 0 both sides give the same value but their own slopes: ``negative_side``
    says which one.
    """
    last = years[-1][0]
    # Each term's time in the scaled form: the factor is e**(-growth * time).
    times = [(t - last) if negative_side else t for t, _ in years]
    terms = [(time, amount * math.exp(-growth * time)) for time, (_, amount) in zip(times, years)]
    return (math.fsum(term for _, term in terms), math.fsum(-time * term for time, term in terms),
            math.fsum(abs(term) for _, term in terms))


def growth_grid(fine: bool) -> list[float]:
    """Scan points from the lowest growth to the highest, 0 among them.

    The fine scan steps 0.02 in growth from -2.5 to 2.5 (rates of -92 % to
    1,100 %, about 2 % apart near 0), 0.1 out to -27.6 and to 10, then 5 %
    further each step up to 700; the coarse one takes a step of 0.25 near 0.
    Two roots closer than a step are found at the turn of the value between them.
    """
    near_step, far_step = (0.02, 0.1) if fine else (0.25, 0.5)
    points = [LOWEST_GROWTH]
    points += [-2.5 - far_step * k for k in range(int((-2.5 - LOWEST_GROWTH) / far_step), 0, -1)]
    points += [round(-2.5 + near_step * k, 12) for k in range(int(5.0 / near_step) + 1)]
    points += [2.5 + far_step * k for k in range(1, int(7.5 / far_step) + 1)]
    growth = points[-1]
    while growth < HIGHEST_GROWTH:
        growth = min(HIGHEST_GROWTH, growth * (1.05 if fine else 1.25))
        points.append(growth)
    return sorted(set(points))


def all_growths(years: Years, fine: bool) -> list[float]:
    """Every growth at which the present value is zero that a scan of ``growth_grid(fine)`` finds."""
    grid = growth_grid(fine)
    roots: list[float] = []
    for negative_side, side in ((True, [g for g in grid if g <= 0.0]), (False, [g for g in grid if g >= 0.0])):
        def value(growth: float, negative_side: bool = negative_side) -> tuple[float, float, float]:
            return scaled_value(years, growth, negative_side)

        points = [(growth, *value(growth)) for growth in side]
        for (low, low_value, low_slope, _), (high, high_value, high_slope, _) in zip(points, points[1:]):
            roots += roots_between(value, low, low_value, low_slope, high, high_value, high_slope)
        if points and points[-1][1] == 0.0:
            roots.append(points[-1][0])
    return distinct(roots)


def roots_between(
    value: Callable[[float], tuple[float, float, float]],
    low: float, low_value: float, low_slope: float, high: float, high_value: float, high_slope: float,
) -> list[float]:
    """The roots in ``[low, high)``: at a sign change, or around a turn of the value between the two points."""
    if low_value == 0.0:
        return [low]
    if (low_value < 0.0) != (high_value < 0.0) and high_value != 0.0:
        return [bisect(lambda g: value(g)[0], low, high, low_value)]
    if (low_slope < 0.0) == (high_slope < 0.0) or low_slope == 0.0 or high_slope == 0.0:
        return []
    # The value turns between the points: two roots may lie on either side of the turn, or it touches zero there.
    turn = bisect(lambda g: value(g)[1], low, high, low_slope)
    turn_value, _, size = value(turn)
    if turn_value == 0.0 or ((turn_value < 0.0) == (low_value < 0.0) and abs(turn_value) <= TOUCH * size):
        return [turn]
    if (turn_value < 0.0) == (low_value < 0.0):
        return []
    return [bisect(lambda g: value(g)[0], low, turn, low_value), bisect(lambda g: value(g)[0], turn, high, turn_value)]


def bisect(function: Callable[[float], float], low: float, high: float, low_value: float) -> float:
    """A zero of ``function`` between ``low`` and ``high``, where it changes sign, to ``TOLERANCE``."""
    while True:
        middle = (low + high) / 2.0
        if not low < middle < high or high - low <= TOLERANCE * max(1.0, abs(middle)):
            return middle
        middle_value = function(middle)
        if middle_value == 0.0:
            return middle
        if (middle_value < 0.0) == (low_value < 0.0):
            low, low_value = middle, middle_value
        else:
            high = middle


def distinct(growths: Iterable[float]) -> list[float]:
    """The roots once each: the two sides of the scan both find a root at growth 0."""
    found: list[float] = []
    for growth in sorted(growths):
        if not found or growth - found[-1] > 1e-9 * max(1.0, abs(growth)):
            found.append(growth)
    return found
