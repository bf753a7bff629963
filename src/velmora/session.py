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

``read_stock_holdings(...)`` does the same around one holdings request and
gives the records as Python objects; ``read_valuation(...)`` likewise gives
what the portfolio is worth (``velmora.valuation.value_portfolio``).

The broker modules are imported at the first call, not with this module, so
that ``import velmora`` stays free of extension modules.
"""

from __future__ import annotations

import json
import logging
from collections.abc import Iterator
from contextlib import contextmanager
from typing import TYPE_CHECKING, Any, cast

if TYPE_CHECKING:
    from velmora.brokers import Brokers
    from velmora.contract import BrokerBase
    from velmora.dutchlink import BrokerDeGiro
    from velmora.records import StockHolding
    from velmora.valuation import Valuation

__all__ = ["read_stock_holdings", "read_valuation", "signed_in"]

logger = logging.getLogger("velmora")


@contextmanager
def signed_in(*, broker: Brokers | str = "DEGIRO", **sign_in: Any) -> Iterator[BrokerBase]:
    # keep_session (False unless given) is taken from the keywords, so that a mapping of sign-in
    # keywords passed as ``**keywords`` still type-checks against this signature.
    if sign_in.pop("keep_session", False):
        from velmora.kept_sessions import kept_signed_in

        with kept_signed_in(broker, sign_in, signed_in) as kept_broker:
            yield kept_broker
        return
    from velmora.selector import BrokerFactory

    signed_in_broker = BrokerFactory.create_broker(broker)
    signed_in_broker.authenticate_with_username_password(**sign_in)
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


def read_stock_holdings(*, broker: Brokers | str = "DEGIRO", **sign_in: Any) -> list[StockHolding]:
    with signed_in(broker=broker, **sign_in) as signed_in_broker:
        holdings: list[StockHolding] = json.loads(signed_in_broker.get_current_stock_holdings())
    return holdings


def read_valuation(*, broker: Brokers | str = "DEGIRO", **sign_in: Any) -> Valuation:
    from velmora.valuation import value_portfolio

    with signed_in(broker=broker, **sign_in) as signed_in_broker:
        # The valuation reads DEGIRO's own replies, which only the DEGIRO broker has.
        return value_portfolio(cast("BrokerDeGiro", signed_in_broker))
