"""A period's performance from its records, whichever broker keeps the account: what ``performance_of`` and
``history_of`` give for DEGIRO and Trading 212 alike, each broker telling what it knows of the account today.
"""

from __future__ import annotations

import datetime
from typing import Literal, Protocol

from velmora.history import returns
from velmora.history.amounts import summed
from velmora.history.records import CashMovement, DividendPayment, Performance, Transaction


class AccountToday(Protocol):
    """What the performance needs to know of the account today, from whichever broker keeps it."""

    broker_name: str
    # The transactions' fee fields counted among a year's fees (``returns.years``).
    trade_fees: tuple[Literal["fee_base", "autofx_fee_base"], ...]
    base_currency: str
    total_value: float | None
    # Every deposit less every withdrawal the account ever had, in the base currency.
    net_deposits: float | None


def performance_record(
    start: datetime.date, end: datetime.date, today: datetime.date, now: AccountToday, trades: list[Transaction],
    payments: list[DividendPayment], movements: list[CashMovement], start_value: float | None,
) -> Performance:
    """The period's performance from its records: what ``performance_of`` and ``history_of`` both give."""
    base = now.base_currency
    products = returns.realised(trades, base)
    deposits, withdrawals, flows = returns.money_flows(movements, base)
    rate, note, start_value = money_weighted(flows, start, end, today, start_value, deposits + withdrawals, now)
    return {
        "from_date": start.isoformat(),
        "to_date": end.isoformat(),
        "base_currency": base,
        "products": products,
        "realised_pl": summed(p["realised_pl"] for p in products if p["realised_pl"] is not None),
        "realised_pl_unknown": sum(1 for p in products if p["realised_pl"] is None),
        "years": returns.years(payments, movements, trades, base, now.trade_fees),
        "deposits": deposits,
        "withdrawals": withdrawals,
        "start_value": start_value,
        "end_value": now.total_value if end >= today else None,
        "xirr": rate,
        "xirr_note": note,
    }


def money_weighted(
    flows: list[tuple[datetime.date, float]], start: datetime.date, end: datetime.date, today: datetime.date,
    start_value: float | None, net_deposits: float, now: AccountToday,
) -> tuple[float | None, str | None, float | None]:
    """The XIRR, why there is none, and the start value used."""
    broker = now.broker_name
    if end < today:
        return None, f"{broker} gives the account's value for today only: let the period end today", start_value
    if now.total_value is None:
        return None, f"{broker} did not state the account's value", start_value
    if start_value is None:
        if now.net_deposits is None or abs(now.net_deposits - net_deposits) > 0.005:
            return None, (
                f"the account's value on {start.isoformat()} is not known ({broker} keeps no past values): "
                "start the period before the first deposit"
            ), None
        start_value = 0.0
    try:
        rate = returns.account_xirr(flows, start, start_value, today, now.total_value)
    except ValueError as error:
        return None, str(error), start_value
    return rate, None, start_value
