"""The period a history read covers, from what a caller gave: ``resolve_period``.

Every history read and command takes the period alike: a first day, a last
day, or a calendar year. A day is a ``datetime.date``, a ``datetime.datetime``
(its date) or ISO text ``YYYY-MM-DD``. The bounds:

- A day after today is today: DEGIRO has nothing later, and asking for it would
  only cost requests (``--to 9999-12-31`` is the period up to today).
- A day before ``EARLIEST`` (2000-01-01; DEGIRO held no accounts then) is
  refused with a ``ValueError``, and so is a year before 2000 or after today's.
  A period left open at its start never begins before ``EARLIEST`` either.

So a period never spans more than the years from 2000 to today, and the
90-day windows it is asked for in (``velmora.degiro_records.windows``) stay as many as
its days need.
"""

from __future__ import annotations

import calendar
import datetime
import operator
import re

from velmora.history import clock

__all__ = ["EARLIEST", "Day", "as_day", "default_period", "resolve_period"]

# What a read takes for a day of its period.
Day = datetime.date | str | None

EARLIEST = datetime.date(2000, 1, 1)
ISO_DAY = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}")
DAY_TAKES = "a datetime.date, a datetime.datetime or ISO text such as '2026-01-31'"


def day_from_text(text: str) -> datetime.date:
    """The day of ISO text ``YYYY-MM-DD``; a ValueError saying what is wrong with any other text."""
    if not ISO_DAY.fullmatch(text):
        raise ValueError(f"not an ISO date (YYYY-MM-DD, such as 2026-01-31): {text!r}")
    year, month, day = (int(part) for part in text.split("-"))
    # 2026-02-30: the form is right, the day does not exist. Said in our own words: Python's differ by version.
    if not 1 <= month <= 12:
        raise ValueError(f"not an ISO date: {text!r} (there is no month {month})")
    if not 1 <= year or not 1 <= day <= calendar.monthrange(year, month)[1]:
        raise ValueError(f"not an ISO date: {text!r} (there is no such day)")
    return datetime.date(year, month, day)


def as_day(value: object, name: str) -> datetime.date | None:
    """``value`` as a date (None stays None); ``name`` is the parameter, named in the error."""
    if value is None:
        return None
    if isinstance(value, datetime.datetime):
        return value.date()
    if isinstance(value, datetime.date):
        return value
    if isinstance(value, str):
        try:
            return day_from_text(value)
        except ValueError as error:
            raise ValueError(f"{name}: {error}") from None
    raise TypeError(f"{name} must be {DAY_TAKES}, not {type(value).__name__}")


def as_year(value: object, name: str = "year") -> int | None:
    if value is None:
        return None
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a whole number such as 2026, not bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be a whole number such as 2026, not {type(value).__name__}") from None


def default_period(today: datetime.date) -> tuple[datetime.date, datetime.date]:
    """The last 12 months up to ``today``: from the same day a year before."""
    try:
        start = today.replace(year=today.year - 1)
    except ValueError:  # 29 February
        start = today.replace(year=today.year - 1, day=28)
    return start, today


def resolve_period(
    from_date: Day = None, to_date: Day = None, year: int | None = None, *, today: datetime.date | None = None,
) -> tuple[datetime.date, datetime.date]:
    """The first and last day (both included) of the period asked for.

    ``from_date`` and ``to_date`` are days (see the module), either or both left
    out: a missing end is today, a missing start twelve months before the end.
    ``year`` is a calendar year instead of both, up to today when it is this
    year. ``today`` is the machine's date unless given, or pinned
    (``velmora.history.clock``: the sample account pins its own day).

    Raises TypeError for a value of another type (naming the parameter) and
    ValueError for text that is no ISO day, a day before 2000-01-01, a year
    outside 2000 to this year, a period that starts after it ends, or a year
    together with a day.
    """
    start = as_day(from_date, "from_date")
    end = as_day(to_date, "to_date")
    whole_year = as_year(year)
    today = today or clock.today()
    if whole_year is not None:
        if start is not None or end is not None:
            raise ValueError("a year is a whole period: give the year, or the first and last days, not both")
        if not EARLIEST.year <= whole_year <= today.year:
            raise ValueError(f"the year must be from {EARLIEST.year} to {today.year}, not {whole_year}")
        return datetime.date(whole_year, 1, 1), min(datetime.date(whole_year, 12, 31), today)
    for day, which in ((start, "start"), (end, "end")):
        if day is not None and day < EARLIEST:
            raise ValueError(
                f"the period cannot {which} before {EARLIEST.isoformat()}, when DEGIRO held no accounts: "
                f"{day.isoformat()} is too early"
            )
    if start is not None and end is not None and start > end:
        raise ValueError(f"the period starts ({start.isoformat()}) after it ends ({end.isoformat()})")
    end = min(end or today, today)
    start = min(start, end) if start is not None else max(default_period(end)[0], EARLIEST)
    return start, end
