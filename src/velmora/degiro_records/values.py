"""The valuation of a signed-in DEGIRO account, read in as many requests as the holdings.

One update request asks for the portfolio and DEGIRO's own totals together;
then, as for the holdings, the product details and the product dictionary.
The holdings records come from the broker's own steps, so a position's first
eleven keys are exactly its holdings record. The figures are worked out in
``valuation_figures``.
"""

from __future__ import annotations

import importlib
import sys
from types import ModuleType
from typing import TYPE_CHECKING, Any, cast

from velmora.degiro_records.valuation_figures import is_active_position, valuation
from velmora.records import StockHolding
from velmora.valuation.records import Valuation

if TYPE_CHECKING:
    from velmora.dutchlink import BrokerDeGiro


def value_account(broker: BrokerDeGiro) -> Valuation:
    """The valuation of the DEGIRO account ``broker`` (a signed-in ``BrokerDeGiro``) is signed in to."""
    library = broker_module(broker)
    trading_api = broker.trading_api
    if trading_api is None:
        raise ConnectionError("not signed in at DEGIRO: call authenticate_with_username_password first")
    Update = library.Update
    request_list = Update.RequestList()
    request_list.values.extend(
        [
            Update.Request(option=Update.Option.PORTFOLIO, last_updated=0),
            Update.Request(option=total_portfolio_option(Update.Option), last_updated=0),
        ]
    )
    update = trading_api.get_update(request_list=request_list)
    if update is None:
        # The client library logs a failed request and answers None.
        raise ConnectionError(
            "DEGIRO did not answer the portfolio request"
            " (the session may have expired, or the account number is wrong): sign in again"
        )
    converted = library.pb_handler.message_to_dict(message=update)
    rows = converted["portfolio"]["values"]
    total_portfolio = converted.get("total_portfolio", {}).get("values")

    active = [row for row in rows if is_active_position(row)]
    holdings = [broker._create_new_active_holding(row["id"], row["size"]) for row in active]
    products = broker._get_stock_info([int(row["id"]) for row in active])["data"]
    products_config = trading_api.get_products_config(raw=True)
    if products_config is None:
        raise ConnectionError(
            "DEGIRO did not answer the product configuration request (the session may have expired): sign in again"
        )
    # The broker fills in each record's eleven keys, as for the holdings.
    records = cast(list[StockHolding], broker._map_holdings_with_info(holdings, products, products_config["exchanges"]))
    return valuation(rows, records, products, total_portfolio)


def total_portfolio_option(options: Any) -> Any:
    """The option asking for DEGIRO's totals: the current release spells it TOTAL_PORTFOLIO, the protobuf one TOTALPORTFOLIO."""
    for name in ("TOTAL_PORTFOLIO", "TOTALPORTFOLIO"):
        option = getattr(options, name, None)
        if option is not None:
            return option
    raise AttributeError(f"{options!r} has no option for DEGIRO's portfolio totals")


def broker_module(broker: object) -> ModuleType:
    """The module of the broker's class: the client library's names it binds (or those of velmora's layer)."""
    for cls in type(broker).__mro__:
        module = sys.modules.get(cls.__module__)
        if module is not None and hasattr(module, "Update") and hasattr(module, "pb_handler"):
            return module
    return importlib.import_module("velmora.dutchlink")
