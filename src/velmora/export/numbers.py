"""Numbers as the trackers read them: ``.`` as the decimal mark, no thousands separator, no exponent."""

from __future__ import annotations

from decimal import ROUND_HALF_UP, Context, Decimal

from velmora.valuation.amounts import CENT, to_cents

EXACT = Context(prec=60)


def money(amount: Decimal) -> str:
    """An amount to the cent: ``1234.50``."""
    return format(to_cents(amount), "f")


def plain(number: Decimal) -> str:
    """A quantity or a price with its own digits and none more: ``52.3817``, ``30``."""
    text = format(number.normalize(EXACT), "f")
    return "0" if text in ("-0", "0") else text


def rounded(number: Decimal, places: int) -> Decimal:
    return number.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP, context=EXACT)


def linking_rate(converted: Decimal, amount: Decimal) -> Decimal:
    """``converted / amount`` with the fewest decimals (10 at least) that give ``converted`` back to the cent.

    A tracker books ``amount`` times the rate, rounded to the cent, as the other
    side of a conversion; with this rate that is ``converted`` itself.
    """
    exact_rate = EXACT.divide(converted, amount)
    for places in range(10, 30):
        rate = rounded(exact_rate, places)
        if (rate * amount).quantize(CENT, rounding=ROUND_HALF_UP, context=EXACT) == converted:
            return rate
    return exact_rate
