"""Values and history of a Trading 212 account, from Trading 212's own figures, as the same records as DEGIRO's.

The sample account is read through its ``requests`` adapter by a small stand-in
client (pages followed through ``nextPagePath``) and a stand-in broker that maps
positions to holdings records by the venue letter of the ticker. The stand-in
broker's class is put in place of ``velmora.t212link.BrokerTrading212``, so the
broker-neutral reads dispatch to Trading 212 as for the real broker.
"""

from __future__ import annotations

import datetime
import json
import logging
import sys
import types
from decimal import Decimal
from urllib.parse import urlsplit

import pytest
import requests

from velmora.history import returns
from velmora.history import request as history_request
from velmora.history import together
from velmora.history.money_weighted import xirr
from velmora.trading212 import fills, is_trading212, movements, tax_names
from velmora.trading212 import history as t212_history
from velmora.trading212.sample import load, sample_adapter, sample_today
from velmora.trading212.values import valuation, value_account
from velmora.valuation import totals_text, value_portfolio

BASE_URL = "https://live.trading212.com/api/v0"
TODAY = sample_today()
# The venue letter of a ticker: the market-data suffix and the exchange (MIC, name, city, country).
VENUES = {
    "US": ("", (None, None, None, "US")),  # a US listing does not say which US exchange
    "l": (".L", ("XLON", "London Stock Exchange", "London", "GB")),
    "d": (".DE", ("XETR", "Xetra", "Frankfurt", "DE")),
    "a": (".AS", ("XAMS", "Euronext Amsterdam", "Amsterdam", "NL")),
}


def D(number):
    return Decimal(repr(float(number)))


class StandInAPI:
    """Trading212API's reads over the adapter: each page followed through its nextPagePath, as given."""

    def __init__(self, adapter):
        self.session = requests.Session()
        self.session.mount("https://live.trading212.com/", adapter)
        self.requests = []

    def get(self, path):
        url = path if path.startswith("https://") else BASE_URL + path
        self.requests.append(urlsplit(url).path)
        reply = self.session.get(url, timeout=5)
        reply.raise_for_status()
        return reply.json()

    def pages(self, path):
        items, page = [], self.get(path)
        while True:
            items += page["items"]
            if page["nextPagePath"] is None:
                return items
            page = self.get("https://live.trading212.com" + page["nextPagePath"])

    def account_summary(self):
        return self.get("/equity/account/summary")

    def positions(self):
        return self.get("/equity/positions")

    def orders(self):
        return self.pages("/equity/history/orders?limit=3")

    def dividends(self):
        return self.pages("/equity/history/dividends?limit=4")

    def transactions(self):
        return self.pages("/equity/history/transactions?limit=2")

    def instruments(self):
        return self.get("/equity/metadata/instruments")

    def exchanges(self):
        return self.get("/equity/metadata/exchanges")


class StandInBroker:
    """The native broker's surface the records use: trading_api, account_summary, the holdings, the mapping."""

    def __init__(self, api):
        self.trading_api = api
        self.account_summary = api.account_summary()

    def _map_positions(self, positions, instruments, exchanges):
        records = []
        for position in positions:
            instrument = position["instrument"]
            ticker = instrument["ticker"]
            symbol, _, letter = ticker.removesuffix("_EQ").rpartition("_") if "_US_" in ticker else (
                ticker.removesuffix("_EQ")[:-1], "", ticker.removesuffix("_EQ")[-1])
            suffix, exchange = VENUES.get("US" if "_US_" in ticker else letter, ("", (None, None, None, None)))
            if exchange[3] is None and instruments is not None:
                # A venue the ticker does not tell: the exchange of the instrument's working schedule.
                schedule = next(item["workingScheduleId"] for item in instruments if item["ticker"] == ticker)
                name = next(exchange["name"] for exchange in exchanges
                            if any(hours["id"] == schedule for hours in exchange["workingSchedules"]))
                exchange = (None, name, None, "somewhere")
            records.append({"internal_id": ticker, "isin": instrument["isin"], "ticker": symbol,
                            "ticker_suffix": symbol + suffix, "company": instrument["name"],
                            "exchange_id": exchange[0], "exchange_name": exchange[1], "exchange_city": exchange[2],
                            "exchange_country": exchange[3], "currency": instrument["currency"],
                            "quantity": float(position["quantity"])})
        return records

    def get_current_stock_holdings(self):
        return json.dumps(self._map_positions(self.trading_api.positions(), None, None))


