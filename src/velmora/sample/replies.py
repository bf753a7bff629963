"""``SampleDegiro``: a ``requests`` transport adapter that answers as DEGIRO would, for the sample account.

It answers the requests velmora's road sends (sign-in, client details, the
update with the portfolio and DEGIRO's totals, products info, the products
dictionary, sign-out) in DEGIRO's raw JSON forms, from the sample account's
data, and the history requests from its year of history (``velmora.sample.history``). Which request is which is read from the client library's own URL
constants, so it follows the library. Any other request is answered 404:
nothing is ever sent to the network.
"""

from __future__ import annotations

import json
import secrets
import threading
from collections.abc import Mapping
from typing import Any
from urllib.parse import parse_qs, urlsplit

import requests
from requests.adapters import BaseAdapter

from velmora.canned_reply import json_response

Reply = tuple[int, Any]


class SampleDegiro(BaseAdapter):
    def __init__(self, account: Mapping[str, Any]) -> None:
        super().__init__()
        self.account = account
        self._sessions: set[str] = set()
        self._lock = threading.Lock()

    def send(  # type: ignore[override]  # the keyword arguments are those requests passes
        self, request: requests.PreparedRequest, **kwargs: Any
    ) -> requests.Response:
        body = request.body if isinstance(request.body, (bytes, str)) else None  # the library sends no streams
        status, reply = self.answer(request.method or "GET", str(request.url), body)
        return json_response(request, status, reply)

    def close(self) -> None:
        pass

    def answer(self, method: str, url: str, body: bytes | str | None) -> Reply:
        from degiro_connector.core.constants import urls

        parts = urlsplit(url)
        address, _, path_parameters = f"{parts.scheme}://{parts.netloc}{parts.path}".partition(";")
        query = {key: values[-1] for key, values in parse_qs(parts.query).items()}
        payload = json.loads(body) if body else None

        if method == "POST" and address == urls.LOGIN:
            return self._sign_in(payload)
        session_id = query.get("sessionId") or path_parameters.partition("jsessionid=")[2]
        with self._lock:
            if session_id not in self._sessions:
                return 401, {"errors": [{"text": "not signed in"}]}
        number = str(self.account["clientDetails"]["data"]["intAccount"])
        if method == "GET" and address == urls.CLIENT_DETAILS:
            return 200, self.account["clientDetails"]
        if method == "GET" and address == f"{urls.UPDATE}/{number}" and query.get("intAccount") == number:
            return 200, self._update(query)
        if method == "POST" and address == urls.PRODUCTS_INFO and query.get("intAccount") == number:
            products = self.account["products"]
            return 200, {"data": {str(pid): products[str(pid)] for pid in payload or [] if str(pid) in products}}
        if method == "GET" and address == urls.PRODUCT_SEARCH_DICTIONARY:
            return 200, self.account["productsConfig"]
        if method == "GET":
            from velmora.sample.history import history_reply, load_history

            history = history_reply(load_history(), address, query, number)
            if history is not None:
                return history
        if method == "PUT" and address == urls.LOGOUT:
            with self._lock:
                self._sessions.discard(session_id)
            return 200, None
        return 404, {"errors": [{"text": "not part of the sample account"}]}

    def _sign_in(self, payload: Any) -> Reply:
        if (
            not isinstance(payload, dict)
            or payload.get("username") != self.account["username"]
            or payload.get("password") != self.account["password"]
        ):
            return 400, {"loginFailures": 1, "status": 3, "statusText": "badCredentials"}
        session_id = secrets.token_hex(16).upper()
        with self._lock:
            self._sessions.add(session_id)
        return 200, {"isPassCodeEnabled": False, "locale": "nl_NL", "sessionId": session_id, "status": 0,
                     "statusText": "success"}

    def _update(self, query: Mapping[str, str]) -> dict[str, Any]:
        # DEGIRO answers with the sections asked for, each named by a query parameter,
        # each in its nested form: a position a "positionrow" of name/value pairs, the totals a list of pairs.
        reply: dict[str, Any] = {}
        if "portfolio" in query:
            portfolio = self.account["portfolio"]
            rows = [
                {"name": "positionrow", "id": row["id"], "isAdded": True, "value": name_value_pairs(row)}
                for row in portfolio["values"]
            ]
            reply["portfolio"] = {"isAdded": True, "lastUpdated": portfolio["lastUpdated"], "name": "portfolio",
                                  "value": rows}
        if "totalPortfolio" in query:
            totals = self.account["totalPortfolio"]
            reply["totalPortfolio"] = {"isAdded": True, "lastUpdated": totals["lastUpdated"],
                                       "name": "totalPortfolio", "value": name_value_pairs(totals["values"])}
        return reply


def name_value_pairs(fields: Mapping[str, Any]) -> list[dict[str, Any]]:
    return [{"name": name, "value": value, "isAdded": True} for name, value in fields.items()]
