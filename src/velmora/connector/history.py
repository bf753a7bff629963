"""The account's history through the client library's own calls, as DEGIRO's raw JSON.

Every call asks for the raw reply, because the library's typed models lose
what the history needs: a fractional quantity (a fund bought for an amount)
makes the whole typed transactions reply None, the account overview's model
drops ``orderId`` and ``exchangeRate``, and the upcoming payments' model
expects one object where DEGIRO sends a list, so its typed reply is always None.

A failed request is answered None by the library, which logs why; each call
here raises ``ConnectionError`` naming the request instead.
"""

from __future__ import annotations

import datetime
from typing import Any

from degiro_connector.trading.models.account import OverviewRequest
from degiro_connector.trading.models.transaction import HistoryRequest

from velmora.connector.api import API


def no_answer(request: str) -> ConnectionError:
    return ConnectionError(
        f"DEGIRO did not answer the {request} request"
        " (the session may have expired, or the account number is wrong): sign in again"
    )


def transactions(api: API, from_date: datetime.date, to_date: datetime.date) -> list[dict[str, Any]]:
    """DEGIRO's transaction rows between the two dates, both included, as DEGIRO sends them."""
    request = HistoryRequest(from_date=from_date, to_date=to_date, group_transactions_by_order=False)
    reply = api._library.get_transactions_history(transaction_request=request, raw=True)
    if not isinstance(reply, dict):
        raise no_answer("transactions history")
    rows = reply.get("data") or []
    return [row for row in rows if isinstance(row, dict)]


def cash_movements(api: API, from_date: datetime.date, to_date: datetime.date) -> list[dict[str, Any]]:
    """DEGIRO's cash movements (the account overview) between the two dates, as DEGIRO sends them."""
    request = OverviewRequest(from_date=from_date, to_date=to_date)
    reply = api._library.get_account_overview(overview_request=request, raw=True)
    if not isinstance(reply, dict):
        raise no_answer("account overview")
    data = reply.get("data") or {}
    rows = data.get("cashMovements") or [] if isinstance(data, dict) else []
    return [row for row in rows if isinstance(row, dict)]


def upcoming_payments(api: API) -> list[dict[str, Any]]:
    """DEGIRO's announced payments (dividends and their taxes), every value as text, as DEGIRO sends them."""
    reply = api._library.get_upcoming_payments(raw=True)
    if not isinstance(reply, dict):
        raise no_answer("upcoming payments")
    rows = reply.get("data") or []
    return [row for row in rows if isinstance(row, dict)]
