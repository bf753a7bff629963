"""The holdings as the command prints them: a table, the JSON text of the records, or CSV."""

from __future__ import annotations

import csv
import io
import json
from collections.abc import Sequence
from typing import Any

from velmora.records import StockHolding

# The table's columns: title and record key. The other formats give every key.
TABLE_COLUMNS = (("Company", "company"), ("Ticker", "ticker_suffix"), ("Quantity", "quantity"),
                 ("Currency", "currency"), ("Exchange", "exchange_name"))
RIGHT_ALIGNED = {"quantity"}
RECORD_KEYS = tuple(StockHolding.__annotations__)


def render(holdings_json: str, output_format: str) -> str:
    if output_format == "json":
        return holdings_json
    records: list[dict[str, Any]] = json.loads(holdings_json)
    if output_format == "csv":
        return csv_text(records)
    return table(records)


def csv_text(records: Sequence[dict[str, Any]]) -> str:
    """A header of the record keys, then one row per record; a missing detail (None) is an empty cell."""
    out = io.StringIO()
    writer = csv.writer(out)
    writer.writerow(RECORD_KEYS)
    for record in records:
        writer.writerow(["" if record[key] is None else record[key] for key in RECORD_KEYS])
    return out.getvalue().removesuffix("\r\n")


def table(records: Sequence[dict[str, Any]]) -> str:
    if not records:
        return "No holdings."
    rows = [[cell_text(record[key]) for _, key in TABLE_COLUMNS] for record in records]
    titles = [title for title, _ in TABLE_COLUMNS]
    widths = [max(len(cell) for cell in column) for column in zip(titles, *rows)]

    def line(cells: list[str]) -> str:
        return "  ".join(
            cell.rjust(width) if key in RIGHT_ALIGNED else cell.ljust(width)
            for cell, width, (_, key) in zip(cells, widths, TABLE_COLUMNS)
        ).rstrip()

    return "\n".join([line(titles), line(["-" * width for width in widths]), *map(line, rows)])


def cell_text(value: Any) -> str:
    if value is None:
        return "-"
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)
