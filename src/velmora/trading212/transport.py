"""The HTTP session to Trading 212: Basic authentication, one deadline for each whole exchange, an adapter mounted.

Every request carries the API key and secret as HTTP Basic authentication.
The ``Authorization`` value is made here once; the key, the secret and that
value are registered with velmora's log redaction (``velmora.log_redaction``,
which any broker's layer uses) for as long as the session lives, so no record of
velmora, urllib3 or requests shows them, at any level. The object that holds
them shows nothing of them in its ``repr``.

A request's status line, headers and body must all come within
``request_timeout`` (``velmora.timed_http``: a watchdog for the headers, a
bounded read for the body); else ``Trading212Timeout``. A transport adapter
(``adapter=``: the sample account's, offline) answers every request to the
base URL's scheme and host.
"""

from __future__ import annotations

import base64
from typing import Any
from urllib.parse import urlsplit

import requests
from requests.adapters import BaseAdapter

from velmora import log_redaction
from velmora.timed_http import Watchdog, WatchedAdapter, monotonic, read_body, watched_by
from velmora.trading212.errors import Trading212RequestError, Trading212Timeout


class BasicAuth(requests.auth.AuthBase):
    """HTTP Basic authentication with the key as user name and the secret as password; shows neither."""

    def __init__(self, api_key: str, api_secret: str) -> None:
        token = base64.b64encode(f"{api_key}:{api_secret}".encode()).decode("ascii")
        self._header = f"Basic {token}"
        log_redaction.install()
        log_redaction.known.add(self, api_key, api_secret, f"{api_key}:{api_secret}", token)

    def __call__(self, request: requests.PreparedRequest) -> requests.PreparedRequest:
        request.headers["Authorization"] = self._header
        return request

    def __repr__(self) -> str:
        return "BasicAuth(<hidden>)"


class _Passed(Exception):
    """The deadline passed while the body was read; turned into ``Trading212Timeout`` by the caller."""


def origin(url: str) -> str:
    """``scheme://host[:port]`` of ``url``."""
    parts = urlsplit(url)
    return f"{parts.scheme}://{parts.netloc}"


class Trading212Session:
    """GET requests to one Trading 212 address, each within ``timeout`` seconds, authenticated."""

    def __init__(self, api_key: str, api_secret: str, base_url: str, timeout: float,
                 adapter: BaseAdapter | None = None) -> None:
        self.timeout = timeout
        self._auth = BasicAuth(api_key, api_secret)
        self._session = requests.Session()
        self._session.auth = self._auth
        self._session.headers["Accept"] = "application/json"
        self._session.mount("https://", WatchedAdapter())
        self._session.mount("http://", WatchedAdapter())
        if adapter is not None:
            self._session.mount(origin(base_url) + "/", adapter)

    def get(self, url: str, what: str) -> requests.Response:
        """The reply to ``GET url``, its body read; ``what`` names the request in messages."""
        limit = self.timeout
        deadline = monotonic() + limit
        watchdog = Watchdog(limit)
        try:
            with watched_by(watchdog):
                response = self._session.get(url, timeout=limit, stream=True, allow_redirects=False)
                read_body(response, deadline, _Passed)
        except (_Passed, requests.Timeout):
            raise timed_out(what, limit) from None
        except requests.RequestException as error:
            if watchdog.fired:
                raise timed_out(what, limit) from None
            raise Trading212RequestError(
                f"could not reach Trading 212 at {origin(url)} for {what}: {type(error).__name__}"
            ) from None
        finally:
            watchdog.stop()
        return response

    def close(self) -> None:
        self._session.close()

    def __repr__(self) -> str:
        return f"Trading212Session(timeout={self.timeout:g})"

    def __getstate__(self) -> Any:
        raise TypeError("a Trading 212 session holds an API key and is not pickled")


def timed_out(what: str, limit: float) -> Trading212Timeout:
    return Trading212Timeout(
        f"Trading 212 did not answer the request for {what} within {limit:g} s: try again later, "
        "or allow more time with request_timeout"
    )
