"""Independent requests sent side by side: at most three in flight, the first failure ends them all.

Each round trip to DEGIRO takes 100 to 300 ms, and a year of history is a dozen
requests that need nothing of one another. ``side_by_side(calls)`` runs such
calls in worker threads, at most ``IN_FLIGHT`` at a time (DEGIRO is not asked
more of at once), and gives their results in the order of the calls, whatever
order the answers came in. Each call runs in a copy of the caller's context, so
what the caller set up (the sample account's answers, the day's cache of
static data) holds for it too; the API's sessions share one connection pool
(``transport``), and each request has its own deadline, as any request has.

A single call runs in the caller's thread. The first call to fail ends the whole: the calls not started are never
started, those in flight are cancelled (their sockets shut down), and that
first error is raised. Ctrl-C does the same.

A call may raise ``AskAgainAfter(step)``: the step (signing in afresh when
DEGIRO refused a kept session) is run in the caller's own thread, where a
prompt or Ctrl-C is at home, while no new call is started; then the call is
asked again.
"""

from __future__ import annotations

import contextvars
from collections.abc import Callable, Sequence
from concurrent.futures import FIRST_COMPLETED, Future, ThreadPoolExecutor, wait
from contextvars import ContextVar
from typing import Any, TypeVar

from velmora.connector.transport import Cancellation, cancellable

IN_FLIGHT = 3  # requests sent to DEGIRO at once, at most

Result = TypeVar("Result")


class AskAgainAfter(Exception):  # noqa: N818  (a request, not an error)
    """Raised by a side-by-side call: run ``step()`` in the caller's thread, then ask the call again."""

    def __init__(self, step: Callable[[], object]) -> None:
        super().__init__("to be asked again after a step in the caller's thread")
        self.step = step


_in_worker: ContextVar[bool] = ContextVar("velmora_side_by_side_worker", default=False)


def in_worker() -> bool:
    """Whether this code runs as one of ``side_by_side``'s calls, in a worker thread."""
    return _in_worker.get()


def side_by_side(calls: Sequence[Callable[[], Result]], at_most: int | None = None) -> list[Result]:
    """Each call's result, in the calls' order; the calls run at most ``at_most`` (``IN_FLIGHT``) at a time."""
    at_most = IN_FLIGHT if at_most is None else at_most
    if len(calls) < 2:
        return [call() for call in calls]  # nothing to send beside it: in the caller's thread
    results: dict[int, Any] = {}
    waiting = list(range(len(calls)))
    waiting.reverse()  # popped from the end: the first call first
    running: dict[Future[Any], int] = {}
    cancellation = Cancellation()
    executor = ThreadPoolExecutor(max_workers=min(at_most, len(calls)), thread_name_prefix="velmora-request")
    try:
        while waiting or running:
            while waiting and len(running) < at_most:
                index = waiting.pop()
                running[executor.submit(contextvars.copy_context().run, as_worker, calls[index], cancellation)] = index
            done, _ = wait(running, return_when=FIRST_COMPLETED)
            # Of calls that ended together, the first in order speaks first.
            for future in sorted(done, key=running.__getitem__):
                index = running.pop(future)
                error = future.exception()
                if isinstance(error, AskAgainAfter):
                    error.step()
                    waiting.append(index)
                elif error is not None:
                    raise error
                else:
                    results[index] = future.result()
    except BaseException:
        cancellation.cancel()
        raise
    finally:
        executor.shutdown(wait=True, cancel_futures=True)
    return [results[index] for index in range(len(calls))]


def as_worker(call: Callable[[], Result], cancellation: Cancellation) -> Result:
    _in_worker.set(True)
    with cancellable(cancellation):
        return call()

