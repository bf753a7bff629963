"""Reading Trading 212's replies: numbers, texts and moments as its JSON gives them; no request is made here."""

from __future__ import annotations

import datetime
import math
from collections.abc import Mapping
from typing import Any

__all__ = ["day_and_time", "field", "number", "optional_number", "text"]


def number(value: Any, what: str) -> float:
    """A number Trading 212 gave; a ValueError naming ``what`` for anything else."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise ValueError(f"Trading 212 gave no number for {what}: {value!r}")
    return float(value) + 0.0  # a negative zero becomes 0.0


def optional_number(value: Any, what: str) -> float:
    """A figure Trading 212 may leave out (or send as null): then 0."""
    return 0.0 if value is None else number(value, what)


def field(reply: Mapping[str, Any], name: str, what: str) -> Mapping[str, Any]:
    """A nested object of a reply (``walletImpact``, ``instrument``); an empty one when left out."""
    value = reply.get(name)
    if value is None:
        return {}
    if not isinstance(value, Mapping):
        raise ValueError(f"Trading 212 gave no object for {what}: {value!r}")
    return value


def text(value: Any) -> str | None:
    return value if isinstance(value, str) and value else None


def day_and_time(value: Any, what: str) -> tuple[str, str]:
    """The UTC day (``YYYY-MM-DD``) and the moment in ISO 8601 with its offset, of one of Trading 212's times.

    Trading 212 writes its times in UTC with a ``Z`` (``2026-03-02T14:30:00.000Z``);
    the moment is given back with ``+00:00``, which every Python reads.
    """
    if not isinstance(value, str):
        raise ValueError(f"Trading 212 gave no time for {what}: {value!r}")
    try:
        moment = datetime.datetime.fromisoformat(value.replace("Z", "+00:00"))
    except ValueError:
        raise ValueError(f"Trading 212 gave no time for {what}: {value!r}") from None
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=datetime.timezone.utc)
    moment = moment.astimezone(datetime.timezone.utc)
    return moment.date().isoformat(), moment.isoformat(timespec="seconds" if not moment.microsecond else "milliseconds")
