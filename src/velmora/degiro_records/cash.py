"""Cash movements from DEGIRO's account overview rows; no request is made here."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

from velmora.degiro_records.amounts import in_time_order, number
from velmora.degiro_records.classify import classify
from velmora.history.amounts import day_of, whole_id
from velmora.history.records import CashMovement


def cash_movement(row: Mapping[str, Any]) -> CashMovement:
    balance = row.get("balance")
    order_id = row.get("orderId")
    return {
        "id": whole_id(row.get("id")),
        "date": day_of(row.get("date")),
        "time": str(row.get("date") or ""),
        # DEGIRO states the value date as the day's last second: only the day means anything.
        "value_date": day_of(row["valueDate"]) if row.get("valueDate") else None,
        "description": str(row.get("description") or ""),
        "change": number(row.get("change")),
        "currency": str(row["currency"]) if row.get("currency") else None,
        "balance": number(balance.get("total")) if isinstance(balance, Mapping) else number(balance),
        "type": classify(row),
        "degiro_type": str(row["type"]) if row.get("type") else None,
        "product_id": whole_id(row.get("productId")),
        "order_id": str(order_id) if order_id else None,
    }


def cash_movements(rows: Sequence[Mapping[str, Any]]) -> list[CashMovement]:
    """Every row, oldest first; a row nothing recognises is "other", never dropped."""
    return [cash_movement(row) for row in in_time_order(rows)]
