"""Money arithmetic in decimal, rounding to the cent, and numbers as text without an exponent.

A broker's figures arrive as floats, but each one stands for the decimal digits
the broker wrote, which ``repr`` gives back. Adding the floats themselves leaves
binary noise (4274.4 - 3931.08 is 343.3199999999997), so every amount velmora
works out is added up in decimal from those digits and rounded once, at the
end, to the cent: half a cent away from zero (``ROUND_HALF_UP``), as a bank
statement rounds, and never to a negative zero.
"""

from __future__ import annotations

from collections.abc import Iterable
from decimal import ROUND_HALF_UP, Context, Decimal
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from velmora.valuation.records import AccountSums, StatedFigure

CENT = Decimal("0.01")
# Wide enough that no sum of DEGIRO's figures is ever rounded before the last step, and
# independent of the decimal context a caller may have set for its own thread.
EXACT = Context(prec=60)


def exact(number: float) -> Decimal:
    """The decimal digits a float was written with."""
    return Decimal(repr(float(number)))


def total(amounts: Iterable[Decimal]) -> Decimal:
    result = Decimal(0)
    for amount in amounts:
        result = EXACT.add(result, amount)
    return result


def difference(minuend: Decimal, subtrahend: Decimal) -> Decimal:
    return EXACT.subtract(minuend, subtrahend)


def to_cents(amount: Decimal | float) -> Decimal:
    """The amount rounded to the cent; zero is never negative."""
    if not isinstance(amount, Decimal):
        amount = exact(amount)
    rounded = amount.quantize(CENT, rounding=ROUND_HALF_UP, context=EXACT)
    return rounded.copy_abs() if rounded.is_zero() else rounded


def cents(amount: Decimal | float) -> float:
    """The amount rounded to the cent, as the float that JSON and CSV write with its two decimals at most."""
    return float(to_cents(amount))


def cents_text(amount: float, grouped: bool = True) -> str:
    """The amount to the cent, for people: ``-1,234.50``; never ``-0.00``."""
    return format(to_cents(amount), ",f" if grouped else "f")


def price_text(price: float) -> str:
    """A price to the cent at least, with any further digits DEGIRO gave: ``4,512.00``, ``0.00005``."""
    digits = exact(price)
    if digits == to_cents(digits):
        return cents_text(price)
    return format(digits.copy_abs() if digits.is_zero() else digits, ",f")


def plain_text(number: float) -> str:
    """A float's own digits in positional notation: ``0.00005`` where ``str`` gives ``5e-05``."""
    digits = exact(number)
    if digits.is_zero():
        return "0.0"
    text = format(digits, "f")
    return text if "." in text else text + ".0"


def agreement_tolerance(rows_summed: int) -> Decimal:
    """How far a sum of rows may be from the broker's own figure and still agree with it.

    A broker states its figures to the cent, and a row's value may be rounded to
    the cent as well, so each row summed may shift the sum by half a cent.
    """
    return max(Decimal("0.01"), Decimal("0.005") * rows_summed)


def account_sums(positions: Decimal, cash: Decimal) -> tuple[dict[StatedFigure, Decimal], AccountSums]:
    """The account's figures from the unrounded sums of its positions and its cash: exact, and each rounded once."""
    exact_sums: dict[StatedFigure, Decimal] = {
        "positions_value": positions,
        "cash_value": cash,
        "total_value": total((positions, cash)),
    }
    sums: AccountSums = {
        "positions_value": cents(exact_sums["positions_value"]),
        "cash_value": cents(exact_sums["cash_value"]),
        "total_value": cents(exact_sums["total_value"]),
    }
    return exact_sums, sums
