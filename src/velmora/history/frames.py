"""``to_dataframe``: history records as a pandas DataFrame, like the valuation's.

pandas is never required: it is imported only when a DataFrame is asked for.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

from velmora.history.records import (
    CashMovement, DividendPayment, DividendTotals, ProductResult, Transaction, UpcomingPayment, YearFigures,
)
from velmora.valuation.frames import imported_pandas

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
    pandas = imported_pandas("the history")
    return pandas.DataFrame([dict(record) for record in records], columns=list(COLUMNS[kind]))
