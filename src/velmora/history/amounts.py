"""Amounts and dates as DEGIRO sends them, and the rounding of the amounts velmora works out."""

from __future__ import annotations

import datetime
from collections.abc import Iterable
from typing import Any

from velmora.valuation.amounts import cents, exact, total

__all__ = ["cents", "day_of", "in_time_order", "moment", "number", "summed", "whole_id"]


def summed(amounts: Iterable[float]) -> float:
    """The sum in decimal of DEGIRO's digits, rounded once, to the cent (as the valuation adds its figures)."""
    return cents(total(exact(amount) for amount in amounts))


def number(value: Any) -> float | None:
    """A number DEGIRO sent (as a number, or as text in the upcoming payments), else None."""
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, str):
        try:
            return float(value.strip().replace(",", "."))
        except ValueError:
            return None
    return None


def day_of(when: Any) -> str:
    """The day of one of DEGIRO's date-times (``2026-03-02T09:15:00+01:00`` is ``2026-03-02``), in its own zone."""
    return str(when or "")[:10]


def moment(when: Any) -> datetime.datetime:
    """A sortable form of DEGIRO's date-time; a text that is none sorts first."""
    try:
        parsed = datetime.datetime.fromisoformat(str(when))
    except ValueError:
        return datetime.datetime.min.replace(tzinfo=datetime.timezone.utc)
    if parsed.tzinfo is None:
        parsed = parsed.replace(tzinfo=datetime.timezone.utc)
    return parsed


def in_time_order(rows: Any) -> list[Any]:
    """Rows oldest first; rows of the same moment in the order of DEGIRO's ids, which it gives out in turn."""
    return sorted(rows, key=lambda row: (moment(row.get("date")), whole_id(row.get("id")) or 0))


def whole_id(value: Any) -> int | None:
    if isinstance(value, bool) or value is None:
        return None
    try:
        return int(value)
    except (TypeError, ValueError):
        return None
