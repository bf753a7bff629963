"""The history of a signed-in DEGIRO account: what each read asks DEGIRO for, and in how many requests.

- ``transactions_of``: the transactions, one request per window of 90 days, and
  one update request for the base currency; then one products-info request for
  every product at once and one for the exchange list (for the tickers).
- ``cash_movements_of``: the account overview, one request per window.
- ``dividends_of``: the account overview per window, one update request (the
  base currency) and one for the upcoming payments; then one products-info
  request and one for the exchange list (the tickers).
- ``performance_of``: the transactions and the account overview per window, and
  one update request (the base currency, the account's value today and its
  deposits less withdrawals); then one products-info request and one for the
  exchange list.

The requests of each step need nothing of one another and are sent side by
side, three at a time (``concurrent``); the next step waits for the answers it
needs. Within a front door's block the products' details and the exchange list
may come from the day's cache instead (``velmora.connector.static_cache``).

Each takes the period as ``from_date`` and ``to_date``, or ``year``, as
``velmora.history.periods.resolve_period`` reads them: a ``datetime.date``, a
``datetime.datetime`` or ISO text for a day. Signing in and out comes on top.
The history needs velmora's connector layer over degiro-connector 3.0.36 or
later; an older client library is refused at once.
"""

from __future__ import annotations

import datetime
from collections.abc import Callable, Iterable, Mapping
from typing import TYPE_CHECKING, Any, Literal, Protocol, cast

from velmora.history import cash, clock, dividends, returns, transactions
from velmora.history.amounts import summed, whole_id
from velmora.history.concurrent import Batch
from velmora.history.records import CashMovement, DividendPayment, Dividends, Performance, Transaction
from velmora.history.periods import Day, resolve_period
from velmora.history.windows import fetch_in_windows
from velmora.records import StockHolding
from velmora.trading212 import is_trading212

if TYPE_CHECKING:
    from velmora.connector.api import API
    from velmora.dutchlink import BrokerDeGiro


class HistoryUnavailableError(ConnectionError):
    """The broker's client library cannot ask DEGIRO for the account's history (a release before 3.0.36)."""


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


class AccountToday(Protocol):
    """What the performance needs to know of the account today, from whichever broker keeps it."""

    broker_name: str
    # The transactions' fee fields counted among a year's fees (``returns.years``).
    trade_fees: tuple[Literal["fee_base", "autofx_fee_base"], ...]
    base_currency: str
    total_value: float | None
    # Every deposit less every withdrawal the account ever had, in the base currency.
    net_deposits: float | None


class AccountNow:
    """What one update request tells of the account today: its base currency, value and net deposits."""

    broker_name = "DEGIRO"
    trade_fees = returns.DEGIRO_TRADE_FEES

    def __init__(self, broker: BrokerDeGiro) -> None:
        from velmora.valuation.figures import base_currency, number
        from velmora.valuation.request import broker_module, total_portfolio_option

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


def transactions_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> list[Transaction]:
    """The transactions of the period (``velmora.history.periods``; default: the last 12 months)."""
    if is_trading212(broker):
        from velmora.trading212 import history as trading212_history

        return trading212_history.transactions_of(broker, from_date, to_date, year, today=today)
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = history_api(broker)
    batch = Batch()
    rows = batch.add_windows(transaction_window(api), start, end)
    now = batch.add(lambda: AccountNow(broker))
    batch.send()
    records = product_records(broker, *details_and_config(broker, ids_of(rows())))
    return transactions.transactions(rows(), records, now().base_currency)


def cash_movements_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> list[CashMovement]:
    """The cash movements of the period (``velmora.history.periods``; default: the last 12 months)."""
    if is_trading212(broker):
        from velmora.trading212 import history as trading212_history

        return trading212_history.cash_movements_of(broker, from_date, to_date, year, today=today)
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = history_api(broker)
    batch = Batch()
    rows = batch.add_windows(movement_window(api), start, end)
    batch.send()
    return cash.cash_movements(rows())


def dividends_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None,
) -> Dividends:
    """The dividends paid in the period (``velmora.history.periods``; default: the last 12 months), and those announced.
    """
    if is_trading212(broker):
        from velmora.trading212 import history as trading212_history

        return trading212_history.dividends_of(broker, from_date, to_date, year, today=today)
    from velmora.connector import history

    start, end = resolve_period(from_date, to_date, year, today=today)
    api = history_api(broker)
    batch = Batch()
    rows = batch.add_windows(movement_window(api), start, end)
    now = batch.add(lambda: AccountNow(broker))
    upcoming = batch.add(lambda: history.upcoming_payments(api))
    batch.send()
    movements = cash.cash_movements(rows())
    details, config = details_and_config(
        broker, movement_products(m for m in movements if m["type"] in ("dividend", "dividend tax"))
    )
    records = product_records(broker, details, config)
    base = now().base_currency
    payments = dividends.payments(movements, details, base, records)
    return {
        "payments": payments,
        "by_product": dividends.totals(payments, dividends.product_key, base),
        "by_year": dividends.totals(payments, dividends.year_key, base),
        "upcoming": dividends.upcoming(upcoming(), base),
        "base_currency": base,
    }


def performance_of(
    broker: BrokerDeGiro, from_date: Day = None, to_date: Day = None, year: int | None = None,
    *, today: datetime.date | None = None, start_value: float | None = None,
) -> Performance:
    """Realised results, dividends and fees per year, and the money-weighted return over the period.

    The end value is the account's value today (DEGIRO's ``reportNetliq``), so
    the return is worked out for a period that ends today or later. The start
    value is ``start_value`` when given; otherwise it is zero when the period's
    deposits less withdrawals are all the account ever had (DEGIRO's
    ``totalDepositWithdrawal``), which shows the account was empty when the
    period began. DEGIRO keeps no past values of an account, so in any other
    case the return is None and ``xirr_note`` says why.
    """
    if is_trading212(broker):
        from velmora.trading212 import history as trading212_history

        return trading212_history.performance_of(broker, from_date, to_date, year, today=today, start_value=start_value)
    today = today or clock.today()
    start, end = resolve_period(from_date, to_date, year, today=today)
    api = history_api(broker)
    batch = Batch()
    trade_rows = batch.add_windows(transaction_window(api), start, end)
    overview_rows = batch.add_windows(movement_window(api), start, end)
    account_now = batch.add(lambda: AccountNow(broker))
    batch.send()
    rows = trade_rows()
    movements = cash.cash_movements(overview_rows())
    traded = ids_of(rows)
    details, config = details_and_config(
        broker, [*traded, *movement_products(movements)], traded
    )
    records = product_records(broker, {number: info for number, info in details.items() if number in traded}, config)
    now = account_now()
    base = now.base_currency
    trades = transactions.transactions(rows, records, base)
    payments = dividends.payments(movements, details, base)
    return performance_record(start, end, today, now, trades, payments, movements, start_value)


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


def movement_products(movements: Iterable[CashMovement]) -> set[int]:
    """The DEGIRO products the cash movements name (a DEGIRO movement's product is a number)."""
    return {m["product_id"] for m in movements if isinstance(m["product_id"], int) and m["product_id"]}


def ids_of(rows: Iterable[Mapping[str, Any]]) -> set[int]:
    return {number for row in rows if (number := whole_id(row.get("productId"))) is not None}
