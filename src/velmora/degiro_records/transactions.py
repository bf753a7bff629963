"""Transactions from DEGIRO's rows and its product details; no request is made here.

A corporate action (a split, an ISIN or product change, a merger, ...) comes in
DEGIRO's transactions as rows of their own: the old shares sold and the new
ones bought, each at a price of DEGIRO's choosing. Such a row is named by
DEGIRO's ``transactionTypeId`` (``CORPORATE_ACTIONS``), or where a row carries
a description, by its first words (``CORPORATE_ACTION_WORDS``), so that the
returns carry the cost over instead of taking the legs for trades.
"""

from __future__ import annotations

import re
from collections.abc import Mapping, Sequence
from typing import Any, Literal

from velmora.degiro_records.amounts import in_time_order, number
from velmora.degiro_records.classify import plain_text
from velmora.history.amounts import day_of, summed, whole_id
from velmora.history.records import CorporateAction, Transaction
from velmora.records import StockHolding

# DEGIRO's transactionTypeId of the rows that are corporate actions; 0 is a trade. (Other ids seen,
# such as 20 on a transferred sale, are taken for trades.)
CORPORATE_ACTIONS: dict[int, CorporateAction] = {
    101: "split",
    102: "stock dividend",
    106: "corporate action",
    108: "merger",
    112: "delisting",
    204: "product change",
}

# The words a corporate action's description starts with, in DEGIRO's languages (without accents, lower case).
CORPORATE_ACTION_WORDS: tuple[tuple[CorporateAction, str], ...] = (
    ("split", r"stock split\b|aktiensplit\b|aandelensplitsing\b"),
    ("stock dividend", r"stock dividend\b|stockdividend\b"),
    ("product change", r"isin[ -](change|anderung|wijziging)\b|productwijziging\b|product change\b"),
    ("merger", r"merger\b|fusie\b|fusion\b"),
    ("delisting", r"delisting\b"),
    ("corporate action", r"corporate action\b|kapitalmassnahme\b"),
)
_WORDS = tuple((action, re.compile(pattern)) for action, pattern in CORPORATE_ACTION_WORDS)


def corporate_action(row: Mapping[str, Any]) -> CorporateAction | None:
    """What corporate action a row of DEGIRO's transactions is part of; None for a trade."""
    found = CORPORATE_ACTIONS.get(whole_id(row.get("transactionTypeId")) or 0)
    if found is not None:
        return found
    description = row.get("description")
    if isinstance(description, str):
        text = plain_text(description)
        for action, pattern in _WORDS:
            if pattern.match(text):
                return action
    return None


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
        "corporate_action": corporate_action(row),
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
