"""The bookings from the records a program has read: transactions, cash movements, dividends, holdings."""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from typing import Any, cast

from velmora.export.bookings import (
    Bookings,
    Security,
    bookings,
    security_of_holding,
    security_of_payment,
    security_of_transaction,
)
from velmora.history.records import CashMovement, DividendPayment, Dividends, ProductId, Transaction


def from_records(
    transactions: Iterable[Transaction],
    cash_movements: Iterable[CashMovement],
    dividends: Dividends | Iterable[DividendPayment] | None,
    holdings: Iterable[Mapping[str, Any]] | None,
    base_currency: str | None,
    earlier_transactions: Iterable[Transaction] = (),
) -> Bookings:
    # Records saved before transactions named their corporate action have none.
    trades = [with_action(row) for row in transactions]
    earlier = [with_action(row) for row in earlier_transactions]
    movements = list(cash_movements)
    payments: list[DividendPayment] = (
        list(dividends["payments"]) if isinstance(dividends, Mapping) else list(dividends or [])
    )
    held = list(holdings) if holdings is not None else None
    base = base_currency or next(
        (record["base_currency"] for record in (*trades, *payments) if record.get("base_currency")), None
    )
    if base is None and isinstance(dividends, Mapping):
        base = dividends.get("base_currency")
    if not base:
        raise ValueError(
            "the records given do not name the account's base currency: pass base_currency (such as 'EUR')"
        )
    # The best names of each product win: a holdings record's (whose exchange country tells a US
    # listing), then a transaction's (whose venue does), then a dividend payment's.
    products: dict[ProductId, Security] = {}
    for payment in payments:
        product_id = payment.get("product_id")
        if product_id is not None:
            products[int(product_id)] = security_of_payment(payment)
    for row in trades:
        products[row["product_id"]] = security_of_transaction(row)
    positions: dict[ProductId, float] | None = None
    if held is not None:
        positions = {}
        for record in held:
            product_id = int(record["internal_id"])
            positions[product_id] = float(record.get("quantity") or 0.0)
            if record.get("isin"):
                products[product_id] = security_of_holding(record)
    return bookings(trades, movements, base, products, positions, earlier=earlier)


def with_action(row: Transaction) -> Transaction:
    return row if "corporate_action" in row else cast(Transaction, {**row, "corporate_action": None})
