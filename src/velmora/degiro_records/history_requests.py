"""The requests DEGIRO's history reads make: the windows' rows, the products' details, the exchange list, the update.

The history needs velmora's connector layer over degiro-connector 3.0.36 or
later; an older client library is refused at once, before any request. Within
a front door's block the products' details and the exchange list may come from
the day's cache instead (``velmora.connector.static_cache``).
"""

from __future__ import annotations

import datetime
from collections.abc import Callable, Iterable, Mapping
from typing import TYPE_CHECKING, Any, cast

from velmora.degiro_records.errors import HistoryUnavailableError
from velmora.degiro_records.side_by_side_reads import Batch
from velmora.degiro_records.windows import fetch_in_windows
from velmora.history import returns
from velmora.history.amounts import whole_id
from velmora.history.records import CashMovement
from velmora.records import StockHolding

if TYPE_CHECKING:
    from velmora.connector.api import API
    from velmora.dutchlink import BrokerDeGiro


def require_history_layer() -> None:
    """Refuse, before anything is asked, where the client library has no history requests velmora can use."""
    from velmora import connector

    if not connector.in_use():
        raise HistoryUnavailableError(
            "the account's history needs degiro-connector 3.0.36 or later, which velmora's connector layer "
            "works over: pip install 'degiro-connector>=3.0.36,<4'"
        )


def history_api(broker: BrokerDeGiro) -> API:
    """The broker's connection, which must be velmora's connector layer; refused before any request otherwise."""
    require_history_layer()
    from velmora.connector.api import API

    api = broker.trading_api
    if api is None:
        raise ConnectionError("not signed in at DEGIRO: call authenticate_with_username_password first")
    if not isinstance(api, API):
        raise HistoryUnavailableError("the account's history needs velmora's connector layer")
    return api


def transaction_rows(api: API, start: datetime.date, end: datetime.date) -> list[dict[str, Any]]:
    """The period's transaction rows, one window after another (the export's reads go so)."""
    return fetch_in_windows(transaction_window(api), start, end)


def movement_rows(api: API, start: datetime.date, end: datetime.date) -> list[dict[str, Any]]:
    """The period's account overview rows, one window after another."""
    return fetch_in_windows(movement_window(api), start, end)


def transaction_window(api: API) -> Callable[[datetime.date, datetime.date], list[dict[str, Any]]]:
    from velmora.connector import history

    return lambda first, last: history.transactions(api, first, last)


def movement_window(api: API) -> Callable[[datetime.date, datetime.date], list[dict[str, Any]]]:
    from velmora.connector import history

    return lambda first, last: history.cash_movements(api, first, last)


def product_details(broker: BrokerDeGiro, ids: Iterable[int]) -> dict[int, dict[str, Any]]:
    """DEGIRO's details of the products, in one request for all (none when there are no products)."""
    wanted = sorted(set(ids))
    if not wanted:
        return {}
    data = broker._get_stock_info(wanted).get("data") or {}
    return {number: dict(data[str(number)]) for number in wanted if isinstance(data.get(str(number)), Mapping)}


def products_config(broker: BrokerDeGiro) -> dict[str, Any]:
    """DEGIRO's exchange list and the rest of its dictionary, in one request."""
    config = history_api(broker).get_products_config(raw=True)
    if config is None:
        raise ConnectionError(
            "DEGIRO did not answer the product configuration request (the session may have expired): sign in again"
        )
    return config


def details_and_config(
    broker: BrokerDeGiro, ids: Iterable[int], record_ids: Iterable[int] | None = None
) -> tuple[dict[int, dict[str, Any]], dict[str, Any] | None]:
    """The products' details, and the exchange list when the products of ``record_ids`` (default: all) need
    records: side by side."""
    ids = set(ids)
    batch = Batch()
    details = batch.add(lambda: product_details(broker, ids))
    config = batch.add(lambda: products_config(broker)) if (ids if record_ids is None else set(record_ids)) else None
    batch.send()
    return details(), None if config is None else config()


def product_records(
    broker: BrokerDeGiro, details: Mapping[int, Mapping[str, Any]], config: Mapping[str, Any] | None = None
) -> dict[int, StockHolding]:
    """Each product's holdings record (ticker through the same suffix table), with the exchange list of
    ``config``, asked for in one request when not given."""
    if not details:
        return {}
    if config is None:
        config = products_config(broker)
    keyed = {str(number): dict(info) for number, info in details.items()}
    records = broker._map_holdings_with_info(
        [broker._create_new_active_holding(key, 0.0) for key in keyed], keyed, config["exchanges"]
    )
    return {int(record["internal_id"]): record for record in cast(list[StockHolding], records)}


class AccountNow:
    """What one update request tells of the account today: its base currency, value and net deposits."""

    broker_name = "DEGIRO"
    trade_fees = returns.DEGIRO_TRADE_FEES

    def __init__(self, broker: BrokerDeGiro) -> None:
        from velmora.degiro_records.valuation_figures import base_currency, number
        from velmora.degiro_records.values import broker_module, total_portfolio_option

        library = broker_module(broker)
        Update = library.Update
        request_list = Update.RequestList()
        request_list.values.extend([
            Update.Request(option=Update.Option.PORTFOLIO, last_updated=0),
            Update.Request(option=total_portfolio_option(Update.Option), last_updated=0),
        ])
        update = history_api(broker).get_update(request_list=request_list)
        if update is None:
            raise ConnectionError(
                "DEGIRO did not answer the portfolio request"
                " (the session may have expired, or the account number is wrong): sign in again"
            )
        converted = library.pb_handler.message_to_dict(message=update)
        totals = converted.get("total_portfolio", {}).get("values") or {}
        rows = converted.get("portfolio", {}).get("values") or []
        self.base_currency = base_currency(rows, totals)
        # The positions today, DEGIRO's own rows: an export counts the shares held at a dividend back from them.
        self.portfolio_rows: list[dict[str, Any]] = rows
        value = totals.get("reportNetliq")
        self.total_value = None if value is None else number(value, "DEGIRO's reportNetliq")
        net = totals.get("totalDepositWithdrawal")
        self.net_deposits = None if net is None else number(net, "DEGIRO's totalDepositWithdrawal")


def movement_products(movements: Iterable[CashMovement]) -> set[int]:
    """The DEGIRO products the cash movements name (a DEGIRO movement's product is a number)."""
    return {m["product_id"] for m in movements if isinstance(m["product_id"], int) and m["product_id"]}


def ids_of(rows: Iterable[Mapping[str, Any]]) -> set[int]:
    return {number for row in rows if (number := whole_id(row.get("productId"))) is not None}
