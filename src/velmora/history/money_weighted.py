"""``xirr``: the money-weighted rate of return of dated cash flows, as the spreadsheet function computes it.

A flow is ``(datetime.date, amount)``: a negative amount is money the investor
puts in, a positive one what comes back. Each flow is discounted by
``(1 + rate) ** (days / 365)``, days counted from the earliest flow (actual/365).

The rate is bracketed first, so that the answer never depends on a lucky first
guess: the net present value falls as the rate rises for every ordinary
investment, and a sign change of it between two rates holds a root. Newton's
steps are taken inside the bracket and bisection wherever a step would leave it.
"""

from __future__ import annotations

import datetime
import math
from collections.abc import Iterable, Sequence

__all__ = ["xirr"]

TOLERANCE = 1e-12  # on the rate; the spreadsheet agrees to about 1e-8
LOWEST_RATE = -1.0 + 1e-12  # a rate of -100 % or less discounts nothing
MAX_STEPS = 400


def xirr(flows: Iterable[tuple[datetime.date, float]]) -> float:
    """The annual rate ``r`` at which the flows' present value is zero: 0.1 is 10 % a year.

    ``flows`` are ``(datetime.date, float)`` pairs in any order; days are counted
    from the earliest date on an actual/365 basis, like the spreadsheet function,
    which it agrees with to 1e-6. Raises ``ValueError`` when the amounts do not
    change sign (no positive and negative amount both), when an amount is not a
    finite number, or when no rate solves them.
    """
    dated = [(check_date(when), check_amount(amount)) for when, amount in flows]
    if not any(amount > 0 for _, amount in dated) or not any(amount < 0 for _, amount in dated):
        raise ValueError("xirr needs at least one negative and one positive amount: the flows do not change sign")
    start = min(when for when, _ in dated)
    years = [((when - start).days / 365.0, amount) for when, amount in dated]
    bracket = find_bracket(years)
    if bracket is None:
        raise ValueError("no rate of return solves these flows")
    return solve(years, *bracket)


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


def present_value(years: Sequence[tuple[float, float]], rate: float) -> float:
    growth = math.log1p(rate)
    return math.fsum(amount * math.exp(-growth * t) for t, amount in years)


def slope(years: Sequence[tuple[float, float]], rate: float) -> float:
    growth = math.log1p(rate)
    return math.fsum(-t * amount * math.exp(-growth * t) / (1.0 + rate) for t, amount in years)


def safe_present_value(years: Sequence[tuple[float, float]], rate: float) -> float | None:
    try:
        value = present_value(years, rate)
    except OverflowError:
        return None
    return value if math.isfinite(value) else None


def find_bracket(years: Sequence[tuple[float, float]]) -> tuple[float, float] | None:
    """Two rates whose present values have opposite signs (or one that is a root), searched outward from 10 %."""
    rates = [LOWEST_RATE, -0.999999, -0.99999, -0.9999, -0.999, -0.99, -0.95, -0.9, -0.75, -0.5, -0.25, -0.1, 0.0,
             0.1, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 100.0, 1e3, 1e4, 1e6, 1e9]
    known = [(rate, value) for rate in rates if (value := safe_present_value(years, rate)) is not None]
    # Nearest to the ordinary range first: the root a spreadsheet finds from its 10 % guess.
    pairs = sorted(zip(known, known[1:]), key=lambda pair: abs(pair[0][0] - 0.1) + abs(pair[1][0] - 0.1))
    for (low, low_value), (high, high_value) in pairs:
        if low_value == 0.0:
            return low, low
        if high_value == 0.0:
            return high, high
        if (low_value < 0.0) != (high_value < 0.0):
            return low, high
    return None


def solve(years: Sequence[tuple[float, float]], low: float, high: float) -> float:
    if low == high:
        return low
    low_value = present_value(years, low)
    rate = (low + high) / 2.0
    for _ in range(MAX_STEPS):
        value = present_value(years, rate)
        if value == 0.0:
            return rate
        if (value < 0.0) == (low_value < 0.0):
            low, low_value = rate, value
        else:
            high = rate
        derivative = slope(years, rate)
        step = rate - value / derivative if derivative != 0.0 else math.nan
        # Newton's step where it stays inside the bracket, bisection elsewhere.
        next_rate = step if low < step < high else (low + high) / 2.0
        if abs(next_rate - rate) <= TOLERANCE * max(1.0, abs(rate)):
            return next_rate
        rate = next_rate
    return rate
