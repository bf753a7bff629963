"""``to_dataframe``: history records as a pandas DataFrame, like the valuation's.

pandas is never required: it is imported only when a DataFrame is asked for.
"""

from __future__ import annotations

import importlib
from collections.abc import Sequence
from typing import Any

from velmora.history.records import (
    CashMovement, DividendPayment, DividendTotals, ProductResult, Transaction, UpcomingPayment, YearFigures,
)

COLUMNS = {
    "transactions": tuple(Transaction.__annotations__),
    "cash": tuple(CashMovement.__annotations__),
    "dividends": tuple(DividendPayment.__annotations__),
    "dividend totals": tuple(DividendTotals.__annotations__),
    "upcoming": tuple(UpcomingPayment.__annotations__),
    "products": tuple(ProductResult.__annotations__),
    "years": tuple(YearFigures.__annotations__),
}


def to_dataframe(records: Sequence[Any], kind: str) -> Any:
    """One row per record; ``kind`` names the records (a key of ``COLUMNS``), whose keys are the columns, in order.

    The columns are there also when there are no rows.
    """
    if kind not in COLUMNS:
        raise ValueError(f"kind must be one of {', '.join(map(repr, COLUMNS))}, not {kind!r}")
    try:
        pandas = importlib.import_module("pandas")
    except ImportError as error:
        raise ImportError(
            "to_dataframe needs pandas, which is not installed (pip install pandas); the history itself does not"
        ) from error
    return pandas.DataFrame([dict(record) for record in records], columns=list(COLUMNS[kind]))
