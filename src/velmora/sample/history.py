"""The sample account's year of history (``history.json``), and DEGIRO's answers to the history requests.

``history.json`` holds DEGIRO's raw rows: the transactions, the account
overview's cash movements and the upcoming payments. ``asOf`` is the day the
sample account's figures are from; velmora's command takes it for today with
``--sample``, so that the sample's default periods and its return stay the same
whatever day it is run.

The transactions and the account overview are answered with the rows whose
day (in DEGIRO's own time zone, as its dates carry it) lies between the
request's ``fromDate`` and ``toDate``, both included, newest first as DEGIRO
sends them. Dates in the requests are ``dd/mm/yyyy``.
"""

from __future__ import annotations

import datetime
import json
from collections.abc import Mapping
from importlib.resources import files
from typing import Any

Reply = tuple[int, Any]


def load_history() -> dict[str, Any]:
    history: dict[str, Any] = json.loads(files(__package__).joinpath("history.json").read_text(encoding="utf-8"))
    return history


def sample_today() -> datetime.date:
    """The day the sample account's figures are from."""
    return datetime.date.fromisoformat(load_history()["asOf"])


def request_day(text: str | None) -> datetime.date | None:
    if not text:
        return None
    try:
        return datetime.datetime.strptime(text, "%d/%m/%Y").date()
    except ValueError:
        return None


def rows_between(rows: list[dict[str, Any]], query: Mapping[str, str]) -> list[dict[str, Any]] | None:
    first, last = request_day(query.get("fromDate")), request_day(query.get("toDate"))
    if first is None or last is None:
        return None
    return [row for row in rows if first <= datetime.date.fromisoformat(str(row["date"])[:10]) <= last]


def history_reply(history: Mapping[str, Any], url: str, query: Mapping[str, str], number: str) -> Reply | None:
    """DEGIRO's answer to a GET of ``url`` if it is one of the history requests, else None."""
    from degiro_connector.core.constants import urls

    if url in (urls.TRANSACTIONS_HISTORY, urls.ACCOUNT_OVERVIEW):
        if query.get("intAccount") != number:
            return 400, {"errors": [{"text": "unknown account"}]}
        if url == urls.TRANSACTIONS_HISTORY:
            rows = rows_between(history["transactions"], query)
            return (400, {"errors": [{"text": "bad dates"}]}) if rows is None else (200, {"data": rows})
        rows = rows_between(history["cashMovements"], query)
        return (400, {"errors": [{"text": "bad dates"}]}) if rows is None else (200, {"data": {"cashMovements": rows}})
    if url == f"{urls.UPCOMING_PAYMENTS}/{number}":
        return 200, {"data": history["upcomingPayments"]}
    return None
