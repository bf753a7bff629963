"""The day the history's reads take for today: the calendar's, unless a block pins another.

The sample account's figures are of one day (``velmora.sample.history``), and
``velmora.sample.sample_account()`` pins that day for the reads made inside its
block, as ``--sample`` does for the command, so that the default periods and the
return come out the same on any day. The pin holds in the context that set it
(``contextvars``): another thread, or a read outside the block, keeps the calendar.
"""

from __future__ import annotations

import datetime
from collections.abc import Iterator
from contextlib import contextmanager
from contextvars import ContextVar

__all__ = ["pinned_today", "today"]

_PINNED: ContextVar[datetime.date | None] = ContextVar("velmora_history_today", default=None)


def today() -> datetime.date:
    """The pinned day inside ``pinned_today``; else the calendar's."""
    return _PINNED.get() or datetime.date.today()


@contextmanager
def pinned_today(day: datetime.date) -> Iterator[None]:
    """Inside the block, the history's reads take ``day`` for today."""
    token = _PINNED.set(day)
    try:
        yield
    finally:
        _PINNED.reset(token)
