"""The 90-day windows DEGIRO is asked for a period in (the period itself: ``velmora.history.periods``).

DEGIRO answers its orders history for a longer range with the first 90 days
alone, and says nothing. Whether it caps the transactions and the account
overview likewise is not known, so every range longer than 90 days is asked
for in windows of at most 90 days and the rows are merged without duplicates:
one request per quarter, and no row is lost to a silent cap.
"""

from __future__ import annotations

import datetime
import json
from collections.abc import Callable, Iterable
from typing import Any

from velmora.history.periods import default_period, resolve_period

__all__ = ["WINDOW_DAYS", "default_period", "fetch_in_windows", "period", "row_key", "windows"]

WINDOW_DAYS = 90  # days per request, both ends included


def period(
    from_date: datetime.date | None, to_date: datetime.date | None, today: datetime.date | None = None
) -> tuple[datetime.date, datetime.date]:
    """The period asked for: ``velmora.history.periods.resolve_period``, under the name it had before."""
    return resolve_period(from_date, to_date, today=today)


def windows(start: datetime.date, end: datetime.date, days: int = WINDOW_DAYS) -> list[tuple[datetime.date, datetime.date]]:
    """Consecutive windows of at most ``days`` days, both ends included, covering ``start`` to ``end``."""
    if start > end:
        raise ValueError(f"the period starts ({start.isoformat()}) after it ends ({end.isoformat()})")
    found = []
    while start <= end:
        # Never a day past ``end``, which may be the last day a date can be.
        last = end if (end - start).days < days else start + datetime.timedelta(days=days - 1)
        found.append((start, last))
        if last == end:
            break
        start = last + datetime.timedelta(days=1)
    return found


def row_key(row: dict[str, Any]) -> str:
    """What makes a row itself: DEGIRO's id where it has one, else the whole row."""
    row_id = row.get("id")
    if row_id is not None:
        return f"id:{row_id}"
    return "row:" + json.dumps(row, sort_keys=True, default=str)


def fetch_in_windows(
    fetch: Callable[[datetime.date, datetime.date], Iterable[dict[str, Any]]],
    start: datetime.date,
    end: datetime.date,
) -> list[dict[str, Any]]:
    """Every row of the period, one request per window; a row that two windows both give is kept once.

    Rows alike within one window are all kept: only a later window's repeat of
    an earlier window's row is a duplicate (two equal fee rows of a day are two fees).
    """
    seen: set[str] = set()
    rows = []
    for window_start, window_end in windows(start, end):
        keys = set()
        for row in fetch(window_start, window_end):
            key = row_key(row)
            if key not in seen:
                keys.add(key)
                rows.append(row)
        seen |= keys
    return rows
