"""CSV as every command writes it: ``\\n`` line ends, and no cell a spreadsheet would run as a formula.

A spreadsheet takes a cell that begins with ``=``, ``+``, ``-`` or ``@`` (and,
in some, a tab or a carriage return) for a formula, and a product name from
DEGIRO is not ours to trust. Such a text cell gets a ``'`` in front, which
spreadsheets show as text. Numbers are written as they are: a negative amount
stays a number.
"""

from __future__ import annotations

import csv
import io
from collections.abc import Iterable, Sequence
from typing import Any

from velmora.valuation.amounts import plain_text

FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def cell(value: Any) -> Any:
    """What goes in the cell for ``value``: None as an empty cell, a formula-like text behind a ``'``.

    A float is written as its own digits without an exponent (``0.00005``, not ``5e-05``), and being
    a number it is never defused, a negative one included.
    """
    if value is None:
        return ""
    if isinstance(value, float):
        return plain_text(value)
    if isinstance(value, str) and value.startswith(FORMULA_STARTS):
        return "'" + value
    return value


def csv_text(header: Sequence[str], rows: Iterable[Sequence[Any]]) -> str:
    """A header line, then one line per row, each ending in ``\\n`` but the last."""
    # The writer quotes a cell holding a character of its line ending only: with "\n" as the ending,
    # a lone "\r" would go out bare and split the row when read back. So each row is written with
    # "\r\n", which quotes both, and its own ending alone is then made "\n".
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n")
    lines = []
    for row in ([*header], *rows):
        out.seek(0)
        out.truncate()
        writer.writerow([cell(value) for value in row])
        lines.append(out.getvalue().removesuffix("\r\n"))
    return "\n".join(lines)
