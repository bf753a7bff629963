"""The payments DEGIRO announces, as ``UpcomingPayment`` records; no request is made here."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

from velmora.degiro_records.amounts import number
from velmora.history.amounts import day_of
from velmora.history.records import UpcomingPayment


def upcoming(rows: Sequence[Mapping[str, Any]], base: str) -> list[UpcomingPayment]:
    """DEGIRO's announced payments, whose every value is text, as numbers where they are amounts."""
    found: list[UpcomingPayment] = []
    for row in rows:
        amount = number(row.get("amount"))
        if amount is None:
            continue
        found.append({
            "pay_date": day_of(row.get("payDate")),
            "product": str(row.get("product") or ""),
            "description": str(row.get("description") or ""),
            "currency": str(row.get("currency") or ""),
            "amount": amount,
            "amount_base": number(row.get("amountInBaseCurr")),
            "base_currency": base,
        })
    return sorted(found, key=lambda payment: payment["pay_date"])
