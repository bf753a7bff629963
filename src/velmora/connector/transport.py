"""HTTP sessions for the client library: one deadline for every request, and the reason of the last failure.

The library sends every request without a time limit, so one that DEGIRO never
answers would block the caller for good. ``requests`` alone would bound each
read of the socket, not the request: a server that sends a byte a second would
hold the caller for as long as it likes. So the body is read here, a piece at a
time, each read bounded by what is left of one deadline for the whole request;
and a watchdog shuts the connection's socket down when that deadline passes, so
that a status line and headers sent a byte at a time cannot hold it either
(``http.client`` reads them with no time limit of its own but the socket's).
Those pieces are any broker's, in ``velmora.timed_http``; this module gives them DEGIRO's words.

The library also turns every failure into the same "No session id returned.",
or logs it and answers None, so the sessions remember why the last request
failed (``failure``) and which request DEGIRO refused with an HTTP error
(``refusal``), for the layer to tell the caller. Both are remembered per
thread, since requests may be sent side by side from several threads
(``side_by_side``); those threads' sessions share one connection pool.

Inside ``with cancellable(cancellation):``, ``cancellation.cancel()`` ends
every request sent in the block at once (its socket shut down, as the watchdog
does) and refuses those sent later: the rest of a read that has failed.

``answered_by(adapter)`` lets a ``requests`` transport adapter answer every
request sent in its ``with`` block, whatever the address: the sample account
is served that way from data in the package, so it never reaches the network.
"""

from __future__ import annotations

import json
import threading
import time
from collections.abc import Iterator
from contextlib import contextmanager
from contextvars import ContextVar
from dataclasses import dataclass
from typing import Any

import requests
from requests.adapters import BaseAdapter
from degiro_connector.core.constants import headers as library_headers
from degiro_connector.core.constants import urls
from degiro_connector.core.models.model_session import ModelSession

from velmora import timed_http
from velmora.timed_http import Watchdog, WatchedAdapter, watched_by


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


def answering_adapter() -> BaseAdapter | None:
    """The adapter answering this thread's requests (``answered_by``), or None when they go to their address."""
    return _answering_adapter.get()


class ScheduledMaintenance(requests.RequestException):
    """DEGIRO answered a sign-in with HTTP 405, its sign of scheduled maintenance."""


class DeadlinePassed(requests.exceptions.ReadTimeout, TimeoutError):
    """The whole request, its body included, took longer than its time limit."""


def deadline_passed(limit: float) -> DeadlinePassed:
    return DeadlinePassed(f"DEGIRO's answer took longer than {limit:g} s")


class RequestCancelled(requests.RequestException):
    """The request was cancelled before it was sent: another request of the same read failed."""


class Cancellation:
    """Ends the requests sent under it (``cancellable``) at once, when ``cancel()`` is called."""

    def __init__(self) -> None:
        self.cancelled = False
        self._watchdogs: set[Watchdog] = set()
        self._lock = threading.Lock()

    def cancel(self) -> None:
        with self._lock:
            self.cancelled = True
            watchdogs = list(self._watchdogs)
        for watchdog in watchdogs:
            watchdog.fire_now()

    def watch(self, watchdog: Watchdog) -> None:
        with self._lock:
            self._watchdogs.add(watchdog)
            cancelled = self.cancelled
        if cancelled:
            watchdog.fire_now()

    def forget(self, watchdog: Watchdog) -> None:
        with self._lock:
            self._watchdogs.discard(watchdog)


_cancellation: ContextVar[Cancellation | None] = ContextVar("velmora_cancellation", default=None)


@contextmanager
def cancellable(cancellation: Cancellation) -> Iterator[Cancellation]:
    """Let ``cancellation`` end the requests this thread sends inside the block."""
    token = _cancellation.set(cancellation)
    try:
        yield cancellation
    finally:
        _cancellation.reset(token)


@dataclass(frozen=True)
class Refusal:
    """DEGIRO answered a request with an HTTP error: the status and DEGIRO's own text."""

    status: int
    reason: str
    text: str


# How much of an error reply that is not DEGIRO's JSON is worth quoting.
REFUSAL_TEXT_LIMIT = 200
monotonic = time.monotonic


