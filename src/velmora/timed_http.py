"""One deadline for the whole of an HTTP exchange on ``requests``: status line, headers and body. Any broker's.

``requests`` alone bounds each read of the socket, not the request: a server
that sends a byte a second would hold the caller for as long as it likes. So
``read_body`` reads the body a piece at a time, each read bounded by what is
left of one deadline; and a ``Watchdog`` shuts the connection's socket down
when that deadline passes, so that a status line and headers sent a byte at a
time cannot hold it either (``http.client`` reads them with no time limit of
its own but the socket's). ``WatchedAdapter``'s connections hand their socket
to the watchdog of the request being sent (``watched_by``).

Both brokers' layers use these: DEGIRO's (``velmora.connector.transport``) and
Trading 212's (``velmora.trading212.transport``), each with its own words for
a deadline that passed.
"""

from __future__ import annotations

import socket
import threading
import time
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from contextvars import ContextVar
from typing import Any

import requests
from requests.adapters import HTTPAdapter
from urllib3 import connection as urllib3_connection
from urllib3 import connectionpool as urllib3_pools
from urllib3 import exceptions as urllib3_errors

BODY_PIECE = 64 * 1024
monotonic = time.monotonic


class Watchdog:
    """Shuts down the socket of one exchange when its deadline passes; a socket watched later, at once."""

    def __init__(self, seconds: float) -> None:
        self.fired = False
        self._done = False
        self._sock: socket.socket | None = None
        self._lock = threading.Lock()
        self._timer = threading.Timer(seconds, self._fire)
        self._timer.daemon = True
        self._timer.start()

    def watch(self, sock: socket.socket) -> None:
        with self._lock:
            self._sock = sock
            if self.fired:
                shut_down(sock)

    def stop(self) -> None:
        with self._lock:
            self._done = True
        self._timer.cancel()

    def fire_now(self) -> None:
        self._timer.cancel()
        self._fire()

    def _fire(self) -> None:
        with self._lock:
            if self._done:
                return
            self.fired = True
            if self._sock is not None:
                shut_down(self._sock)


def shut_down(sock: socket.socket) -> None:
    """End both directions, so that a read blocked on ``sock`` in another thread returns at once."""
    try:
        # The plain socket's own method: an SSL socket's would drop its SSL state under the reading thread.
        socket.socket.shutdown(sock, socket.SHUT_RDWR)
    except OSError:
        pass  # already closed


# The watchdog of the request this thread is sending, for its connection to hand its socket to.
_watchdog: ContextVar[Watchdog | None] = ContextVar("velmora_watchdog", default=None)


@contextmanager
def watched_by(watchdog: Watchdog) -> Iterator[Watchdog]:
    """Let the connection that sends this thread's request inside the block hand its socket to ``watchdog``."""
    token = _watchdog.set(watchdog)
    try:
        yield watchdog
    finally:
        _watchdog.reset(token)


class _Watched:
    def getresponse(self, *args: Any, **kwargs: Any) -> Any:
        watchdog = _watchdog.get()
        sock = getattr(self, "sock", None)
        if watchdog is not None and sock is not None:
            watchdog.watch(sock)
        return super().getresponse(*args, **kwargs)  # type: ignore[misc]


class WatchedHTTPConnection(_Watched, urllib3_connection.HTTPConnection):
    pass


class WatchedHTTPSConnection(_Watched, urllib3_connection.HTTPSConnection):
    pass


class WatchedHTTPConnectionPool(urllib3_pools.HTTPConnectionPool):
    ConnectionCls = WatchedHTTPConnection


class WatchedHTTPSConnectionPool(urllib3_pools.HTTPSConnectionPool):
    ConnectionCls = WatchedHTTPSConnection


class WatchedAdapter(HTTPAdapter):
    """``requests``' own adapter, whose connections let the watchdog of their request see their socket."""

    def init_poolmanager(self, *args: Any, **kwargs: Any) -> None:
        super().init_poolmanager(*args, **kwargs)
        self.poolmanager.pool_classes_by_scheme = {
            "http": WatchedHTTPConnectionPool, "https": WatchedHTTPSConnectionPool,
        }


def read_body(response: requests.Response, deadline: float, passed: Callable[[], BaseException]) -> None:
    """Read the whole body into ``response``, each read bounded by what is left until ``deadline``.

    ``passed()`` makes the exception raised when the deadline passes.
    """
    raw = response.raw
    if response._content is not False or raw is None:
        return  # already read (an adapter's own answer), or nothing to read
    connection = getattr(raw, "connection", None)
    sock = getattr(connection, "sock", None)
    pieces = []
    try:
        while True:
            left = deadline - monotonic()
            if left <= 0:
                raise passed()
            if sock is not None:
                sock.settimeout(left)
            try:
                piece = raw.read1(BODY_PIECE, decode_content=True)
            except (TimeoutError, urllib3_errors.ReadTimeoutError):
                raise passed() from None
            except (urllib3_errors.ProtocolError, urllib3_errors.DecodeError, OSError) as error:
                raise requests.exceptions.ChunkedEncodingError(error) from error
            if not piece:
                break
            pieces.append(piece)
    except BaseException:
        response.close()
        raise
    response._content = b"".join(pieces)
    response._content_consumed = True
    raw.release_conn()
