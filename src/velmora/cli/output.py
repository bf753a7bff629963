"""The holdings as the command prints them: a table, the JSON text of the records, or CSV.

With ``--values`` the records are the valuation's positions and the table ends
with the account's totals; ``summary`` prints the totals alone. The table shows
money to the cent (a price with any further digits DEGIRO gives); JSON and CSV
carry the figures as the valuation has them. No number is written with an
exponent, nor as a negative zero.
"""

from __future__ import annotations

import json
import sys
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Any

from velmora.cli import tables
from velmora.cli.csv_cells import csv_text as csv_lines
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
# On a narrow terminal the company name is shortened first, then columns go in this order (first
# listed, first dropped) until the table fits. The company, the ticker and the value always stay.
DROP_ORDER = ("exchange_name", "product_type", "break_even_price", "realised_pl_today", "realised_pl",
              "unrealised_pl_today", "total_pl_today", "price", "currency", "unrealised_pl", "quantity",
              "total_pl")
SHORTENED = {"company"}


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
    return csv_lines(keys, ([record[key] for key in keys] for record in records))


def table(
    records: Sequence[dict[str, Any]], columns: Sequence[tuple[str, str]] = TABLE_COLUMNS,
    cell: Callable[[Any, str], str] | None = None,
) -> str:
    """The records as a table, fitted to the terminal when stdout is one (see ``velmora.cli.tables``).

    ``cell(value, key)`` is a cell's text (default: ``cell_text``).
    """
    cell = cell or cell_text
    if not records:
        return "No holdings."
    shown = [
        tables.Column(
            title,
            right=key in RIGHT_ALIGNED or key in MONEY,
            drop_rank=DROP_ORDER.index(key) if key in DROP_ORDER else None,
            shortenable=key in SHORTENED,
        )
        for title, key in columns
    ]
    rows = [[cell(record[key], key) for _, key in columns] for record in records]
    return tables.render(shown, rows, tables.terminal_width(sys.stdout), tables.ellipsis_for(sys.stdout))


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