class TimedSessions(ModelSession):
    """The library's per-thread sessions, each a ``TimedSession`` of this owner, all on one connection pool."""

    def __init__(self, timeout: float, hooks: dict[str, Any] | None = None) -> None:
        super().__init__(hooks=hooks)
        self.timeout = timeout
        self._last = threading.local()  # what this thread's last request left
        # One pool for every thread's session (urllib3's pools are thread-safe): requests sent
        # side by side reuse the connections, instead of each thread opening its own.
        self.adapters = {"https://": WatchedAdapter(), "http://": WatchedAdapter()}

    @property
    def failure(self) -> BaseException | None:
        """Why this thread's last request failed, if it did."""
        failure: BaseException | None = getattr(self._last, "failure", None)
        return failure

    @failure.setter
    def failure(self, failure: BaseException | None) -> None:
        self._last.failure = failure

    @property
    def refusal(self) -> Refusal | None:
        """DEGIRO's HTTP error to this thread's last request, if it was refused."""
        refusal: Refusal | None = getattr(self._last, "refusal", None)
        return refusal

    @refusal.setter
    def refusal(self, refusal: Refusal | None) -> None:
        self._last.refusal = refusal

    def forget(self) -> None:
        """Clear what this thread's last request left, before a new one."""
        self.failure = None
        self.refusal = None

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
        for prefix, adapter in owner.adapters.items():
            self.mount(prefix, adapter)

    def get_adapter(self, url: str) -> BaseAdapter:
        adapter = _answering_adapter.get()
        return super().get_adapter(url) if adapter is None else adapter

    def send(self, request: requests.PreparedRequest, **kwargs: Any) -> requests.Response:
        limit = self._owner.timeout
        deadline = monotonic() + limit
        if kwargs.get("timeout") is None:
            kwargs["timeout"] = limit
        kwargs["stream"] = True  # the body is read below, under the deadline
        cancellation = _cancellation.get()
        if cancellation is not None and cancellation.cancelled:
            cancelled = RequestCancelled("not sent: another request of the same read failed")
            self._owner.failure = cancelled
            raise cancelled
        watchdog = Watchdog(limit)
        if cancellation is not None:
            cancellation.watch(watchdog)
        try:
            with watched_by(watchdog):
                response = super().send(request, **kwargs)
                read_body(response, deadline, limit)
        except requests.RequestException as error:
            if not isinstance(error, DeadlinePassed) and (watchdog.fired or isinstance(error, requests.Timeout)):
                # Whatever broke on the socket the watchdog shut down, and whichever of the two timed
                # out first (the socket or the watchdog, both at the limit), the deadline passed.
                passed = deadline_passed(limit)
                self._owner.failure = passed
                raise passed from None
            if isinstance(error, (requests.Timeout, requests.ConnectionError)):
                self._owner.failure = error
            raise
        finally:
            watchdog.stop()
            if cancellation is not None:
                cancellation.forget(watchdog)
        if response.status_code >= 400:
            self._owner.refusal = refusal_of(response)
        if response.status_code == 405 and request.method == "POST" and str(request.url).startswith(urls.LOGIN):
            # The library would now fetch DEGIRO's maintenance page from a fixed
            # address, with no time limit; the status says enough.
            failure = ScheduledMaintenance("DEGIRO answered the sign-in with 405: scheduled maintenance")
            self._owner.failure = failure
            raise failure
        return response


def read_body(response: requests.Response, deadline: float, limit: float) -> None:
    """Read the whole body into ``response`` before ``deadline``; ``DeadlinePassed`` naming ``limit`` when it passes."""
    timed_http.read_body(response, deadline, lambda: deadline_passed(limit))


def refusal_of(response: requests.Response) -> Refusal:
    """The status and DEGIRO's text of an error reply: the texts of its ``errors``, else the start of the body."""
    text = ""
    try:
        reply = json.loads(response.content)
    except (ValueError, TypeError):
        reply = None
    if isinstance(reply, dict):
        found = reply.get("errors")
        if isinstance(found, list):
            text = "; ".join(
                str(entry.get("text")) for entry in found if isinstance(entry, dict) and entry.get("text")
            )
        elif isinstance(reply.get("error"), str):
            text = reply["error"]
        elif isinstance(reply.get("statusText"), str):
            text = reply["statusText"]
    if not text and reply is None:
        text = " ".join(response.content.decode("utf-8", "replace").split())[:REFUSAL_TEXT_LIMIT]
    return Refusal(status=response.status_code, reason=response.reason or "", text=text)
