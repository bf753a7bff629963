"""Transactions from DEGIRO's rows and its product details; no request is made here."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any, Literal

from velmora.history.amounts import day_of, in_time_order, number, summed, whole_id
from velmora.history.records import Transaction
from velmora.records import StockHolding


def transaction(row: Mapping[str, Any], product: StockHolding | None, base: str) -> Transaction:
    """One transaction; ``product`` is the product's holdings record (None when DEGIRO gave no details)."""
    quantity = number(row.get("quantity")) or 0.0
    buysell = row.get("buysell")
    side: Literal["buy", "sell"] = "sell" if buysell == "S" or (buysell not in ("B", "S") and quantity < 0) else "buy"
    value_base = number(row.get("totalInBaseCurrency")) or 0.0
    fee = number(row.get("feeInBaseCurrency")) or 0.0
    autofx = number(row.get("autoFxFeeInBaseCurrency")) or 0.0
    stated_total = number(row.get("totalPlusAllFeesInBaseCurrency"))
    fx_rate = number(row.get("fxRate"))
    product_id = whole_id(row.get("productId"))
    if product_id is None:
        raise ValueError(f"DEGIRO gave a transaction without a product: {dict(row)!r}")
    return {
        "id": whole_id(row.get("id")),
        "date": day_of(row.get("date")),
        "time": str(row.get("date") or ""),
        "product_id": product_id,
        "isin": product["isin"] if product else None,
        "symbol": product["ticker"] if product else None,
        "ticker_suffix": product["ticker_suffix"] if product else None,
        "name": product["company"] if product else None,
        "side": side,
        "quantity": abs(quantity) + 0.0,
        "price": number(row.get("price")) or 0.0,
        "currency": product["currency"] if product else None,
        "value": number(row.get("total")) or 0.0,
        "value_base": value_base,
        "fee_base": fee,
        "autofx_fee_base": autofx,
        "total_base": stated_total if stated_total is not None else summed([value_base, fee, autofx]),
        "base_currency": base,
        "fx_rate": fx_rate if fx_rate else None,
        "venue": row.get("tradingVenue") if isinstance(row.get("tradingVenue"), str) else None,
    }


def transactions(rows: Sequence[Mapping[str, Any]], products: Mapping[int, StockHolding], base: str) -> list[Transaction]:
    """The transactions, oldest first."""
    return [transaction(row, products.get(whole_id(row.get("productId")) or -1), base) for row in in_time_order(rows)]
