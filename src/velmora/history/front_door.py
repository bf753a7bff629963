"""Sign in, read the account's history, sign out: one call each, like ``velmora.read_valuation``.

Each takes the period, ``from_date`` and ``to_date`` or ``year`` (``velmora.history.periods``: a day
is a ``datetime.date``, a ``datetime.datetime`` or ISO text such as ``"2026-01-31"``; a day after today
is today, one before 2000 is refused), and the same keyword-only sign-in parameters as the front door's
other reads, ``keep_session`` and ``refresh`` among them, or with ``broker="trading212"`` Trading 212's
(``api_key``, ``api_secret``, ``environment``: ``velmora.session.signed_in``). The period is checked before
signing in. The requests made are those of ``velmora.history.request``, which reads either broker.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import TYPE_CHECKING, Any, TypeVar, cast

from velmora.history.periods import Day, resolve_period
from velmora.history.records import CashMovement, Dividends, Performance, Transaction

if TYPE_CHECKING:
    from velmora.brokers import Brokers
    from velmora.dutchlink import BrokerDeGiro

__all__ = ["read_cash_movements", "read_dividends", "read_performance", "read_transactions"]

Read = TypeVar("Read")


def _signed_in_read(read: Callable[[BrokerDeGiro], Read], function: str, given: dict[str, Any]) -> Read:
    from velmora.session import any_signed_in

    with any_signed_in(function, given) as signed_in_broker:
        # The history reads dispatch on the broker: DEGIRO's own replies, or Trading 212's.
        return read(cast("BrokerDeGiro", signed_in_broker))


def read_transactions(
    from_date: Day = None,
    to_date: Day = None,
    year: int | None = None,
    *,
    username: str | None = None,
    password: str | None = None,
    int_account: int | None = None,
    totp_secret_key: str | None = None,
    one_time_password: str | None = None,
    approval_timeout: float | None = None,
    on_approval_request: Callable[[str], object] | None = None,
    request_timeout: float | None = None,
    broker: Brokers | str = "DEGIRO",
    keep_session: bool = False,
    refresh: bool = False,
    api_key: str | None = None,
    api_secret: str | None = None,
    environment: str | None = None,
    on_rate_limit: Callable[[float], object] | None = None,
) -> list[Transaction]:
    """The account's transactions of the period (both days included; default: the last 12 months).

    Signs in with the keywords given, reads, and signs out, also after an error.
    """
    from velmora.history.request import transactions_of

    start, end = resolve_period(from_date, to_date, year)  # a wrong period is told before signing in
    return _signed_in_read(lambda b: transactions_of(b, start, end), "read_transactions", locals())


def read_cash_movements(
    from_date: Day = None,
    to_date: Day = None,
    year: int | None = None,
    *,
    username: str | None = None,
    password: str | None = None,
    int_account: int | None = None,
    totp_secret_key: str | None = None,
    one_time_password: str | None = None,
    approval_timeout: float | None = None,
    on_approval_request: Callable[[str], object] | None = None,
    request_timeout: float | None = None,
    broker: Brokers | str = "DEGIRO",
    keep_session: bool = False,
    refresh: bool = False,
    api_key: str | None = None,
    api_secret: str | None = None,
    environment: str | None = None,
    on_rate_limit: Callable[[float], object] | None = None,
) -> list[CashMovement]:
    """The account's cash movements of the period, each classified (default: the last 12 months)."""
    from velmora.history.request import cash_movements_of

    start, end = resolve_period(from_date, to_date, year)  # a wrong period is told before signing in
    return _signed_in_read(lambda b: cash_movements_of(b, start, end), "read_cash_movements", locals())


def read_dividends(
    from_date: Day = None,
    to_date: Day = None,
    year: int | None = None,
    *,
    username: str | None = None,
    password: str | None = None,
    int_account: int | None = None,
    totp_secret_key: str | None = None,
    one_time_password: str | None = None,
    approval_timeout: float | None = None,
    on_approval_request: Callable[[str], object] | None = None,
    request_timeout: float | None = None,
    broker: Brokers | str = "DEGIRO",
    keep_session: bool = False,
    refresh: bool = False,
    api_key: str | None = None,
    api_secret: str | None = None,
    environment: str | None = None,
    on_rate_limit: Callable[[float], object] | None = None,
) -> Dividends:
    """The dividends paid in the period (default: the last 12 months), per payment, product and year, and those announced."""
    from velmora.history.request import dividends_of

    start, end = resolve_period(from_date, to_date, year)  # a wrong period is told before signing in
    return _signed_in_read(lambda b: dividends_of(b, start, end), "read_dividends", locals())


def read_performance(
    from_date: Day = None,
    to_date: Day = None,
    year: int | None = None,
    *,
    username: str | None = None,
    password: str | None = None,
    int_account: int | None = None,
    totp_secret_key: str | None = None,
    one_time_password: str | None = None,
    approval_timeout: float | None = None,
    on_approval_request: Callable[[str], object] | None = None,
    request_timeout: float | None = None,
    broker: Brokers | str = "DEGIRO",
    keep_session: bool = False,
    refresh: bool = False,
    api_key: str | None = None,
    api_secret: str | None = None,
    environment: str | None = None,
    on_rate_limit: Callable[[float], object] | None = None,
) -> Performance:
    """Realised results per product, dividends and fees per year, and the money-weighted return (XIRR) over a period."""
    from velmora.history.request import performance_of

    start, end = resolve_period(from_date, to_date, year)  # a wrong period is told before signing in
    return _signed_in_read(lambda b: performance_of(b, start, end), "read_performance", locals())
