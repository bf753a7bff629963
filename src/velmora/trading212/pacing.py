"""The pace of requests to Trading 212: each endpoint's requests spaced evenly, a rate limit waited out.

Trading 212 limits each endpoint per account (every key and program of the
account shares the limit) and punishes bursts even under it. So requests to one
endpoint are spaced by the endpoint's period divided by its limit: at first from
the limits Trading 212 publishes (``PUBLISHED``), then from the
``x-ratelimit-limit`` and ``x-ratelimit-period`` headers of its last reply. When a
reply says nothing is left of the period (``x-ratelimit-remaining: 0``) or is a
429, the next request to that endpoint waits until ``x-ratelimit-reset`` (Unix
time), and ``on_wait(seconds_left)`` is called about once a second meanwhile, for
a countdown. A reset further off than ``LONGEST_WAIT`` is not waited for: it is
a ``Trading212RequestError`` at once (a clock far off, or a limit no command
should sit out).

Requests to one endpoint take turns (``Pacer.turn``), so threads sharing an API
object cannot burst either. The clocks and the sleep are attributes, for tests.
"""

from __future__ import annotations

import logging
import math
import threading
import time
from collections.abc import Callable, Iterator, Mapping
from contextlib import contextmanager
from dataclasses import dataclass

from velmora.trading212.errors import Trading212RequestError

logger = logging.getLogger("velmora.trading212")

# A rate-limit wait longer than this is refused rather than sat out.
LONGEST_WAIT = 120.0
# After a 429 without a usable reset: this long, or the endpoint's spacing when longer.
WAIT_WITHOUT_RESET = 1.0
TELL_EVERY = 1.0


@dataclass(frozen=True)
class Limit:
    """``count`` requests per ``period`` seconds."""

    count: int
    period: float

    @property
    def spacing(self) -> float:
        return self.period / self.count


# Trading 212's published limits, by the endpoint's path under the base URL.
PUBLISHED: dict[str, Limit] = {
    "/equity/account/summary": Limit(1, 5.0),
    "/equity/positions": Limit(1, 1.0),
    "/equity/metadata/instruments": Limit(1, 50.0),
    "/equity/metadata/exchanges": Limit(1, 30.0),
    "/equity/history/orders": Limit(50, 60.0),
    "/equity/history/dividends": Limit(50, 60.0),
    "/equity/history/transactions": Limit(50, 60.0),
    "/equity/history/exports": Limit(1, 60.0),
}
UNLISTED = Limit(1, 1.0)


class _Endpoint:
    def __init__(self, limit: Limit) -> None:
        self.lock = threading.Lock()
        self.limit = limit
        self.last_answer: float | None = None  # monotonic time the last reply came
        self.blocked_until: float | None = None  # monotonic time the rate limit's period resets


class Turn:
    """One request's turn at an endpoint: ``learn(headers)`` with the reply's headers."""

    def __init__(self, pacer: Pacer, endpoint: _Endpoint, what: str) -> None:
        self._pacer = pacer
        self._endpoint = endpoint
        self._what = what

    def learn(self, headers: Mapping[str, str], status: int) -> None:
        self._pacer._learn(self._endpoint, headers, status, self._what)


class Pacer:
    """The spacing and rate-limit waits of one API object's requests, per endpoint."""

    def __init__(self, on_wait: Callable[[float], object] | None = None) -> None:
        self.on_wait = on_wait
        self.monotonic = time.monotonic
        self.wall_clock = time.time
        self.sleep = time.sleep
        self._endpoints: dict[str, _Endpoint] = {}
        self._lock = threading.Lock()

    @contextmanager
    def turn(self, key: str, path: str, what: str) -> Iterator[Turn]:
        """Wait for the endpoint's next slot, then hold it for the block (the request and its reply).

        ``key`` names the endpoint at one address; ``path`` is its path under the base URL, for its published limit.
        """
        with self._lock:
            endpoint = self._endpoints.get(key)
            if endpoint is None:
                endpoint = self._endpoints[key] = _Endpoint(PUBLISHED.get(path, UNLISTED))
        with endpoint.lock:
            self._wait_for_slot(endpoint, what)
            yield Turn(self, endpoint, what)

    def _wait_for_slot(self, endpoint: _Endpoint, what: str) -> None:
        now = self.monotonic()
        if endpoint.blocked_until is not None and endpoint.blocked_until > now:
            logger.debug("waiting %.1f s for Trading 212's rate limit on %s", endpoint.blocked_until - now, what)
            self._count_down(endpoint.blocked_until)
        endpoint.blocked_until = None
        if endpoint.last_answer is not None:
            left = endpoint.last_answer + endpoint.limit.spacing - self.monotonic()
            if left > 0:
                self.sleep(left)

    def _count_down(self, until: float) -> None:
        while (left := until - self.monotonic()) > 0:
            if self.on_wait is not None:
                self.on_wait(left)
            self.sleep(min(TELL_EVERY, left))

    def _learn(self, endpoint: _Endpoint, headers: Mapping[str, str], status: int, what: str) -> None:
        now = self.monotonic()
        endpoint.last_answer = now
        limit = limit_of(headers)
        if limit is not None:
            endpoint.limit = limit
        remaining = number(headers.get("x-ratelimit-remaining"))
        if status != 429 and remaining != 0:
            return
        reset = number(headers.get("x-ratelimit-reset"))
        wait = None if reset is None else reset - self.wall_clock()
        if wait is None or wait <= 0:
            if status != 429:
                return  # nothing left of a period that has already ended
            wait = max(WAIT_WITHOUT_RESET, endpoint.limit.spacing)
        if wait > LONGEST_WAIT:
            raise Trading212RequestError(
                f"Trading 212 asks to wait {math.ceil(wait)} s before the next request for {what}, "
                f"longer than velmora waits ({LONGEST_WAIT:g} s): try again later"
            )
        endpoint.blocked_until = now + wait


def limit_of(headers: Mapping[str, str]) -> Limit | None:
    """The limit the reply's headers state, if they state a usable one."""
    count = number(headers.get("x-ratelimit-limit"))
    period = number(headers.get("x-ratelimit-period"))
    if count is None or period is None or count < 1 or period <= 0 or period > LONGEST_WAIT:
        return None
    return Limit(int(count), period)


def number(text: str | None) -> float | None:
    """A header's value as a finite number, or None."""
    if text is None:
        return None
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None