@pytest.fixture
def broker(monkeypatch):
    """A stand-in broker on the sample account, of the class ``is_trading212`` looks for."""
    module = types.ModuleType("velmora.t212link")
    module.BrokerTrading212 = StandInBroker
    monkeypatch.setitem(sys.modules, "velmora.t212link", module)
    return StandInBroker(StandInAPI(sample_adapter()))


def held_on(day, ticker):
    """The quantity of ``ticker`` held at the end of ``day`` (UTC), by the sample's fills."""
    rows = fills.transactions(load("orders"), {}, "EUR")
    return sum((D(row["quantity"]) if row["side"] == "buy" else -D(row["quantity"]))
               for row in rows if row["product_id"] == ticker and row["date"] <= day)


# --- the sample account


def test_sample_account_agrees_with_itself():
    summary, positions = load("summary"), load("positions")
    investments = summary["investments"]
    assert sum(D(p["walletImpact"]["currentValue"]) for p in positions) == D(investments["currentValue"])
    assert sum(D(p["walletImpact"]["totalCost"]) for p in positions) == D(investments["totalCost"])
    cash = sum(D(part) for part in summary["cash"].values())
    assert cash + D(investments["currentValue"]) == D(summary["totalValue"])
    # The fills add up to the quantities held; a product sold again adds up to nothing.
    held = {p["instrument"]["ticker"]: D(p["quantity"]) for p in positions}
    traded = {fills.instrument_of(order)["ticker"] for order, _ in fills.filled(load("orders"))}
    assert {ticker: held_on(TODAY.isoformat(), ticker) for ticker in traded} == {
        **{ticker: 0 for ticker in traded}, **held}
    assert any(q != q.to_integral_value() for q in held.values())  # a fractional quantity
    # The cash is what the history put in and took out.
    flows = [D(fill["walletImpact"]["netValue"]) * (-1 if order["side"] == "BUY" else 1)
             for order, fill in fills.filled(load("orders"))]
    flows += [D(t["amount"]) * (-1 if t["type"] in ("WITHDRAW", "FEE") else 1) for t in load("transactions")]
    flows += [D(d["amount"]) for d in load("dividends")]
    assert sum(flows) == cash
    # Each dividend is paid on the quantity held that day.
    for dividend in load("dividends"):
        assert held_on(dividend["paidOn"][:10], dividend["ticker"]) == D(dividend["quantity"]), dividend["reference"]
    # Every product traded is in the instrument list, on a working schedule of the exchange list.
    schedules = {hours["id"] for exchange in load("exchanges") for hours in exchange["workingSchedules"]}
    assert {item["ticker"]: item["workingScheduleId"] in schedules for item in load("instruments")} == {
        ticker: True for ticker in traded}
    # The account's realised result is what its sales' fills state.
    assert sum(D(fill["walletImpact"]["realisedProfitLoss"]) for _, fill in fills.filled(load("orders"))) == D(
        investments["realizedProfitLoss"])


