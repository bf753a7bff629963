"""The rounding of the amounts velmora works out, and the days and moments of the records' date-times.

How DEGIRO sends its numbers and orders its rows is ``velmora.degiro_records.amounts``.
"""

from __future__ import annotations

import datetime
from collections.abc import Iterable
from typing import Any

from velmora.valuation.amounts import cents, exact, total

__all__ = ["cents", "day_of", "moment", "summed", "whole_id"]


def summed(amounts: Iterable[float]) -> float:
    """The sum in decimal of the amounts' digits, rounded once, to the cent (as the valuation adds its figures)."""
    return cents(total(exact(amount) for amount in amounts))


def day_of(when: Any) -> str:
    """The day of an ISO date-time (``2026-03-02T09:15:00+01:00`` is ``2026-03-02``), in its own zone."""
    return str(when or "")[:10]


def moment(when: Any) -> datetime.datetime:
    """A sortable form of an ISO date-time; a text that is none sorts first."""
    try:
        parsed = datetime.datetime.fromisoformat(str(when))
    except ValueError:
        return datetime.datetime.min.replace(tzinfo=datetime.timezone.utc)
    if parsed.tzinfo is None:
        parsed = parsed.replace(tzinfo=datetime.timezone.utc)
    return parsed


def whole_id(value: Any) -> int | None:
    if isinstance(value, bool) or value is None:
        return None
    try:
        return int(value)
    except (TypeError, ValueError):
        return None
