"""The holdings as the command prints them: a table, the JSON text of the records, or CSV.

With ``--values`` the records are the valuation's positions and the table ends
with the account's totals; ``summary`` prints the totals alone. The table shows
money to the cent (a price with any further digits DEGIRO gives); JSON and CSV
carry the figures as the valuation has them. No number is written with an
exponent, nor as a negative zero.
"""

from __future__ import annotations

import csv
import io
import json
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

from velmora.records import StockHolding
from velmora.valuation.amounts import cents_text, plain_text, price_text
from velmora.valuation.records import ValuedHolding

if TYPE_CHECKING:
    from velmora.valuation import Valuation

# The table's columns: title and record key. The other formats give every key.
TABLE_COLUMNS = (("Company", "company"), ("Ticker", "ticker_suffix"), ("Quantity", "quantity"),
                 ("Currency", "currency"), ("Exchange", "exchange_name"))
RIGHT_ALIGNED = {"quantity"}
RECORD_KEYS = tuple(StockHolding.__annotations__)
# The columns --values adds before the exchange; a title ending in "BASE" is completed by the base currency.
VALUE_COLUMNS = (("Price", "price"), ("Break-even", "break_even_price"), ("Value BASE", "value"),
                 ("Unrealised BASE", "unrealised_pl"), ("Total P/L BASE", "total_pl"), ("Type", "product_type"))
VALUED_KEYS = tuple(ValuedHolding.__annotations__)
PRICES = {"price", "break_even_price"}
MONEY = {*PRICES, "value", "unrealised_pl", "total_pl"}


def render(holdings_json: str, output_format: str) -> str:
    if output_format == "json":
        return holdings_json
    records: list[dict[str, Any]] = json.loads(holdings_json)
    if output_format == "csv":
        return csv_text(records)
    return table(records)


def render_valued(valuation: Valuation, output_format: str) -> str:
    """The holdings with their figures: the positions' keys in record order, then the totals under a table."""
    positions: list[dict[str, Any]] = [dict(position) for position in valuation["positions"]]
    if output_format == "json":
        return json.dumps(positions)
    if output_format == "csv":
        keys = tuple(positions[0]) if positions else VALUED_KEYS
        return csv_text(positions, keys)
    from velmora.valuation import totals_text

    base = valuation["base_currency"]
    columns = (*TABLE_COLUMNS[:-1], *((title.replace("BASE", base), key) for title, key in VALUE_COLUMNS),
               TABLE_COLUMNS[-1])
    return f"{table(positions, columns)}\n\n{totals_text(valuation)}"


def render_summary(valuation: Valuation, output_format: str) -> str:
    """The account's figures: ``totals_text``, or as JSON the valuation without its positions."""
    if output_format == "json":
        return json.dumps({key: value for key, value in valuation.items() if key != "positions"})
    from velmora.valuation import totals_text

    return totals_text(valuation)


def csv_text(records: Sequence[dict[str, Any]], keys: Sequence[str] = RECORD_KEYS) -> str:
    """A header of the record keys, then one row per record; a missing detail (None) is an empty cell."""
    out = io.StringIO()
    writer = csv.writer(out)
    writer.writerow(keys)
    for record in records:
        writer.writerow([cell(record[key]) for key in keys])
    return out.getvalue().removesuffix("\r\n")


def table(records: Sequence[dict[str, Any]], columns: Sequence[tuple[str, str]] = TABLE_COLUMNS) -> str:
    if not records:
        return "No holdings."
    rows = [[cell_text(record[key], key) for _, key in columns] for record in records]
    titles = [title for title, _ in columns]
    widths = [max(len(cell) for cell in column) for column in zip(titles, *rows)]

    def line(cells: list[str]) -> str:
        return "  ".join(
            cell.rjust(width) if key in RIGHT_ALIGNED or key in MONEY else cell.ljust(width)
            for cell, width, (_, key) in zip(cells, widths, columns)
        ).rstrip()

    return "\n".join([line(titles), line(["-" * width for width in widths]), *map(line, rows)])


def cell(value: Any) -> Any:
    """A CSV cell: a missing detail (None) is empty, a float its own digits without an exponent."""
    if value is None:
        return ""
    if isinstance(value, float):
        return plain_text(value)
    return value


def cell_text(value: Any, key: str = "") -> str:
    if value is None:
        return "-"
    if key in PRICES:
        return price_text(value)
    if key in MONEY:
        return cents_text(value)
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    if isinstance(value, float):
        return plain_text(value)
    return str(value)