@pytest.mark.parametrize("kind, limit", [("orders", 3), ("dividends", 4), ("transactions", 2), ("orders", 50)])
def test_sample_pages_give_every_item_once_newest_first(kind, limit):
    api = StandInAPI(sample_adapter())
    items = api.pages(f"/equity/history/{kind}?limit={limit}")

    assert sorted(map(json.dumps, items)) == sorted(map(json.dumps, load(kind)))
    assert len(api.requests) == -(-len(items) // limit)
    when = {"orders": lambda i: i["order"]["createdAt"], "dividends": lambda i: i["paidOn"],
            "transactions": lambda i: i["dateTime"]}[kind]
    assert [when(item) for item in items] == sorted((when(item) for item in items), reverse=True)


def test_sample_adapter_answers_as_the_api_does():
    session = requests.Session()
    session.mount("https://demo.trading212.com/", sample_adapter())
    url = "https://demo.trading212.com/api/v0"

    first = session.get(f"{url}/equity/history/transactions?limit=2")
    next_path = first.json()["nextPagePath"]
    assert "time=" in next_path and "cursor=" in next_path
    without_time = next_path.split("&time=")[0]
    assert session.get("https://demo.trading212.com" + without_time).status_code == 400
    assert session.get(f"{url}/equity/history/orders?limit=51").status_code == 400
    assert session.get(f"{url}/equity/pies").status_code == 404
    filtered = session.get(f"{url}/equity/history/dividends?ticker=SAPd_EQ").json()["items"]
    assert {item["ticker"] for item in filtered} == {"SAPd_EQ"} and len(filtered) == 2

    summary = session.get(f"{url}/equity/account/summary")
    again = session.get(f"{url}/equity/account/summary")
    assert summary.headers["x-ratelimit-limit"] == "1" and summary.headers["x-ratelimit-period"] == "5"
    assert (summary.headers["x-ratelimit-used"], again.headers["x-ratelimit-used"]) == ("1", "2")
    assert again.headers["x-ratelimit-remaining"] == "0"
    assert int(summary.headers["x-ratelimit-reset"]) >= int(datetime.datetime.now().timestamp())


# --- values


def test_values_from_trading212s_figures(broker):
    result = value_account(broker)
    summary = broker.account_summary

    assert result["base_currency"] == "EUR"
    holdings = json.loads(broker.get_current_stock_holdings())
    for position, record in zip(result["positions"], holdings, strict=True):
        assert dict(list(position.items())[:11]) == record
    apple = next(p for p in result["positions"] if p["internal_id"] == "AAPL_US_EQ")
    assert (apple["quantity"], apple["price"], apple["break_even_price"], apple["value"], apple["unrealised_pl"]) == (
        12.5, 125.4, 92.0, 1332.38, 253.38)
    # What Trading 212 does not state is None, never a made-up 0.
    assert {apple[key] for key in ("realised_pl", "total_pl", "unrealised_pl_today", "realised_pl_today",
                                   "total_pl_today")} == {None}
    assert result["cash"] == [{"currency": "EUR", "amount": 2158.93, "value": 2158.93, "base_currency": "EUR",
                               "rows": ["availableToTrade", "reservedForOrders", "inPies"]}]
    assert (result["positions_value"], result["cash_value"], result["total_value"]) == (11819.23, 2158.93, 13978.16)
    assert result["sums"] == {"positions_value": 11819.23, "cash_value": 2158.93, "total_value": 13978.16}
    assert result["stated_by_degiro"] == ["positions_value", "total_value"]
    assert result["unrealised_pl"] == summary["investments"]["unrealizedProfitLoss"] == 1567.73
    assert (result["realised_pl"], result["total_pl"]) == (273.5, 1841.23)
    assert result["total_pl_today"] is None
    lines = {line.split("  ")[0]: line for line in totals_text(result).splitlines()}
    assert lines["Total P/L today"].endswith(" -") and lines["Total P/L"].endswith(" 1,841.23 EUR")


def test_the_summary_of_the_sign_in_is_read_again_only_when_the_positions_moved_since(broker):
    requests = broker.trading_api.requests
    requests.clear()
    first = value_account(broker)
    assert "/api/v0/equity/account/summary" not in requests

    # The prices moved since sign-in: the kept summary's investments no longer agree with the positions.
    broker.account_summary = {**broker.account_summary, "totalValue": 13900.0,
                              "investments": {**broker.account_summary["investments"], "currentValue": 11741.07}}
    again = value_account(broker)
    assert requests.count("/api/v0/equity/account/summary") == 1
    assert again == first  # the fresh summary's figures, not the kept one's


def test_value_portfolio_dispatches_to_trading212(broker):
    assert is_trading212(broker)
    assert value_portfolio(broker) == value_account(broker)


def test_is_trading212_without_the_broker_module(monkeypatch):
    monkeypatch.delitem(sys.modules, "velmora.t212link", raising=False)
    assert not is_trading212(object())
    assert not is_trading212(StandInBroker.__new__(StandInBroker))


def test_a_stated_figure_that_disagrees_is_kept_and_told(caplog):
    summary, positions = load("summary"), load("positions")
    summary["totalValue"] = 14000.00
    records = StandInBroker._map_positions(None, positions, None, None)

    with caplog.at_level(logging.WARNING, logger="velmora.valuation"):
        result = valuation(summary, positions, records)

    assert result["total_value"] == 14000.00 and result["sums"]["total_value"] == 13978.16
    assert "totalValue 14000.00 EUR" in caplog.text and "13978.16 EUR" in caplog.text


def test_positions_that_changed_between_the_reads_are_refused():
    positions = load("positions")
    records = StandInBroker._map_positions(None, positions[1:], None, None)
    with pytest.raises(ConnectionError, match="changed while they were read"):
        valuation(load("summary"), positions, records)


# --- transactions


def order(side, quantity, netValue, taxes=(), kind="TRADE", price=10.0, when="2026-03-02T14:30:00.000Z", ticker="T_US_EQ"):
    instrument = {"ticker": ticker, "name": "T Corp", "isin": "US0000000001", "currency": "USD"}
    return {"order": {"id": 1, "ticker": ticker, "instrument": instrument, "side": side, "status": "FILLED"},
            "fill": {"id": 7, "type": kind, "quantity": quantity, "price": price, "filledAt": when,
                     "walletImpact": {"currency": "EUR", "fxRate": 0.9, "netValue": netValue, "taxes": [
                         {"name": name, "quantity": amount, "currency": "EUR"} for name, amount in taxes]}}}


@pytest.mark.parametrize("side, quantity, net, taxes, expected", [
    ("BUY", 10, 91.5, [("CURRENCY_CONVERSION_FEE", 0.14), ("FINRA_FEE", 0.01)],
     {"side": "buy", "value": -100.0, "value_base": -91.35, "fee_base": -0.01, "autofx_fee_base": -0.14,
      "total_base": -91.5}),
    ("SELL", -10, 88.13, [("STAMP_DUTY", 0.5), ("TRANSACTION_FEE", 0.12), ("CURRENCY_CONVERSION_FEE", 0.15)],
     {"side": "sell", "value": 100.0, "value_base": 88.9, "fee_base": -0.62, "autofx_fee_base": -0.15,
      "total_base": 88.13}),
    ("SELL", 10, 90.0, [], {"side": "sell", "value": 100.0, "value_base": 90.0, "fee_base": 0.0,
                            "autofx_fee_base": 0.0, "total_base": 90.0}),
])
def test_a_fill_its_fees_by_name_and_its_amounts(side, quantity, net, taxes, expected):
    [row] = fills.transactions([order(side, quantity, net, taxes)], {}, "EUR")

    assert {key: row[key] for key in expected} == expected
    assert (row["quantity"], row["price"], row["product_id"], row["date"], row["time"]) == (
        10.0, 10.0, "T_US_EQ", "2026-03-02", "2026-03-02T14:30:00+00:00")
    assert row["corporate_action"] is None and row["fx_rate"] == 0.9
    assert Decimal(repr(row["value_base"])) + Decimal(repr(row["fee_base"])) + Decimal(
        repr(row["autofx_fee_base"])) == Decimal(repr(row["total_base"]))


def test_tax_names_and_fill_types():
    assert tax_names.fee_field("CURRENCY_CONVERSION_FEE") == "autofx_fee_base"
    assert {tax_names.fee_field(name) for name in ("COMMISSION_TURNOVER", "FINRA_FEE", "FRENCH_TRANSACTION_TAX",
                                                   "PTM_LEVY", "STAMP_DUTY", "STAMP_DUTY_RESERVE_TAX",
                                                   "TRANSACTION_FEE", "SOMETHING_NEW")} == {"fee_base"}
    assert tax_names.corporate_action("TRADE") is None and tax_names.corporate_action(None) is None
    assert tax_names.corporate_action("STOCK_SPLIT") == "split"
    assert tax_names.corporate_action("A_TYPE_NOT_KNOWN") == "corporate action"


def test_a_cancelled_order_is_no_transaction_and_sells_are_positive():
    rows = fills.transactions(load("orders"), {}, "EUR")
    assert len(rows) == 11  # ten fills, the split as two legs; the cancelled order none
    assert all(row["quantity"] > 0 for row in rows)
    assert [row["date"] for row in rows] == sorted(row["date"] for row in rows)


@pytest.mark.parametrize("split_side, split_quantity, held_after", [("BUY", 10, 20), ("SELL", -5, 5)],
                         ids=["split", "reverse split"])
def test_a_split_realises_nothing_and_carries_the_cost(split_side, split_quantity, held_after):
    items = [
        order("BUY", 10, 1000.0, when="2026-01-05T10:00:00.000Z", price=100.0),
        order("BUY", split_quantity, 0.0, kind="STOCK_SPLIT", price=0.0, when="2026-02-05T04:00:00.000Z")
        | {"order": order(split_side, 1, 0)["order"]},
        order("SELL", -held_after, 1500.0, when="2026-03-05T10:00:00.000Z", price=1500.0 / held_after),
    ]
    rows = fills.transactions(items, {}, "EUR")

    legs = [row for row in rows if row["corporate_action"] == "split"]
    assert [(leg["side"], leg["quantity"], leg["value_base"]) for leg in legs] == [
        ("sell", 10.0, 0.0), ("buy", float(held_after), 0.0)]
    [result] = returns.realised(rows, "EUR")
    # The cost of the ten shares bought (1000) goes whole to the shares after the split: the sale realises 500.
    assert (result["trading_pl"], result["realised_pl"]) == (500.0, 500.0)
    [split_only] = returns.realised(rows[:-1], "EUR")
    assert split_only["realised_pl"] == 0.0


def test_per_product_realised_by_the_neutral_returns_agrees_with_trading212s_fills(broker):
    rows = t212_history.transactions_of(broker, from_date="2025-01-01", today=TODAY)
    results = {result["product_id"]: result for result in returns.realised(rows, "EUR")}

    stated: dict[str, Decimal] = {}
    for order_, fill in fills.filled(load("orders")):
        ticker = order_["ticker"]
        stated[ticker] = stated.get(ticker, Decimal(0)) + D(fill["walletImpact"]["realisedProfitLoss"])
    assert {ticker: D(result["trading_pl"]) for ticker, result in results.items()} == stated
    # Every fee of the product is realised at once, as for DEGIRO: MSFT's buy fee 1.58, its sale's 1.70 + 0.03.
    assert (results["MSFT_US_EQ"]["trading_pl"], results["MSFT_US_EQ"]["fees"], results["MSFT_US_EQ"]["realised_pl"]) == (
        78.0, -3.31, 74.69)
    assert results["AAPL_US_EQ"]["realised_pl"] == -1.62  # its two buys' conversion fees; the split realises nothing
    apple = [row for row in rows if row["product_id"] == "AAPL_US_EQ"]
    assert apple[0]["ticker_suffix"] == "AAPL" and apple[0]["venue"] is None
    adyen = next(row for row in rows if row["product_id"] == "ADYENa_EQ")
    assert (adyen["ticker_suffix"], adyen["venue"], adyen["symbol"]) == ("ADYEN.AS", "XAMS", "ADYEN")


def test_the_instrument_list_is_read_only_for_a_venue_the_ticker_does_not_tell(broker, monkeypatch):
    t212_history.transactions_of(broker, from_date="2025-01-01", today=TODAY)
    assert "/api/v0/equity/metadata/instruments" not in broker.trading_api.requests

    unknown = order("BUY", 1, 50.0, ticker="NOVOq_EQ")
    instruments = [*load("instruments"), {"ticker": "NOVOq_EQ", "workingScheduleId": 104}]
    monkeypatch.setattr(broker.trading_api, "orders", lambda: [*load("orders"), unknown])
    monkeypatch.setattr(broker.trading_api, "instruments", lambda: instruments)
    rows = t212_history.transactions_of(broker, from_date="2025-01-01", today=TODAY)

    novo = next(row for row in rows if row["product_id"] == "NOVOq_EQ")
    assert novo["venue"] is None and novo["name"] == "T Corp"
    assert "/api/v0/equity/metadata/exchanges" in broker.trading_api.requests
    assert len([row for row in rows if row["product_id"] == "ADYENa_EQ"]) == 1


# --- cash, dividends, the period


def test_cash_movements_signs_and_types(broker):
    rows = t212_history.cash_movements_of(broker, from_date="2025-01-01", today=TODAY)

    assert [(row["date"], row["type"], row["change"]) for row in rows] == [
        ("2025-01-20", "deposit", 10000.0), ("2025-08-15", "deposit", 3000.0), ("2026-03-01", "deposit", 500.0),
        ("2026-04-01", "fee", -2.5), ("2026-10-01", "withdrawal", -1500.0)]
    assert rows[2]["description"] == "TRANSFER TRF-ISA-0001" and rows[2]["degiro_type"] == "TRANSFER"
    assert movements.cash_movement({"type": "TRANSFER", "amount": -20.0, "currency": "EUR",
                                    "dateTime": "2026-01-01T00:00:00Z"}, "EUR")["type"] == "withdrawal"


def test_dividends_net_gross_and_their_sums(broker):
    result = t212_history.dividends_of(broker, from_date="2025-01-01", today=TODAY)
    payments = result["payments"]

    sap = [p for p in payments if p["product_id"] == "SAPd_EQ"]
    # SAP pays in euros: the gross is known (10 x 2.35), the tax withheld the rest.
    assert [(p["gross"], p["withholding_tax"], p["net"], p["net_base"]) for p in sap] == [
        (23.5, 6.2, 17.3, 17.3), (25.0, 6.59, 18.41, 18.41)]
    apple = next(p for p in payments if p["product_id"] == "AAPL_US_EQ")
    # Apple pays in dollars: Trading 212 states the net in euros alone.
    assert (apple["gross"], apple["withholding_tax"], apple["gross_base"], apple["net"], apple["net_base"]) == (
        None, None, None, 0.97, 0.97)
    assert apple["ticker_suffix"] == "AAPL" and apple["name"] == "Apple Inc"
    all_net = sum(D(d["amount"]) for d in load("dividends"))
    assert sum(D(total["net_base"]) for total in result["by_year"]) == all_net
    assert sum(D(total["net_base"]) for total in result["by_product"]) == all_net
    assert [total["key"] for total in result["by_year"]] == ["2025", "2026"]
    # A sum over payments some of whose gross is not known is not known either; SAP's alone is.
    assert {total["key"]: (total["payments"], total["gross_base"], total["withholding_tax_base"], total["net_base"])
            for total in result["by_product"] if total["key"] in ("SAP SE", "Apple Inc")} == {
        "SAP SE": (2, 48.5, 12.79, 35.71), "Apple Inc": (7, None, None, 8.09)}
    assert {total["gross_base"] for total in result["by_year"]} == {None}
    assert result["upcoming"] == [] and result["base_currency"] == "EUR"


@pytest.mark.parametrize("period, first, last, count", [
    ({"year": 2025}, "2025-02-03", "2025-11-03", 7),
    ({"from_date": "2025-11-03", "to_date": "2026-02-02"}, "2025-11-03", "2026-02-02", 2),
    ({"from_date": datetime.date(2026, 6, 10)}, "2026-06-10", "2026-09-15", 3),
    ({}, "2026-02-02", "2026-09-15", 4),  # the last 12 months up to the sample's day
])
def test_the_period_by_day_both_ends_included(broker, period, first, last, count):
    rows = t212_history.transactions_of(broker, **period, today=TODAY)
    assert (rows[0]["date"], rows[-1]["date"], len(rows)) == (first, last, count)


def test_a_wrong_period_is_refused_before_any_request(broker):
    broker.trading_api.requests.clear()
    with pytest.raises(ValueError, match="after it ends"):
        t212_history.cash_movements_of(broker, from_date="2026-02-01", to_date="2026-01-01", today=TODAY)
    assert broker.trading_api.requests == []


def test_not_signed_in_is_refused(broker):
    broker.trading_api = None
    with pytest.raises(ConnectionError, match="not signed in at Trading 212"):
        t212_history.transactions_of(broker, today=TODAY)
    with pytest.raises(ConnectionError, match="not signed in at Trading 212"):
        value_account(broker)


# --- performance and the reads together


def test_performance_and_its_xirr_on_the_records(broker):
    result = history_request.performance_of(broker, from_date="2025-01-01", today=TODAY)

    assert (result["deposits"], result["withdrawals"]) == (13500.0, -1500.0)
    assert D(result["realised_pl"]) == sum(D(p["realised_pl"]) for p in result["products"]) == Decimal("257.34")
    assert result["end_value"] == 13978.16 and result["start_value"] == 0.0
    flows = [(datetime.date.fromisoformat(t["dateTime"][:10]), -D(t["amount"]) * (1 if t["type"] != "WITHDRAW" else -1))
             for t in load("transactions") if t["type"] != "FEE"]
    expected = xirr([(day, float(amount)) for day, amount in flows] + [(TODAY, 13978.16)])
    assert result["xirr"] == pytest.approx(expected, abs=1e-12) and result["xirr_note"] is None
    # Fees per year: each fill's fees (conversion, FINRA) and the fee transaction.
    fees = {year["year"]: year["fees"] for year in result["years"]}
    assert fees == {2025: -11.95, 2026: -6.71}


def test_performance_of_a_period_after_the_first_deposit_says_why_there_is_no_return(broker):
    result = history_request.performance_of(broker, year=2026, today=TODAY)
    assert result["xirr"] is None and "Trading 212 keeps no past values" in result["xirr_note"]
    given = history_request.performance_of(broker, year=2026, today=TODAY, start_value=13000.0)
    assert given["xirr"] is not None and given["start_value"] == 13000.0


def test_history_of_gives_what_the_four_reads_give(broker):
    both = together.history_of(broker, from_date="2025-06-01", today=TODAY)

    assert both["transactions"] == history_request.transactions_of(broker, from_date="2025-06-01", today=TODAY)
    assert both["cash_movements"] == history_request.cash_movements_of(broker, from_date="2025-06-01", today=TODAY)
    assert both["dividends"] == history_request.dividends_of(broker, from_date="2025-06-01", today=TODAY)
    assert both["performance"] == history_request.performance_of(broker, from_date="2025-06-01", today=TODAY)


# --- the sample through velmora's own API layer


class VirtualClock:
    """The pacer's clocks and sleep, on a time that a sleep moves on at once."""

    def __init__(self):
        self.now = datetime.datetime.now().timestamp()
        self.slept = 0.0

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds
        self.slept += seconds


@pytest.fixture
def api_broker(monkeypatch):
    """A stand-in broker over ``Trading212API`` reading the sample through ``sample_adapter()``, paced on a virtual clock."""
    from velmora.trading212.api import Trading212API

    module = types.ModuleType("velmora.t212link")
    module.BrokerTrading212 = StandInBroker
    monkeypatch.setitem(sys.modules, "velmora.t212link", module)
    monkeypatch.delenv("VELMORA_TRADING212_URL", raising=False)
    clock = VirtualClock()
    adapter = sample_adapter()
    adapter.clock = clock.time
    api = Trading212API("sample-key", "sample-secret", environment="demo", adapter=adapter)
    api._pacer.monotonic = api._pacer.wall_clock = clock.time
    api._pacer.sleep = clock.sleep
    yield StandInBroker(api), clock
    api.close()


def test_the_sample_read_through_the_api_layer_gives_the_same_records(api_broker, broker):
    over_layer, clock = api_broker

    assert value_portfolio(over_layer) == value_account(broker)
    assert together.history_of(over_layer, from_date="2025-01-01", today=TODAY) == together.history_of(
        broker, from_date="2025-01-01", today=TODAY)
    # The positions' second request waited out its limit (one each second), on the virtual clock.
    assert clock.slept >= 1.0


def test_the_sample_read_by_the_native_broker_gives_the_same_records():
    from velmora.t212link import BrokerTrading212

    native = BrokerTrading212()
    native.authenticate_with_token(api_key="sample-key", api_secret="sample-secret", adapter=sample_adapter())
    clock = VirtualClock()
    native.trading_api._pacer.monotonic = native.trading_api._pacer.wall_clock = clock.time
    native.trading_api._pacer.sleep = clock.sleep
    stand_in = StandInBroker(StandInAPI(sample_adapter()))
    try:
        assert is_trading212(native) and not is_trading212(stand_in)
        assert value_portfolio(native) == value_account(stand_in)
        assert together.history_of(native, year=2026, today=TODAY) == t212_history.history_of(
            stand_in, year=2026, today=TODAY)
    finally:
        native.logout_with_username_password()
