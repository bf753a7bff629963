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

Trading 212 is reached by name, ``broker="trading212"`` (in any case), with
the API key and secret of one account and its environment::

    with signed_in(broker="trading212", api_key=key, api_secret=secret, environment="demo") as broker:
        text = broker.get_current_stock_holdings()

``BrokerFactory`` knows DEGIRO alone; the Trading 212 broker is
``velmora.t212link.BrokerTrading212``, made here. It has no session: the key
is checked with one request and forgotten when the block is left, so
``keep_session`` and ``refresh`` (DEGIRO's session and DEGIRO's static data)
change nothing for it. A DEGIRO keyword given for Trading 212, or the reverse,
raises ``TypeError`` before anything is sent.

The broker modules are imported at the first call, not with this module, so
that ``import velmora`` stays free of extension modules.
"""

from __future__ import annotations

import json
import logging
from collections.abc import Callable, Iterator
from contextlib import AbstractContextManager, contextmanager
from typing import TYPE_CHECKING, Any, cast, overload

if TYPE_CHECKING:
    from velmora.brokers import Brokers
    from velmora.contract import BrokerBase
    from velmora.dutchlink import BrokerDeGiro
    from velmora.t212link import BrokerTrading212
    from velmora.records import StockHolding
    from velmora.valuation import Valuation

__all__ = ["read_stock_holdings", "read_valuation", "signed_in"]

logger = logging.getLogger("velmora")


TRADING212 = "trading212"
ENVIRONMENTS = ("live", "demo")
# The keywords of DEGIRO's sign-in and of Trading 212's key, each refused for the other broker.
DEGIRO_KEYWORDS = ("username", "password", "int_account", "totp_secret_key", "one_time_password", "approval_timeout",
                   "on_approval_request")
TRADING212_KEYWORDS = ("api_key", "api_secret", "environment", "on_rate_limit")


def is_trading212_name(broker: object) -> bool:
    """Whether ``broker`` names Trading 212: the text ``trading212`` in any case."""
    return isinstance(broker, str) and broker.casefold() == TRADING212


def checked_keywords(function: str, broker: object, given: dict[str, Any]) -> dict[str, Any]:
    """The keywords given (None counts as not given), each one of the named broker's; else a one-line TypeError."""
    given = {name: value for name, value in given.items() if value is not None}
    trading212 = is_trading212_name(broker)
    foreign: tuple[str, ...]
    if trading212:
        foreign, own, needed = (DEGIRO_KEYWORDS, "Trading 212 signs in with api_key and api_secret",
                                ("api_key", "api_secret"))
    else:
        # Also for a name that is neither broker's ("Trading 212"): it says which name takes the key.
        foreign, own, needed = (TRADING212_KEYWORDS, "those are Trading 212's (broker='trading212'); "
                                "DEGIRO signs in with username and password", ("username", "password"))
    wrong = [name for name in foreign if name in given]
    if wrong:
        listed = " and ".join(repr(name) for name in wrong)
        raise TypeError(f"{function}() got {listed} for broker {str(broker)!r}: {own}")
    missing = [name for name in needed if name not in given]
    if missing:
        count = "1 required keyword-only argument" if len(missing) == 1 else \
            f"{len(missing)} required keyword-only arguments"
        raise TypeError(f"{function}() missing {count}: {' and '.join(repr(name) for name in missing)}")
    if trading212 and given.setdefault("environment", "live") not in ENVIRONMENTS:
        raise ValueError(f"environment must be 'live' or 'demo' (practice money), not {given['environment']!r}")
    return given


@overload
def signed_in(
    *,
    request_timeout: float | None = None,
    broker: str,
    keep_session: bool = False,
    refresh: bool = False,
    api_key: str,
    api_secret: str,
    environment: str | None = None,
    on_rate_limit: Callable[[float], object] | None = None,
) -> AbstractContextManager[BrokerTrading212]: ...


@overload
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
) -> AbstractContextManager[BrokerDeGiro]: ...


