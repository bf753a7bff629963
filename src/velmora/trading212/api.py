"""``Trading212API``: the read endpoints of Trading 212's public API, as Python lists and dicts.

One object per API key: each method is one endpoint, its pages followed whole,
its requests paced (``pacing``), its failures told in one line
(``errors``), the key kept out of every log and message (``transport``). The
instrument list is kept a day on disk (``instruments_cache``).

The base URL is, in this order: ``base_url=``; ``VELMORA_TRADING212_URL`` (a proxy,
the tests' fake), turned to the environment asked for where the address names
the other one (``/live/`` for ``/demo/``, ``live.`` for ``demo.``), so that one
setting serves both environments; else Trading 212's own address of the
environment.

A 401 to the account summary is told apart: one summary request at the other
environment's address (``live`` and ``demo`` swapped in the base URL) says
whether the key belongs there; a base URL naming neither is not probed.
"""

from __future__ import annotations

import logging
import os
import re
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any
from urllib.parse import urlsplit

import requests
from requests.adapters import BaseAdapter

from velmora.trading212.errors import KeyRefusedError, ScopeMissingError, Trading212RequestError
from velmora.trading212.instruments_cache import InstrumentsCache
from velmora.trading212.pacing import Pacer
from velmora.trading212.transport import Trading212Session, origin

logger = logging.getLogger("velmora.trading212")

ENVIRONMENTS = ("live", "demo")
OFFICIAL_URLS = {
    "live": "https://live.trading212.com/api/v0",
    "demo": "https://demo.trading212.com/api/v0",
}
URL_VARIABLE = "VELMORA_TRADING212_URL"
DEFAULT_REQUEST_TIMEOUT = 30.0
PAGE_LIMIT = 50  # the most Trading 212 gives in one page of history
# A history longer than this many pages is not followed further: pages that never end are an error, not a wait.
MOST_PAGES = 10_000
# A 429 is waited out and the request sent again, this many times at most.
MOST_ATTEMPTS = 6
# The words the other environment's key is told in, by the environment asked for.
OTHER_ENVIRONMENT = {
    "live": "this is a key of the practice environment: add --demo",
    "demo": "this is a key of the live environment: leave out --demo",
}
_ENVIRONMENT_WORD = re.compile(r"(?<![A-Za-z0-9])(live|demo)(?![A-Za-z0-9])")


@dataclass(frozen=True)
class Endpoint:
    path: str  # under the base URL
    what: str  # what it reads, in messages: "the request for <what>"


SUMMARY = Endpoint("/equity/account/summary", "the account summary")
POSITIONS = Endpoint("/equity/positions", "positions")
EXCHANGES = Endpoint("/equity/metadata/exchanges", "the exchange list")
INSTRUMENTS = Endpoint("/equity/metadata/instruments", "the instrument list")
ORDERS = Endpoint("/equity/history/orders", "the order history")
DIVIDENDS = Endpoint("/equity/history/dividends", "the dividend history")
TRANSACTIONS = Endpoint("/equity/history/transactions", "the transaction history")


def swapped_environment(url: str) -> str | None:
    """``url`` with ``live`` and ``demo`` swapped where they stand as words; None when it names neither."""
    if not _ENVIRONMENT_WORD.search(url):
        return None
    return _ENVIRONMENT_WORD.sub(lambda match: "demo" if match[1] == "live" else "live", url)


def resolve_base_url(environment: str, base_url: str | None) -> str:
    if base_url is None:
        configured = os.environ.get(URL_VARIABLE, "").strip()
        if configured:
            words = set(_ENVIRONMENT_WORD.findall(configured))
            swapped = swapped_environment(configured) if environment not in words else None
            base_url = configured if swapped is None else swapped
        else:
            base_url = OFFICIAL_URLS[environment]
    base_url = base_url.rstrip("/")
    parts = urlsplit(base_url)
    if parts.scheme not in ("http", "https") or not parts.hostname:
        raise ValueError(f"the Trading 212 address must be an http or https URL, not {base_url!r}")
    if parts.username is not None or parts.password is not None:
        raise ValueError("the Trading 212 address must not hold a user name or password")
    return base_url


