"""Cash movements from Trading 212's transactions, dividend payments from its dividends; no request is made here.

A transaction (``/equity/history/transactions``) is a deposit, a withdrawal
(card spending among them), a fee or a transfer between the user's own
accounts (an Invest and an ISA account, say). Its ``amount`` is read as a
size: a deposit adds it, a withdrawal and a fee take it away; a transfer keeps
the sign given, and counts as a deposit into this account or a withdrawal
from it, which is what it is for this account's return.

A dividend's ``amount`` is the net payment in the account currency. Its gross
is known where Trading 212 states the gross per share in that currency too
(the product's currency is the account's): the quantity times the gross per
share, and the tax withheld the difference. Of a payment in another currency
only the net is known: the gross and the tax are None (``DividendPayment``).
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from typing import Any

from velmora.history.amounts import summed
from velmora.history.records import CashMovement, DividendPayment, MovementType
from velmora.records import StockHolding
from velmora.trading212.replies import day_and_time, field, number, optional_number, text
from velmora.valuation.amounts import cents, exact

__all__ = ["cash_movements", "payments"]

# Trading 212's transaction types, as velmora's movement types, with the sign the amount gets
# (0: as given, and a transfer is a deposit or a withdrawal by it).
TRANSACTION_TYPES: dict[str, tuple[MovementType, int]] = {
    "DEPOSIT": ("deposit", 1),
    "WITHDRAW": ("withdrawal", -1),
    "FEE": ("fee", -1),
    "TRANSFER": ("deposit", 0),
}


def cash_movement(item: Mapping[str, Any], base: str) -> CashMovement:
    kind = str(item.get("type") or "")
    day, moment = day_and_time(item.get("dateTime"), f"the {kind or 'unnamed'} transaction")
    amount = number(item.get("amount"), f"the amount of the {kind} transaction of {moment}")
    movement_type, sign = TRANSACTION_TYPES.get(kind, ("other", 0))
    change = abs(amount) * sign if sign else amount
    if kind == "TRANSFER" and change < 0:
        movement_type = "withdrawal"
    reference = text(item.get("reference"))
    return {
        "id": None,  # Trading 212's reference is text: kept in the description
        "date": day,
        "time": moment,
        "value_date": None,
        "description": f"{kind} {reference}" if reference else kind,
        "change": change + 0.0,
        "currency": text(item.get("currency")) or base,
        "balance": None,
        "type": movement_type,
        "degiro_type": kind or None,  # the broker's own type of the row
        "product_id": None,
        "order_id": None,
    }


def cash_movements(items: Iterable[Mapping[str, Any]], base: str) -> list[CashMovement]:
    """Every transaction, oldest first; a type nothing knows is "other", never dropped."""
    return sorted((cash_movement(item, base) for item in items), key=lambda movement: movement["time"])


def ticker_of(item: Mapping[str, Any]) -> str | None:
    return text(item.get("ticker")) or text(field(item, "instrument", "a dividend's instrument").get("ticker"))


def payment(item: Mapping[str, Any], record: StockHolding | None, base: str) -> DividendPayment:
    ticker = ticker_of(item)
    instrument = field(item, "instrument", "a dividend's instrument")
    day, moment = day_and_time(item.get("paidOn"), f"the dividend of {ticker}")
    where = f"the dividend of {ticker} paid on {day}"
    net = number(item.get("amount"), f"the amount of {where}")
    currency = text(item.get("currency")) or base
    per_share = item.get("grossAmountPerShare")
    gross = tax = None
    if per_share is not None and item.get("quantity") is not None and item.get("tickerCurrency", currency) == currency:
        gross = cents(exact(number(per_share, f"the gross per share of {where}"))
                      * exact(optional_number(item.get("quantity"), f"the quantity of {where}")))
        tax = summed([gross, -net])
    in_base = currency == base
    return {
        "date": day,
        "product_id": ticker,
        "isin": record["isin"] if record else text(instrument.get("isin")),
        "symbol": record["ticker"] if record else None,
        "ticker_suffix": record["ticker_suffix"] if record else None,
        "name": record["company"] if record else text(instrument.get("name")),
        "currency": currency,
        "gross": gross,
        "withholding_tax": tax,
        "net": net,
        "base_currency": base,
        "gross_base": gross if in_base else None,
        "withholding_tax_base": tax if in_base else None,
        "net_base": net if in_base else None,
        "fx_rate": None,
        "dividend_type": text(item.get("type")),
    }


def payments(items: Iterable[Mapping[str, Any]], records: Mapping[str, StockHolding], base: str) -> list[DividendPayment]:
    """Every payment, in date order."""
    found = [payment(item, records.get(ticker_of(item) or ""), base) for item in items]
    return sorted(found, key=lambda found_payment: found_payment["date"])