def signed_in(
    *,
    username: str | None = None,
    password: str | Callable[[], str] | None = None,
    int_account: int | None = None,
    totp_secret_key: str | None = None,
    one_time_password: str | int | None = None,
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
) -> AbstractContextManager[Any]:
    """A broker signed in for the length of the ``with`` block, signed out however the block ends.

    DEGIRO (``broker`` ``Brokers.DEGIRO``, the default): the keywords are those
    of ``authenticate_with_username_password``, ``username`` and ``password``
    required; one given as None counts as not given. A failed sign-out after an
    error in the block is logged on the ``velmora`` logger, and the block's own
    error is raised. With ``keep_session=True`` the session is kept instead;
    with ``refresh=True`` the static data is read afresh, not from the day's
    cache (see the module's text).

    Trading 212 (``broker="trading212"``, in any case): ``api_key`` and
    ``api_secret`` required, ``environment`` ``"live"`` (the default) or
    ``"demo"`` (practice money), ``request_timeout`` and ``on_rate_limit``
    (called with the seconds left while a rate limit is waited out). The key is
    checked with one account-summary request; the block's broker is a
    ``velmora.t212link.BrokerTrading212``, which forgets the key when the block
    is left. Trading 212 has no session: ``keep_session`` and ``refresh`` change
    nothing for it. A keyword of the other broker's raises ``TypeError``.
    """
    return any_signed_in("signed_in", locals())


@contextmanager
def trading212_signed_in(
    *,
    api_key: str,
    api_secret: str,
    environment: str = "live",
    request_timeout: float | None = None,
    on_rate_limit: Callable[[float], object] | None = None,
    adapter: Any = None,
) -> Iterator[BrokerTrading212]:
    """The Trading 212 broker with the key checked, for the block; the key forgotten however the block ends.

    ``adapter`` answers the API's requests instead of the network (the sample account's).
    """
    from velmora.t212link import BrokerTrading212

    broker = BrokerTrading212()
    broker.authenticate_with_token(
        api_key=api_key, api_secret=api_secret, environment=environment, request_timeout=request_timeout,
        on_rate_limit=on_rate_limit, adapter=adapter,
    )
    with signing_out(broker):
        yield broker


@contextmanager
def degiro_signed_in(
    *, broker: Brokers | str, keep_session: bool, refresh: bool, password: str | Callable[[], str], **keywords: Any
) -> Iterator[BrokerDeGiro]:
    from velmora.connector.static_cache import kept_a_day

    if callable(password) and not keep_session:
        password = password()
    keywords = sign_in_keywords(password=password, **keywords)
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

    # The only broker the factory makes; a type checker sees the DEGIRO broker that value_portfolio takes.
    signed_in_broker = cast("BrokerDeGiro", BrokerFactory.create_broker(broker))
    signed_in_broker.authenticate_with_username_password(**keywords)
    with signing_out(signed_in_broker):
        yield signed_in_broker


@contextmanager
def signing_out(signed_in_broker: BrokerBase) -> Iterator[None]:
    """Sign ``signed_in_broker`` out when the block is left; after an error in it, a failed sign-out is only logged."""
    try:
        yield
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
    username: str | None = None,
    password: str | None = None,
    int_account: int | None = None,
    totp_secret_key: str | None = None,
    one_time_password: str | int | None = None,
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
) -> list[StockHolding]:
    """Sign in, read the current stock holdings (one ``StockHolding`` per position), and sign out.

    The keywords are those of ``signed_in``, DEGIRO's or Trading 212's (``broker="trading212"``).
    """
    with any_signed_in("read_stock_holdings", locals()) as signed_in_broker:
        holdings: list[StockHolding] = json.loads(signed_in_broker.get_current_stock_holdings())
    return holdings


def read_valuation(
    *,
    username: str | None = None,
    password: str | None = None,
    int_account: int | None = None,
    totp_secret_key: str | None = None,
    one_time_password: str | int | None = None,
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
) -> Valuation:
    """Sign in, value the portfolio (``velmora.valuation.value_portfolio``), and sign out.

    The keywords are those of ``signed_in``, DEGIRO's or Trading 212's (``broker="trading212"``).
    """
    from velmora.valuation import value_portfolio

    with any_signed_in("read_valuation", locals()) as signed_in_broker:
        # value_portfolio reads either broker's own replies.
        return value_portfolio(cast("BrokerDeGiro", signed_in_broker))


def any_signed_in(function: str, given: dict[str, Any]) -> AbstractContextManager[BrokerBase]:
    """``signed_in`` with the keywords a one-call read was given, a wrong one told in the read's own name."""
    keywords = {name: value for name, value in given.items() if name in SIGN_IN_NAMES}
    broker = keywords.pop("broker")
    keep_session, refresh = keywords.pop("keep_session"), keywords.pop("refresh")
    checked = checked_keywords(function, broker, keywords)
    if is_trading212_name(broker):
        return trading212_signed_in(**checked)
    return degiro_signed_in(broker=broker, keep_session=keep_session, refresh=refresh, **checked)


# The keywords of signed_in, in order.
SIGN_IN_NAMES = ("username", "password", "int_account", "totp_secret_key", "one_time_password", "approval_timeout",
                 "on_approval_request", "request_timeout", "broker", "keep_session", "refresh", *TRADING212_KEYWORDS)
