"""Numbers and row order as DEGIRO sends them."""

from __future__ import annotations

from typing import Any

from velmora.history.amounts import moment, whole_id

__all__ = ["in_time_order", "number"]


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


def in_time_order(rows: Any) -> list[Any]:
    """Rows oldest first; rows of the same moment in the order of DEGIRO's ids, which it gives out in turn."""
    return sorted(rows, key=lambda row: (moment(row.get("date")), whole_id(row.get("id")) or 0))
