"""HTTP sessions for the client library: a time limit on every request, and the reason of the last failure.

The library sends every request without a time limit, so one that DEGIRO never
answers would block the caller for good. It also turns every failure of a
sign-in request into the same "No session id returned.", so the sessions
remember why the last request failed for the sign-in to tell the caller.

``answered_by(adapter)`` lets a ``requests`` transport adapter answer every
request sent in its ``with`` block, whatever the address: the sample account
is served that way from data in the package, so it never reaches the network.
"""

from __future__ import annotations

from collections.abc import Iterator
from contextlib import contextmanager
from contextvars import ContextVar
from typing import Any

import requests
from requests.adapters import BaseAdapter
from degiro_connector.core.constants import headers as library_headers
from degiro_connector.core.constants import urls
from degiro_connector.core.models.model_session import ModelSession


# A context variable, not a module global: the block's requests are answered by its
# adapter while other threads keep talking to DEGIRO.
_answering_adapter: ContextVar[BaseAdapter | None] = ContextVar("velmora_answering_adapter", default=None)


@contextmanager
def answered_by(adapter: BaseAdapter) -> Iterator[BaseAdapter]:
    """Send every request of this thread's sessions, inside the block, to ``adapter``."""
    token = _answering_adapter.set(adapter)
    try:
        yield adapter
    finally:
        _answering_adapter.reset(token)


class ScheduledMaintenance(requests.RequestException):
    """DEGIRO answered a sign-in with HTTP 405, its sign of scheduled maintenance."""


class TimedSessions(ModelSession):
    """The library's per-thread sessions, each a ``TimedSession`` of this owner."""

    def __init__(self, timeout: float, hooks: dict[str, Any] | None = None) -> None:
        super().__init__(hooks=hooks)
        self.timeout = timeout
        self.failure: BaseException | None = None

    def build_session(  # type: ignore[override]  # an instance method: the sessions need their owner
        self, headers: dict[str, str] | None = None, hooks: dict[str, Any] | None = None
    ) -> requests.Session:
        session = TimedSession(self)
        session.headers.update(headers if isinstance(headers, dict) else library_headers.HEADERS)
        if isinstance(hooks, dict):
            session.hooks.update(hooks)
        return session


class TimedSession(requests.Session):
    def __init__(self, owner: TimedSessions) -> None:
        super().__init__()
        self._owner = owner

    def get_adapter(self, url: str) -> BaseAdapter:
        adapter = _answering_adapter.get()
        return super().get_adapter(url) if adapter is None else adapter

    def send(self, request: requests.PreparedRequest, **kwargs: Any) -> requests.Response:
        if kwargs.get("timeout") is None:
            kwargs["timeout"] = self._owner.timeout
        try:
            response = super().send(request, **kwargs)
        except (requests.Timeout, requests.ConnectionError) as error:
            self._owner.failure = error
            raise
        if response.status_code == 405 and request.method == "POST" and str(request.url).startswith(urls.LOGIN):
            # The library would now fetch DEGIRO's maintenance page from a fixed
            # address, with no time limit; the status says enough.
            failure = ScheduledMaintenance("DEGIRO answered the sign-in with 405: scheduled maintenance")
            self._owner.failure = failure
            raise failure
        return response
