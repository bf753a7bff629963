"""Sign in for the length of a ``with`` block, or read the holdings in one call.

``signed_in(...)`` creates the broker, signs in with the keywords given (those of
``authenticate_with_username_password``) and signs out when the block is left,
also when it is left by an error or by Ctrl-C::

    with signed_in(username="you", password=password) as broker:
        text = broker.get_current_stock_holdings()

With ``keep_session=True`` the block starts on the session kept by an earlier
one, when DEGIRO still accepts it, and keeps its session for the next instead of
signing out (``velmora.kept_sessions``: the OS keyring, or a private file in the
user's state folder). A refused session costs one fresh sign-in, inside the block.
There ``password`` may also be a function that asks for it: it is called only
for a sign-in, so a block on a kept session asks for nothing.

Inside the block the products' details and DEGIRO's dictionary, which change a
few times a year, are answered from a cache kept a day in the user's cache
folder (``velmora.connector.static_cache``); ``refresh=True`` reads them afresh.
Prices, quantities and values always come from DEGIRO.

``read_stock_holdings(...)`` does the same around one holdings request and
gives the records as Python objects; ``read_valuation(...)`` likewise gives
what the portfolio is worth (``velmora.valuation.value_portfolio``).

The broker modules are imported at the first call, not with this module, so
that ``import velmora`` stays free of extension modules.
"""

from __future__ import annotations

import json
import logging
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import TYPE_CHECKING, Any, cast

if TYPE_CHECKING:
    from velmora.brokers import Brokers
    from velmora.dutchlink import BrokerDeGiro
    from velmora.records import StockHolding
    from velmora.valuation import Valuation

__all__ = ["read_stock_holdings", "read_valuation", "signed_in"]

logger = logging.getLogger("velmora")


@contextmanager
def signed_in(
    *,
    username: str,
    password: str | Callable[[], str],
    int_account: int | None = None,
    totp_secret_key: str | None = None,
    one_time_password: str | int | None = None,
    approval_timeout: float | None = None,
    on_approval_request: Callable[[str], object] | None = None,
    request_timeout: float | None = None,
    broker: Brokers | str = "DEGIRO",
    keep_session: bool = False,
    refresh: bool = False,
) -> Iterator[BrokerDeGiro]:
    """A broker signed in at DEGIRO for the length of the ``with`` block, signed out however the block ends.

    The keywords are those of ``authenticate_with_username_password``; one given
    as None counts as not given. ``broker`` names the broker (``Brokers.DEGIRO``,
    the only one). A failed sign-out after an error in the block is logged on
    the ``velmora`` logger, and the block's own error is raised. With
    ``keep_session=True`` the session is kept instead; with ``refresh=True`` the
    static data is read afresh, not from the day's cache (see the module's text).
    """
    from velmora.connector.static_cache import kept_a_day

    if callable(password) and not keep_session:
        password = password()
    keywords = sign_in_keywords(
        username=username, password=password, int_account=int_account, totp_secret_key=totp_secret_key,
        one_time_password=one_time_password, approval_timeout=approval_timeout,
        on_approval_request=on_approval_request, request_timeout=request_timeout,
    )
    with kept_a_day(refresh=refresh):
        if keep_session:
            from velmora.kept_sessions import kept_signed_in

            with kept_signed_in(broker, keywords, one_shot_signed_in) as kept_broker:
                yield cast("BrokerDeGiro", kept_broker)
        else:
            with one_shot_signed_in(broker=broker, **keywords) as signed_in_broker:
                yield signed_in_broker


@contextmanager
def one_shot_signed_in(*, broker: Brokers | str, **keywords: Any) -> Iterator[BrokerDeGiro]:
    """The broker signed in with ``keywords`` (as given to its sign-in) for the block, signed out however it ends."""
    from velmora.selector import BrokerFactory

    # The only broker there is; a type checker sees the DEGIRO broker that value_portfolio takes.
    signed_in_broker = cast("BrokerDeGiro", BrokerFactory.create_broker(broker))
    signed_in_broker.authenticate_with_username_password(**keywords)
    try:
        yield signed_in_broker
    except BaseException:
        # The block's error is what the caller needs to see; a failed sign-out is only logged.
        try:
            signed_in_broker.logout_with_username_password()
        except Exception:
            logger.warning("signing out after an error failed too", exc_info=True)
        raise
    signed_in_broker.logout_with_username_password()


def sign_in_keywords(**given: Any) -> dict[str, Any]:
    # Only what was given: an old release of the client library knows none of the second-factor keywords.
    return {name: value for name, value in given.items() if value is not None}


def read_stock_holdings(
    *,
    username: str,
    password: str,
    int_account: int | None = None,
    totp_secret_key: str | None = None,
    one_time_password: str | int | None = None,
    approval_timeout: float | None = None,
    on_approval_request: Callable[[str], object] | None = None,
    request_timeout: float | None = None,
    broker: Brokers | str = "DEGIRO",
    keep_session: bool = False,
    refresh: bool = False,
) -> list[StockHolding]:
    """Sign in, read the current stock holdings (one ``StockHolding`` per position), and sign out.

    The keywords are those of ``signed_in``, ``keep_session`` and ``refresh`` among them.
    """
    with signed_in(
        username=username, password=password, int_account=int_account, totp_secret_key=totp_secret_key,
        one_time_password=one_time_password, approval_timeout=approval_timeout,
        on_approval_request=on_approval_request, request_timeout=request_timeout, broker=broker,
        keep_session=keep_session, refresh=refresh,
    ) as signed_in_broker:
        holdings: list[StockHolding] = json.loads(signed_in_broker.get_current_stock_holdings())
    return holdings


def read_valuation(
    *,
    username: str,
    password: str,
    int_account: int | None = None,
    totp_secret_key: str | None = None,
    one_time_password: str | int | None = None,
    approval_timeout: float | None = None,
    on_approval_request: Callable[[str], object] | None = None,
    request_timeout: float | None = None,
    broker: Brokers | str = "DEGIRO",
    keep_session: bool = False,
    refresh: bool = False,
) -> Valuation:
    """Sign in, value the portfolio (``velmora.valuation.value_portfolio``), and sign out.

    The keywords are those of ``signed_in``, ``keep_session`` and ``refresh`` among them.
    """
    from velmora.valuation import value_portfolio

    with signed_in(
        username=username, password=password, int_account=int_account, totp_secret_key=totp_secret_key,
        one_time_password=one_time_password, approval_timeout=approval_timeout,
        on_approval_request=on_approval_request, request_timeout=request_timeout, broker=broker,
        keep_session=keep_session, refresh=refresh,
    ) as signed_in_broker:
        return value_portfolio(signed_in_broker)
