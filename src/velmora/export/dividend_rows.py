"""Dividend payments as the cash rows an export groups into dividends, for a broker that gives payments alone.

DEGIRO's account overview holds a dividend and its withholding tax as rows of
their own, which the bookings group (``velmora.export.bookings.add_dividends``).
Trading 212 gives each payment as one record (``DividendPayment``), with no
row in its cash movements. Each payment becomes the rows DEGIRO would have
given: a dividend row of the gross and a tax row of what was withheld, both
on the payment's day, in its currency.

Where the gross is not known (Trading 212 states a foreign dividend's gross per
share in the product's currency only), the payment is booked at its net alone:
one dividend row of the net amount, no tax, as a DEGIRO dividend without a tax
row is booked, and its description says so. The money credited is then exact;
the tax withheld is not in the files.
"""

from __future__ import annotations

from collections.abc import Iterable

from velmora.history.records import CashMovement, DividendPayment, MovementType

__all__ = ["dividend_rows"]

NET_ONLY = "the gross not stated: the net alone"


def row(payment: DividendPayment, kind: MovementType, change: float, description: str) -> CashMovement:
    return {
        "id": None,
        "date": payment["date"],
        "time": payment["date"],
        "value_date": payment["date"],
        "description": description,
        "change": change,
        "currency": payment["currency"],
        "balance": None,
        "type": kind,
        "degiro_type": None,
        "product_id": payment["product_id"],
        "order_id": None,
    }


def dividend_rows(payments: Iterable[DividendPayment]) -> list[CashMovement]:
    """The dividend row (and the tax row, when the gross is known) of each payment, in the payments' order."""
    rows: list[CashMovement] = []
    for payment in payments:
        product = payment["product_id"]
        if payment["gross"] is None:
            rows.append(row(payment, "dividend", payment["net"], f"Dividend of {product}, {NET_ONLY}"))
            continue
        rows.append(row(payment, "dividend", payment["gross"], f"Dividend of {product}"))
        if payment["withholding_tax"]:
            rows.append(row(payment, "dividend tax", -payment["withholding_tax"], f"Dividend tax of {product}"))
    return rows
