"""The history's requests that need nothing of one another, sent side by side.

A read gathers a step's requests in a ``Batch`` (the windows of each kind, the
update, the dictionary) and sends them together: at most three in flight, the
first failure ending the step with its error (``velmora.connector.side_by_side``).
Each request added gives back a function that answers it once the batch is sent;
the windows of a period give their rows merged in the windows' order, exactly as
``windows.fetch_in_windows`` merges them one after another.
"""

from __future__ import annotations

import datetime
from collections.abc import Callable, Iterable
from functools import partial
from typing import Any, TypeVar

from velmora.degiro_records.windows import fetch_in_windows, windows

Answer = TypeVar("Answer")
Rows = list[dict[str, Any]]


class Batch:
    def __init__(self) -> None:
        self._calls: list[Callable[[], Any]] = []
        self._answers: list[Any] | None = None

    def add(self, call: Callable[[], Answer]) -> Callable[[], Answer]:
        """Add a request; the function returned gives its answer once the batch is sent."""
        index = len(self._calls)
        self._calls.append(call)
        return lambda: self._answer(index)

    def add_windows(
        self, fetch: Callable[[datetime.date, datetime.date], Iterable[dict[str, Any]]],
        start: datetime.date, end: datetime.date,
    ) -> Callable[[], Rows]:
        """Add a request per window of the period; the function returned gives the period's rows."""
        answers = {span: self.add(partial(lambda first, last: list(fetch(first, last)), *span))
                   for span in windows(start, end)}
        return lambda: fetch_in_windows(lambda first, last: answers[(first, last)](), start, end)

    def send(self) -> None:
        from velmora.connector.side_by_side import side_by_side

        self._answers = side_by_side(self._calls)

    def _answer(self, index: int) -> Any:
        if self._answers is None:
            raise RuntimeError("the batch's requests have not been sent yet")
        return self._answers[index]
