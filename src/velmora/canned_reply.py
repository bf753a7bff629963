"""``json_response``: a ``requests`` response made from a reply in hand, as a server's would read.

The sample accounts' transport adapters (DEGIRO's ``velmora.sample.replies``,
Trading 212's ``velmora.trading212.sample.adapter``) answer offline through it,
so that everything above the adapter reads their replies as it reads a server's.
"""

from __future__ import annotations

import json
from collections.abc import Mapping
from typing import Any

import requests
from requests.structures import CaseInsensitiveDict


def json_response(
    request: requests.PreparedRequest, status: int, reply: Any, headers: Mapping[str, str] | None = None
) -> requests.Response:
    """``reply`` as a JSON body (None: an empty body) with ``status``, answering ``request``."""
    response = requests.Response()
    response.status_code = status
    response.headers = CaseInsensitiveDict({"Content-Type": "application/json", **(headers or {})})
    response._content = b"" if reply is None else json.dumps(reply).encode()
    response._content_consumed = True
    response.encoding = "utf-8"
    response.url = str(request.url)
    response.request = request
    response.reason = "OK" if status < 400 else "Error"
    return response
