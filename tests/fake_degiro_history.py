"""The fake DEGIRO's history requests: the transactions, the account overview and the upcoming payments.

``HistoryRoutes`` is mixed into ``FakeDegiroServer``. It answers from
``history`` (by default the sample account's year, ``velmora/sample/history.json``),
the rows whose day lies between ``fromDate`` and ``toDate`` (``dd/mm/yyyy``), both
included, newest first as DEGIRO sends them.

As DEGIRO does with its orders history, a range longer than ``cap_days`` is
answered with its first ``cap_days`` days alone, without a word; ``capped``
names the requests treated so (both, unless a test says otherwise). Each
history request is logged in ``history_requests`` with its dates.
"""

from __future__ import annotations

import datetime
import json
from pathlib import Path

HISTORY_FILE = Path(__file__).resolve().parents[1] / "src" / "velmora" / "sample" / "history.json"

HISTORY_ROUTES = {
    "TRANSACTIONS_HISTORY": "/portfolio-reports/secure/v4/transactions",
    "ACCOUNT_OVERVIEW": "/portfolio-reports/secure/v6/accountoverview",
    "UPCOMING_PAYMENTS": "/portfolio-reports/secure/v3/ca",
}


def sample_history() -> dict:
    return json.loads(HISTORY_FILE.read_text(encoding="utf-8"))


def day(text: str | None) -> datetime.date | None:
    try:
        return datetime.datetime.strptime(text or "", "%d/%m/%Y").date()
    except ValueError:
        return None


class HistoryRoutes:
    history: dict | None = None
    cap_days = 90
    capped = frozenset({"TRANSACTIONS_HISTORY", "ACCOUNT_OVERVIEW"})

    def history_reply(self, method: str, path: str, query: dict, number: str) -> tuple[int, object] | None:
        """The answer to a history request, or None for any other request."""
        route = next((name for name, served in HISTORY_ROUTES.items()
                      if path == served or path.startswith(served + "/")), None)
        if method != "GET" or route is None:
            return None
        history = self.history if self.history is not None else sample_history()
        log = self.__dict__.setdefault("history_requests", [])
        log.append({"route": route, "fromDate": query.get("fromDate"), "toDate": query.get("toDate")})
        if route == "UPCOMING_PAYMENTS":
            if path != f"{HISTORY_ROUTES[route]}/{number}":
                return 400, {"errors": [{"text": "unknown account"}]}
            return 200, {"data": history.get("upcomingPayments", [])}
        if query.get("intAccount") != number:
            return 400, {"errors": [{"text": "unknown account"}]}
        first, last = day(query.get("fromDate")), day(query.get("toDate"))
        if first is None or last is None:
            return 400, {"errors": [{"text": "fromDate and toDate are required"}]}
        if route in self.capped:
            last = min(last, first + datetime.timedelta(days=self.cap_days - 1))
        key = "transactions" if route == "TRANSACTIONS_HISTORY" else "cashMovements"
        rows = [row for row in history.get(key, [])
                if first <= datetime.date.fromisoformat(str(row["date"])[:10]) <= last]
        return 200, {"data": rows} if key == "transactions" else {"data": {"cashMovements": rows}}