class Trading212API:
    """The read endpoints of Trading 212's API for one key pair in one environment."""

    def __init__(self, api_key: str, api_secret: str, *, environment: str = "live", base_url: str | None = None,
                 request_timeout: float | None = None,
                 on_rate_limit: Callable[[float], object] | None = None,
                 adapter: BaseAdapter | None = None) -> None:
        if environment not in ENVIRONMENTS:
            raise ValueError(f"environment must be 'live' or 'demo', not {environment!r}")
        for name, value in (("api_key", api_key), ("api_secret", api_secret)):
            if not isinstance(value, str) or not value:
                raise ValueError(f"{name} must be a non-empty str")
        timeout = DEFAULT_REQUEST_TIMEOUT if request_timeout is None else float(request_timeout)
        if not timeout > 0:
            raise ValueError("request_timeout must be a positive number of seconds")
        self.environment = environment
        self.base_url = resolve_base_url(environment, base_url)
        self._adapter = adapter
        self._session = Trading212Session(api_key, api_secret, self.base_url, timeout, adapter)
        self._pacer = Pacer(on_rate_limit)
        self._instruments: list[dict[str, Any]] | None = None

    def __repr__(self) -> str:
        return f"Trading212API(environment={self.environment!r}, base_url={self.base_url!r})"

    def __getstate__(self) -> Any:
        raise TypeError("a Trading212API holds an API key and is not pickled")

    # --- the endpoints

    def account_summary(self) -> dict[str, Any]:
        """The account's id, currency, total value, cash and investments."""
        try:
            return self._object(self._get(self.base_url, SUMMARY), SUMMARY)
        except KeyRefusedError:
            raise KeyRefusedError(self._why_refused()) from None

    def positions(self) -> list[dict[str, Any]]:
        """The open positions, quantities fractional as held."""
        return self._list(self._get(self.base_url, POSITIONS), POSITIONS)

    def exchanges(self) -> list[dict[str, Any]]:
        """The exchanges with their working schedules."""
        return self._list(self._get(self.base_url, EXCHANGES), EXCHANGES)

    def instruments(self) -> list[dict[str, Any]]:
        """Every instrument Trading 212 offers: from the cache folder when read less than a day ago.

        Read once per object at most. Answers of a transport adapter (``adapter=``: the sample account) are not
        Trading 212's, and are neither kept in nor read from the cache folder.
        """
        if self._instruments is not None:
            return self._instruments
        cache = None if self._adapter is not None else InstrumentsCache(self.base_url)
        kept = None if cache is None else cache.read()
        if kept is not None:
            logger.debug("the instrument list of %s from the cache folder", self.base_url)
            self._instruments = kept
            return kept
        instruments = self._list(self._get(self.base_url, INSTRUMENTS), INSTRUMENTS)
        if cache is not None:
            cache.write(instruments)
        self._instruments = instruments
        return instruments

    def orders(self) -> list[dict[str, Any]]:
        """Every historical order with its fill, newest first as given, every page."""
        return self._pages(ORDERS)

    def dividends(self) -> list[dict[str, Any]]:
        """Every dividend paid, every page."""
        return self._pages(DIVIDENDS)

    def transactions(self) -> list[dict[str, Any]]:
        """Every deposit, withdrawal, fee and transfer, every page."""
        return self._pages(TRANSACTIONS)

    def close(self) -> None:
        self._session.close()

    def __enter__(self) -> Trading212API:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    # --- requests

    def _pages(self, endpoint: Endpoint) -> list[dict[str, Any]]:
        """The items of every page, in order: the first page asked with only ``limit``, the rest as given."""
        url = f"{self.base_url}{endpoint.path}?limit={PAGE_LIMIT}"
        items: list[dict[str, Any]] = []
        seen: set[str] = set()
        for _ in range(MOST_PAGES):
            page = self._get_url(url, endpoint)
            if not (isinstance(page, dict) and is_list_of_objects(page.get("items"))
                    and isinstance(page.get("nextPagePath", None), (str, type(None)))):
                raise wrong_shape(endpoint, "a page of items")
            items.extend(page["items"])
            next_path = page.get("nextPagePath")
            if not next_path:
                return items
            if not next_path.startswith("/") or next_path.startswith("//"):
                raise wrong_shape(endpoint, "a page whose next page's path begins at the host's root")
            if next_path in seen:
                raise Trading212RequestError(f"Trading 212's pages of {endpoint.what} lead back to a page already read")
            seen.add(next_path)
            # From the host's root, whole: the cursor and, for transactions, the time with it.
            url = origin(self.base_url) + next_path
        raise Trading212RequestError(f"Trading 212's pages of {endpoint.what} did not end within {MOST_PAGES} pages")

    def _get(self, base_url: str, endpoint: Endpoint) -> Any:
        return self._get_url(base_url + endpoint.path, endpoint)

    def _get_url(self, url: str, endpoint: Endpoint) -> Any:
        """The JSON of the reply to ``GET url``: rate limits waited out, errors raised in one line."""
        key = origin(url) + urlsplit(url).path
        response: requests.Response | None = None
        for _ in range(MOST_ATTEMPTS):
            with self._pacer.turn(key, endpoint.path, endpoint.what) as turn:
                response = self._session.get(url, endpoint.what)
                logger.debug("GET %s: %s (%s of %s left)", urlsplit(url).path, response.status_code,
                             response.headers.get("x-ratelimit-remaining", "?"),
                             response.headers.get("x-ratelimit-limit", "?"))
                turn.learn(response.headers, response.status_code)
            if response.status_code != 429:
                break
        assert response is not None
        status = response.status_code
        if status == 429:
            raise Trading212RequestError(
                f"Trading 212 kept refusing the request for {endpoint.what} for its rate limit (HTTP 429): "
                "try again later")
        if status == 401:
            raise KeyRefusedError(wrong_key_message())
        if status == 403:
            raise ScopeMissingError(
                f"the API key lacks the permission to read {endpoint.what}: allow it for the key in "
                "Trading 212's app (Settings, API), or make a key with it (HTTP 403)")
        if status == 408:
            raise Trading212RequestError(f"Trading 212 timed out answering the request for {endpoint.what} "
                                         "(HTTP 408): try again later")
        if not 200 <= status < 300:
            reason = f" {response.reason}" if response.reason else ""
            raise Trading212RequestError(
                f"Trading 212 answered the request for {endpoint.what} with HTTP {status}{reason}")
        try:
            return response.json()
        except (ValueError, RecursionError):
            raise Trading212RequestError(
                f"Trading 212's answer to the request for {endpoint.what} is not JSON") from None

    def _why_refused(self) -> str:
        """Why the account-summary request got 401: the other environment's key, or a wrong key or secret."""
        other = swapped_environment(self.base_url)
        if other is None:
            return wrong_key_message(", or a key of another environment")
        try:
            self._get(other, SUMMARY)
        except (KeyRefusedError, ConnectionError):
            return wrong_key_message()
        except ScopeMissingError:
            pass  # known there, without the summary's permission: still the other environment's key
        return f"Trading 212 refused the API key (HTTP 401): {OTHER_ENVIRONMENT[self.environment]}"

    @staticmethod
    def _object(reply: Any, endpoint: Endpoint) -> dict[str, Any]:
        if not isinstance(reply, dict):
            raise wrong_shape(endpoint, "an object")
        return reply

    @staticmethod
    def _list(reply: Any, endpoint: Endpoint) -> list[dict[str, Any]]:
        if not is_list_of_objects(reply):
            raise wrong_shape(endpoint, "a list of objects")
        return reply  # type: ignore[no-any-return]


def wrong_key_message(more: str = "") -> str:
    return f"Trading 212 refused the API key (HTTP 401): a wrong key or secret{more}"


def wrong_shape(endpoint: Endpoint, expected: str) -> Trading212RequestError:
    return Trading212RequestError(f"Trading 212's answer to the request for {endpoint.what} is not {expected}")


def is_list_of_objects(value: Any) -> bool:
    return isinstance(value, list) and all(isinstance(entry, dict) for entry in value)
