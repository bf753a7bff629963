"""``to_dataframe``: a valuation's positions, cash or totals as a pandas DataFrame.

pandas is never required: it is imported only when a DataFrame is asked for.
"""

from __future__ import annotations

import importlib
from typing import Any, Literal

from velmora.valuation.records import CashBalance, Valuation, ValuedHolding

TOTALS_COLUMNS = (
    "base_currency", "positions_value", "cash_value", "total_value",
    "unrealised_pl", "realised_pl", "total_pl", "unrealised_pl_today", "realised_pl_today", "total_pl_today",
)
COLUMNS = {
    "positions": tuple(ValuedHolding.__annotations__),
    "cash": tuple(CashBalance.__annotations__),
    "totals": TOTALS_COLUMNS,
}


def to_dataframe(valuation: Valuation, table: Literal["positions", "cash", "totals"] = "positions") -> Any:
    """One row per position (the default), per cash currency, or one row of the account's totals.

    The columns are the record keys in record order, also when there are no rows.
    """
    if table not in COLUMNS:
        raise ValueError(f"table must be one of {', '.join(map(repr, COLUMNS))}, not {table!r}")
    pandas = imported_pandas("the valuation")
    if table == "totals":
        rows: list[Any] = [{column: valuation[column] for column in TOTALS_COLUMNS}]  # type: ignore[literal-required]
    else:
        rows = list(valuation[table])
    return pandas.DataFrame(rows, columns=list(COLUMNS[table]))


def imported_pandas(needed_by: str) -> Any:
    """pandas, imported now; without it an ImportError that says ``needed_by`` itself works without."""
    try:
        return importlib.import_module("pandas")
    except ImportError as error:
        raise ImportError(
            f"to_dataframe needs pandas, which is not installed (pip install pandas); {needed_by} itself does not"
        ) from error
