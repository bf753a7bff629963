"""``to_dataframe``: what a history read gives, as a pandas DataFrame, as ``velmora.valuation.to_dataframe`` does.

pandas is never required: it is imported only when a DataFrame is asked for.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

from velmora.history.records import (
    CashMovement, DividendPayment, Dividends, DividendTotals, Performance, ProductResult, Transaction,
    UpcomingPayment, YearFigures,
)
from velmora.valuation.frames import imported_pandas

# Each kind of record, by the name ``table`` gives it, and its columns: the record's keys, in order.
COLUMNS = {
    "transactions": tuple(Transaction.__annotations__),
    "cash": tuple(CashMovement.__annotations__),
    "dividends": tuple(DividendPayment.__annotations__),
    "dividend totals": tuple(DividendTotals.__annotations__),
    "upcoming": tuple(UpcomingPayment.__annotations__),
    "products": tuple(ProductResult.__annotations__),
    "years": tuple(YearFigures.__annotations__),
}
# The kinds in words, for the errors.
KIND_NAMES = {
    "transactions": "a transaction", "cash": "a cash movement", "dividends": "a dividend payment",
    "dividend totals": "dividend totals", "upcoming": "an upcoming payment", "products": "a product's result",
    "years": "a year's figures",
}
# The tables of the reads that give one object: each table's kind of record (the first table is the default).
DIVIDENDS_TABLES = {"payments": "dividends", "by_product": "dividend totals", "by_year": "dividend totals",
                    "upcoming": "upcoming"}
PERFORMANCE_TABLES = {"products": "products", "years": "years", "totals": None}
# The performance's one row of totals: every key that is not a list of records.
PERFORMANCE_TOTALS = tuple(key for key in Performance.__annotations__ if key not in PERFORMANCE_TABLES)
# Days (YYYY-MM-DD) become datetimes; DEGIRO's moments, whose offsets from UTC differ in summer and winter, UTC ones.
DAY_COLUMNS = ("date", "value_date", "pay_date", "from_date", "to_date")
TIME_COLUMNS = ("time",)


def to_dataframe(history: Any, table: str | None = None, *, kind: str | None = None) -> Any:
    """A table of what a history read gave, one row per record, the record's keys as columns in record order.

    ``history`` is what a read returned, and ``table`` names which of its tables:

    - the transactions (``read_transactions``, ``transactions_of``): ``"transactions"``;
    - the cash movements (``read_cash_movements``, ``cash_movements_of``): ``"cash"``;
    - the ``Dividends`` (``read_dividends``, ``dividends_of``): ``"payments"`` (the default),
      ``"by_product"``, ``"by_year"`` or ``"upcoming"``;
    - the ``Performance`` (``read_performance``, ``performance_of``): ``"products"`` (the default),
      ``"years"``, or ``"totals"``, one row of the period's other figures (``xirr`` among them);
    - a list of any one kind of history record: ``"transactions"``, ``"cash"``, ``"dividends"``,
      ``"dividend totals"``, ``"upcoming"``, ``"products"`` or ``"years"``.

    A list's table may be left out: its records tell it. An empty list then gives a
    DataFrame without columns; with ``table`` the columns are there also without rows.
    The days (``date``, ``value_date``, ``pay_date``, ``from_date``, ``to_date``) are
    datetimes, DEGIRO's moments (``time``) datetimes in UTC; a day that is none is NaT.
    ``kind`` is the earlier name of ``table``.

    Raises ValueError for a table the history has not, and TypeError, saying which
    record and what is wrong, for records that are not of the table's kind.
    """
    if kind is not None:
        if table is not None:
            raise TypeError("give table or kind (its earlier name), not both")
        table = kind
    rows, columns = rows_and_columns(history, table)
    pandas = imported_pandas("the history")
    frame = pandas.DataFrame(rows, columns=columns)
    for column in DAY_COLUMNS:
        if column in frame.columns:
            frame[column] = pandas.to_datetime(frame[column], format="%Y-%m-%d", errors="coerce")
    for column in TIME_COLUMNS:
        if column in frame.columns:
            frame[column] = pandas.to_datetime(frame[column], format="ISO8601", utc=True, errors="coerce")
    return frame


def rows_and_columns(history: Any, table: str | None) -> tuple[list[dict[str, Any]], list[str] | None]:
    if isinstance(history, Mapping):
        return object_rows(history, table)
    if isinstance(history, (str, bytes)) or not isinstance(history, Sequence):
        raise TypeError(
            "to_dataframe takes what a history read gives (a list of records, Dividends or Performance), "
            f"not {type(history).__name__}"
        )
    if table is not None and table not in COLUMNS:
        raise ValueError(f"table must be one of {', '.join(map(repr, COLUMNS))} for a list of records, not {table!r}")
    found = table
    for number, record in enumerate(history):
        record_kind = kind_of(record, number)
        if found is None:
            found = record_kind
        elif record_kind != found:
            if table is not None:
                raise TypeError(f"record {number} is {KIND_NAMES[record_kind]}, not {KIND_NAMES[found]} "
                                f"as table {table!r} holds")
            raise TypeError(f"record {number} is {KIND_NAMES[record_kind]}, but record 0 is {KIND_NAMES[found]}: "
                            "a table holds one kind of record")
    if found is None:
        return [], None
    return [dict(record) for record in history], list(COLUMNS[found])


def object_rows(history: Mapping[str, Any], table: str | None) -> tuple[list[dict[str, Any]], list[str] | None]:
    """The rows of a ``Dividends`` or a ``Performance``."""
    keys = set(history)
    if keys >= set(Dividends.__annotations__):
        tables: Mapping[str, str | None] = DIVIDENDS_TABLES
    elif keys >= set(Performance.__annotations__):
        tables = PERFORMANCE_TABLES
    elif {"positions", "total_value"} <= keys:
        raise TypeError("this is a valuation: velmora.valuation.to_dataframe makes its DataFrames")
    else:
        found = record_kind_of(history)
        if found is not None:
            raise TypeError(f"this is {KIND_NAMES[found]}, one record: give a list of records")
        raise TypeError(
            "to_dataframe takes what a history read gives (a list of records, Dividends or Performance); "
            f"this mapping is none of them (its keys: {', '.join(map(str, history))})"
        )
    chosen = next(iter(tables)) if table is None else table
    if chosen not in tables:
        raise ValueError(f"table must be one of {', '.join(map(repr, tables))}, not {chosen!r}")
    record_kind = tables[chosen]
    if record_kind is None:  # the performance's totals
        return [{key: history[key] for key in PERFORMANCE_TOTALS}], list(PERFORMANCE_TOTALS)
    records = history[chosen]
    for number, record in enumerate(records):
        if kind_of(record, number) != record_kind:
            raise TypeError(f"record {number} of {chosen!r} is not {KIND_NAMES[record_kind]}")
    return [dict(record) for record in records], list(COLUMNS[record_kind])


def record_kind_of(record: Mapping[str, Any]) -> str | None:
    """The kind of history record that ``record`` is: the largest whose every key it has; None if none."""
    keys = set(record)
    kinds = [name for name, columns in COLUMNS.items() if keys >= set(columns)]
    return max(kinds, key=lambda name: len(COLUMNS[name]), default=None)


def kind_of(record: Any, number: int) -> str:
    """The kind of record ``number`` of a list; a TypeError saying what it lacks when it is none."""
    if not isinstance(record, Mapping):
        raise TypeError(f"record {number} is {type(record).__name__}, not a history record (a dict)")
    found = record_kind_of(record)
    if found is not None:
        return found
    # The nearest kind, to say what is missing (a record saved by an earlier velmora, say).
    keys = set(record)
    nearest = max(COLUMNS, key=lambda name: len(keys & set(COLUMNS[name])))
    missing = [key for key in COLUMNS[nearest] if key not in keys]
    if len(missing) * 2 < len(COLUMNS[nearest]):
        raise TypeError(f"record {number} is not {KIND_NAMES[nearest]}: it lacks {', '.join(map(repr, missing))}")
    raise TypeError(f"record {number} is no history record (its keys: {', '.join(map(str, record))})")
