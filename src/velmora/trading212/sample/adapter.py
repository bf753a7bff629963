"""``SampleTrading212``: a ``requests`` transport adapter that answers as Trading 212's API would, offline.

It answers the read endpoints under ``/api/v0`` of any host from the sample's
replies, as the API does: the history in pages of ``limit`` items (20 unless
asked, at most 50), newest first, each with the ``nextPagePath`` of the next
page from the host's root (``cursor``, and for the transactions ``time`` as
well, which a next page of them needs: without it, 400); ``ticker`` filters
the positions, the orders and the dividends. Every reply carries the
endpoint's rate-limit headers, counted per endpoint in its window as the API
counts them; being offline, it never answers 429. A request it does not know
is answered 404: nothing is ever sent to the network. It checks no key.
"""

from __future__ import annotations

import datetime
import threading
import time
from collections.abc import Callable, Mapping
from typing import Any
from urllib.parse import parse_qs, urlencode, urlsplit

import requests
from requests.adapters import BaseAdapter

from velmora.canned_reply import json_response

PREFIX = "/api/v0"

# Each endpoint's limit: requests per period of seconds.
LIMITS: dict[str, tuple[int, int]] = {
    "/equity/account/summary": (1, 5),
    "/equity/positions": (1, 1),
    "/equity/metadata/instruments": (1, 50),
    "/equity/metadata/exchanges": (1, 30),
    "/equity/history/orders": (50, 60),
    "/equity/history/dividends": (50, 60),
    "/equity/history/transactions": (50, 60),
}
DEFAULT_LIMIT = 20
MOST_LIMIT = 50


def moment_of(text: str) -> datetime.datetime:
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))


def milliseconds(text: str) -> int:
    return int(moment_of(text).timestamp() * 1000)


# Each history endpoint: its stored reply, the time an item is placed by, and whether it takes a ticker filter.
HISTORY: dict[str, tuple[str, Callable[[Mapping[str, Any]], str], bool]] = {
    "/equity/history/orders": ("orders", lambda item: str(item["order"]["createdAt"]), True),
    "/equity/history/dividends": ("dividends", lambda item: str(item["paidOn"]), True),
    "/equity/history/transactions": ("transactions", lambda item: str(item["dateTime"]), False),
}


class SampleTrading212(BaseAdapter):
    def __init__(self, replies: Mapping[str, Any], clock: Callable[[], float] = time.time) -> None:
        super().__init__()
        self.replies = replies
        self.clock = clock
        self._windows: dict[str, tuple[float, int]] = {}  # endpoint: (window start, requests in it)
        self._lock = threading.Lock()

    def send(  # type: ignore[override]  # the keyword arguments are those requests passes
        self, request: requests.PreparedRequest, **kwargs: Any
    ) -> requests.Response:
        parts = urlsplit(str(request.url))
        query = {key: values[-1] for key, values in parse_qs(parts.query).items()}
        endpoint = parts.path.removeprefix(PREFIX) if parts.path.startswith(PREFIX + "/") else None
        if request.method != "GET" or endpoint not in LIMITS:
            status, reply, headers = 404, {"code": "NotFound", "clarification": "not part of the sample account"}, {}
        else:
            status, reply = self.answer(endpoint, query)
            headers = self.rate_limit_headers(endpoint)
        return json_response(request, status, reply, headers)

    def close(self) -> None:
        pass

    def rate_limit_headers(self, endpoint: str) -> dict[str, str]:
        limit, period = LIMITS[endpoint]
        now = self.clock()
        with self._lock:
            start, used = self._windows.get(endpoint, (now, 0))
            if now - start >= period:
                start, used = now, 0
            used += 1
            self._windows[endpoint] = (start, used)
        return {
            "x-ratelimit-limit": str(limit),
            "x-ratelimit-period": str(period),
            "x-ratelimit-remaining": str(max(0, limit - used)),
            "x-ratelimit-reset": str(int(start + period)),
            "x-ratelimit-used": str(used),
        }

    def answer(self, endpoint: str, query: Mapping[str, str]) -> tuple[int, Any]:
        if endpoint == "/equity/account/summary":
            return 200, self.replies["summary"]
        if endpoint == "/equity/positions":
            positions = self.replies["positions"]
            if "ticker" in query:
                positions = [item for item in positions if item["instrument"]["ticker"] == query["ticker"]]
            return 200, positions
        if endpoint == "/equity/metadata/instruments":
            return 200, self.replies["instruments"]
        if endpoint == "/equity/metadata/exchanges":
            return 200, self.replies["exchanges"]
        return self.page(endpoint, query)

    def page(self, endpoint: str, query: Mapping[str, str]) -> tuple[int, Any]:
        name, time_of, takes_ticker = HISTORY[endpoint]
        try:
            limit = int(query.get("limit", DEFAULT_LIMIT))
            cursor = int(query["cursor"]) if "cursor" in query else None
        except ValueError:
            return 400, {"code": "BadRequest", "clarification": "limit and cursor are whole numbers"}
        if not 1 <= limit <= MOST_LIMIT:
            return 400, {"code": "BadRequest", "clarification": f"limit must be from 1 to {MOST_LIMIT}"}
        if name == "transactions" and cursor is not None and "time" not in query:
            return 400, {"code": "BadRequest", "clarification": "a next page of transactions needs its time"}
        items = sorted(self.replies[name], key=lambda item: milliseconds(time_of(item)), reverse=True)
        if takes_ticker and "ticker" in query:
            items = [item for item in items if ticker_of(item) == query["ticker"]]
        if cursor is not None:
            items = [item for item in items if milliseconds(time_of(item)) < cursor]
        shown, rest = items[:limit], items[limit:]
        next_path = None
        if rest:
            last = time_of(shown[-1])
            next_query = {"limit": str(limit), "cursor": str(milliseconds(last))}
            if takes_ticker and "ticker" in query:
                next_query["ticker"] = query["ticker"]
            if name == "transactions":
                next_query["time"] = last
            next_path = f"{PREFIX}{endpoint}?{urlencode(next_query)}"
        return 200, {"items": shown, "nextPagePath": next_path}


def ticker_of(item: Mapping[str, Any]) -> str | None:
    ticker = item["order"].get("ticker") if "order" in item else item.get("ticker")
    return ticker if isinstance(ticker, str) else None
