"""Text tables that fit the terminal: widths in display cells, columns dropped in a stated order.

A table written to a terminal is made to fit its width: first the shortenable
column (the company name) is cut, with ``…``, down to ``SHORTEN_FIRST_TO``
cells; if that is not enough, the droppable columns go one at a time, lowest
``drop_rank`` first, the shortenable column getting back what they free; last,
the shortenable column is cut down to ``SHORTEST``. A table that is piped or
written to a file is printed whole, so that nothing is lost to a reader that is
not a person.

Widths are counted in display cells: a CJK character takes two, a combining
accent none, so columns line up on screen where ``len`` would misalign them.
"""

from __future__ import annotations

import os
import sys
import unicodedata
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TextIO

from wcwidth import wcswidth, wcwidth

GAP = "  "
SHORTEN_FIRST_TO = 18
SHORTEST = 8
FALLBACK_WIDTH = 80


@dataclass(frozen=True)
class Column:
    title: str
    right: bool = False  # numbers line up on the right
    drop_rank: int | None = None  # None: always shown; otherwise the lowest rank goes first
    shortenable: bool = False  # long free text, cut with an ellipsis when space is short


def display_width(text: str) -> int:
    """The cells ``text`` takes on a terminal."""
    width = wcswidth(text)
    if width >= 0:
        return width
    # A control character somewhere: it takes no cell, the rest are counted one by one.
    return sum(max(wcwidth(char), 0) for char in text)


def shorten(text: str, width: int, ellipsis: str = "…") -> str:
    """``text`` cut to at most ``width`` display cells, ending in ``ellipsis`` when cut."""
    if display_width(text) <= width:
        return text
    room = width - display_width(ellipsis)
    kept, used = [], 0
    for char in text:
        cells = max(wcwidth(char), 0)
        if used + cells > room:
            break
        kept.append(char)
        used += cells
    # A combining mark belongs to the character before it, which may just have been cut off.
    while kept and unicodedata.combining(kept[-1]):
        kept.pop()
    return "".join(kept).rstrip() + ellipsis


def terminal_width(stream: TextIO) -> int | None:
    """The width to fit a table to: the terminal's (or ``COLUMNS``) when ``stream`` is one, else None."""
    try:
        if not stream.isatty():
            return None
    except (AttributeError, ValueError):  # no stream, or a closed one
        return None
    columns = os.environ.get("COLUMNS", "")
    if columns.isdigit() and int(columns) > 0:
        return int(columns)
    try:
        return os.get_terminal_size(stream.fileno()).columns or FALLBACK_WIDTH
    except OSError:
        return FALLBACK_WIDTH


def ellipsis_for(stream: TextIO | None) -> str:
    """``…`` where the output encoding can show it, else three dots."""
    encoding = getattr(stream, "encoding", None) or "utf-8"
    try:
        "…".encode(encoding)
    except (UnicodeEncodeError, LookupError):
        return "..."
    return "…"


def render(
    columns: Sequence[Column], rows: Sequence[Sequence[str]], width: int | None = None, ellipsis: str = "…"
) -> str:
    """The titles, a rule and the rows, fitted to ``width`` display cells when it is given."""
    shown = list(range(len(columns)))
    limits: dict[int, int] = {}
    if width is not None:
        shown, limits = fit(columns, rows, width, display_width(ellipsis))

    def cell(index: int, text: str) -> str:
        limit = limits.get(index)
        return text if limit is None else shorten(text, limit, ellipsis)

    table = [[cell(i, columns[i].title) for i in shown], *([cell(i, row[i]) for i in shown] for row in rows)]
    widths = [max(display_width(line[at]) for line in table) for at in range(len(shown))]

    def line(cells: Sequence[str]) -> str:
        padded = []
        for text, cell_width, index in zip(cells, widths, shown):
            pad = " " * (cell_width - display_width(text))
            padded.append(pad + text if columns[index].right else text + pad)
        return GAP.join(padded).rstrip()

    return "\n".join([line(table[0]), line(["-" * w for w in widths]), *map(line, table[1:])])


def fit(
    columns: Sequence[Column], rows: Sequence[Sequence[str]], width: int, ellipsis_width: int
) -> tuple[list[int], dict[int, int]]:
    """Which columns to show, and the width each shortenable one is cut to, for a table of ``width`` cells."""
    natural = [max(display_width(text) for text in (column.title, *(row[i] for row in rows)))
               for i, column in enumerate(columns)]
    shortenable = [i for i, column in enumerate(columns) if column.shortenable]
    droppable = sorted((column.drop_rank, i) for i, column in enumerate(columns) if column.drop_rank is not None)
    shown = list(range(len(columns)))

    def attempt(floor: int) -> dict[int, int] | None:
        """The cut shortenable columns, if cutting them no shorter than ``floor`` makes the table fit."""
        fixed = sum(natural[i] for i in shown if i not in shortenable) + len(GAP) * (len(shown) - 1)
        cut = [i for i in shortenable if i in shown]
        if not cut:
            return {} if fixed <= width else None
        room = (width - fixed) // len(cut)
        limits = {i: min(natural[i], room) for i in cut}
        if any(limit < min(natural[i], max(floor, ellipsis_width + 1)) for i, limit in limits.items()):
            return None
        return {i: limit for i, limit in limits.items() if limit < natural[i]}

    for floor in (SHORTEN_FIRST_TO, SHORTEST):
        candidates = list(droppable)
        while True:
            limits = attempt(floor)
            if limits is not None:
                return shown, limits
            if not candidates:
                break
            shown.remove(candidates.pop(0)[1])
        shown = list(range(len(columns)))
    # Even the fewest columns do not fit: show them all and let the terminal wrap, as before.
    return shown, {}
