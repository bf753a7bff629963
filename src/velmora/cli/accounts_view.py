"""Both accounts in one view: ``velmora holdings`` and ``summary`` with ``--broker`` given twice.

The accounts are shown in the order their ``--broker`` options were given.

- Table: the holdings of both in one table, a ``Broker`` column first. Under
  ``--values`` and for ``summary``, one row per account with its figures in its
  own currency, and a row of both accounts together only when they are kept in
  the same currency (a sum of euros and pounds would mean nothing); otherwise
  a line says why there is none.
- JSON and CSV: the single account's records, each with a ``broker`` key first
  (``degiro`` or ``trading212``, as the option names it): ``holdings`` and
  ``holdings --values`` give one list of records, ``summary`` a list of the
  accounts' figures. With one ``--broker`` the output is the account's own, as
  it always was.
"""

from __future__ import annotations

import json
import sys
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

from velmora.cli import output, tables
from velmora.cli.arguments import BROKER_NAMES
from velmora.valuation.amounts import cents, cents_text, exact, total

if TYPE_CHECKING:
    from velmora.valuation import Valuation

# Read from each broker: the holdings' JSON text, or the valuation.
Accounts = Sequence[tuple[str, Any]]

BOTH = "Both accounts"
# The account figures shown per account, and summed for both where the currencies agree.
ACCOUNT_COLUMNS = (("Positions", "positions_value"), ("Cash", "cash_value"), ("Total value", "total_value"),
                   ("Unrealised P/L", "unrealised_pl"), ("Realised P/L", "realised_pl"), ("Total P/L", "total_pl"))

# On a narrow terminal these columns go first (first listed, first dropped); the total value always stays.
DROP_ORDER = ("realised_pl", "unrealised_pl", "cash_value", "positions_value", "total_pl")


def render(command: str, values: bool, accounts: Accounts, output_format: str) -> str:
    if command == "summary":
        return render_summaries(accounts, output_format)
    if values:
        return render_valued(accounts, output_format)
    return render_holdings(accounts, output_format)


def with_broker(broker: str, record: dict[str, Any]) -> dict[str, Any]:
    return {"broker": broker, **record}


def render_holdings(accounts: Accounts, output_format: str) -> str:
    records = [with_broker(broker, record) for broker, text in accounts for record in json.loads(text)]
    if output_format == "json":
        return json.dumps(records)
    if output_format == "csv":
        return output.csv_text(records, ("broker", *output.RECORD_KEYS))
    return output.table(shown(records), (("Broker", "broker"), *output.TABLE_COLUMNS))


def shown(records: list[dict[str, Any]]) -> list[dict[str, Any]]:
    """The records with the broker as the table names it."""
    return [{**record, "broker": BROKER_NAMES[record["broker"]]} for record in records]


def render_valued(accounts: Accounts, output_format: str) -> str:
    valuations: list[tuple[str, Valuation]] = list(accounts)
    positions = [with_broker(broker, dict(position)) for broker, valuation in valuations
                 for position in valuation["positions"]]
    if output_format == "json":
        return json.dumps(positions)
    if output_format == "csv":
        keys = tuple(positions[0]) if positions else ("broker", *output.VALUED_KEYS)
        return output.csv_text(positions, keys)
    bases = {valuation["base_currency"] for _, valuation in valuations}
    base = next(iter(bases)) if len(bases) == 1 else None
    # One currency: named in the titles, as for one account; two: beside each amount in the base currency.
    columns = (("Broker", "broker"), *output.TABLE_COLUMNS[:-1],
               *((title.replace(" BASE", f" {base}" if base else ""), key) for title, key in output.VALUE_COLUMNS),
               output.TABLE_COLUMNS[-1])

    def cell(record: dict[str, Any], key: str) -> str:
        text = output.cell_text(record[key], key)
        if base is None and key in output.MONEY and key not in output.PRICES and record[key] is not None:
            text += f" {record['base_currency']}"
        return text

    texts = [{key: cell(record, key) for _, key in columns} for record in shown(positions)]
    table = output.table(texts, columns, cell=lambda text, key: str(text))
    return f"{table}\n\n{accounts_table(valuations)}"


def render_summaries(accounts: Accounts, output_format: str) -> str:
    valuations: list[tuple[str, Valuation]] = list(accounts)
    if output_format == "json":
        return json.dumps([with_broker(broker, {key: value for key, value in valuation.items() if key != "positions"})
                           for broker, valuation in valuations])
    return accounts_table(valuations)


def accounts_table(valuations: Sequence[tuple[str, Valuation]]) -> str:
    """One row per account, its figures in its currency; then both together, where they share the currency."""
    rows = [[BROKER_NAMES[broker], valuation["base_currency"],
             *(money(valuation.get(key)) for _, key in ACCOUNT_COLUMNS)] for broker, valuation in valuations]
    bases = sorted({valuation["base_currency"] for _, valuation in valuations})
    note = ""
    if len(bases) == 1:
        rows.append([BOTH, bases[0], *(money(combined([valuation.get(key) for _, valuation in valuations]))
                                       for _, key in ACCOUNT_COLUMNS)])
    else:
        note = f"\nNo total of both accounts: they are kept in {' and '.join(bases)}."
    columns = [tables.Column("Broker"), tables.Column("Cur"),
               *(tables.Column(title, right=True, drop_rank=DROP_ORDER.index(key) if key in DROP_ORDER else None)
                 for title, key in ACCOUNT_COLUMNS)]
    return tables.render(columns, rows, tables.terminal_width(sys.stdout),
                         tables.ellipsis_for(sys.stdout)) + note


def combined(figures: list[Any]) -> float | None:
    """The sum to the cent of the accounts' figures; None when one account has none."""
    if any(not isinstance(figure, (int, float)) for figure in figures):
        return None
    return cents(total(exact(figure) for figure in figures))


def money(value: Any) -> str:
    return "-" if value is None else cents_text(value)
