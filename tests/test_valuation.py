"""What the portfolio is worth: each figure against values worked out by hand from DEGIRO's fields.

The road runs through the stand-in client library, for the native modules and
the twin alike: the sample account, and a small account of our own with
positions in three currencies, negative cash, cash at DEGIRO's bank partner and
a closed position. The same figures over HTTP through the current library are
checked in test_sign_in_over_http.py.
"""

import json
import logging
import math
import sys
import types
import typing
from decimal import Decimal

import pytest
from hypothesis import given
from hypothesis import strategies as st

import degiro_connector.trading.api as standin_api
import three_position_account
from velmora.records import StockHolding
from velmora.valuation import CashBalance, ValuedHolding, amounts, to_dataframe, totals_text, value_portfolio

SAMPLE = json.loads(standin_api.SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))
VALUE_KEYS = ["price", "break_even_price", "value", "unrealised_pl", "realised_pl", "total_pl", "unrealised_pl_today",
              "realised_pl_today", "total_pl_today", "base_currency", "product_type"]

# Each active position of the sample account: price and break-even price (product currency) and value (EUR), as
# DEGIRO states them; then, in EUR to the cent, total = value + plBase, realised = realizedProductPl +
# realizedFxPl, unrealised = total - realised, and the same for today from todayPlBase (nothing was realised
# today); product type. For ASML: 4274.4 - 3933.08 = 341.32 total, -2.00 realised (the fee of its one buy),
# 343.32 unrealised.
SAMPLE_POSITIONS = {
    # product: (price, break-even, value, unrealised, realised, total, unrealised today, realised today, total today)
    5462588: (712.4, 655.18, 4274.4, 343.32, -2.0, 341.32, 25.65, 0.0, 25.65, "STOCK"),
    4586985: (101.62, 88.41, 8637.7, 1122.85, 70.15, 1193.0, 51.83, 0.0, 51.83, "ETF"),
    96008: (190.36, 162.05, 2284.32, 339.72, -2.0, 337.72, 13.71, 0.0, 13.71, "STOCK"),
    1153605: (603.8, 688.9, 1811.4, -255.3, -2.0, -257.3, 10.87, 0.0, 10.87, "STOCK"),
    1158479: (207.55, 139.7, 2075.5, 678.5, -2.0, 676.5, 12.45, 0.0, 12.45, "STOCK"),
    1156941: (231.1, 171.23, 1848.8, 478.96, -2.0, 476.96, 11.09, 0.0, 11.09, "STOCK"),
    8011210: (4512.0, 4188.5, 1339.1616, 121.25, -7.04, 114.21, 8.03, 0.0, 8.03, "STOCK"),  # GBX
    1157011: (67.42, 94.12, 1005.04342, -380.76, -7.46, -388.23, 6.03, 0.0, 6.03, "STOCK"),  # CHF
    331868: (274.61, 171.35, 5061.0623, 1934.46, -9.82, 1924.64, 30.37, 0.0, 30.37, "STOCK"),  # USD
    332111: (476.39, 402.6, 3072.9537, 458.42, -8.54, 449.89, 18.44, 0.0, 18.44, "STOCK"),
    331909: (69.85, 59.9, 1931.00325, 305.06, -6.06, 298.99, 11.59, 0.0, 11.59, "STOCK"),
    14660931: (48.71, 43.91, 2551.512707, 251.51, 0.0, 251.51, 5.24, 0.0, 5.24, "FUND"),
    15778549: (11.08, 13.65, 443.2, -102.8, -2.0, -104.8, 2.66, 0.0, 2.66, "STOCK"),
}


def sign_in(impl, account=SAMPLE):
    broker = impl.dutchlink.BrokerDeGiro()
    broker.authenticate_with_username_password(username=account["username"], password=account["password"])
    return broker


class CountingAPI:
    """The API object, with every operation called on it noted."""

    def __init__(self, api):
        self._api = api
        self.calls = []

    def __getattr__(self, name):
        operation = getattr(self._api, name)

        def counted(*args, **kwargs):
            self.calls.append((name, kwargs))
            return operation(*args, **kwargs)

        return counted


@pytest.fixture
def valued(impl):
    broker = sign_in(impl)
    return broker, value_portfolio(broker)


def test_positions_of_the_sample_account(valued):
    broker, valuation = valued
    holdings = json.loads(broker.get_current_stock_holdings())

    # The holdings record first, key for key, then the figures.
    assert [{key: position[key] for key in StockHolding.__annotations__} for position in valuation["positions"]] \
        == holdings
    assert [list(position) for position in valuation["positions"]] == [[*holdings[0], *VALUE_KEYS]] * len(holdings)
    figures = {
        position["internal_id"]: tuple(position[key] for key in VALUE_KEYS if key != "base_currency")
        for position in valuation["positions"]
    }
    assert figures == SAMPLE_POSITIONS
    assert {position["base_currency"] for position in valuation["positions"]} == {"EUR"}


def test_totals_and_cash_of_the_sample_account(valued, caplog):
    _, valuation = valued

    assert valuation["base_currency"] == "EUR"
    assert valuation["cash"] == [
        {"currency": "EUR", "amount": 1284.57, "value": 1284.57, "base_currency": "EUR", "rows": ["EUR", "FLATEX_EUR"]},
        # -11.50032 EUR, to the cent.
        {"currency": "USD", "amount": -12.48, "value": -11.5, "base_currency": "EUR", "rows": ["USD"]},
    ]
    # 36336.056977 and 1284.57 - 11.50032 = 1273.06968, each rounded once.
    assert valuation["sums"] == {"positions_value": 36336.06, "cash_value": 1273.07, "total_value": 37609.13}
    # DEGIRO's own figures, to the cent, and within rounding of the sums: taken without a word.
    assert valuation["stated_by_degiro"] == ["positions_value", "cash_value", "total_value"]
    assert (valuation["positions_value"], valuation["cash_value"], valuation["total_value"]) == (
        36336.06, 1273.07, 37609.13
    )
    # The sums of the positions' unrounded figures above (5295.186851, 19.222999, 5314.40985, ...), rounded once.
    assert {key: valuation[key] for key in VALUE_KEYS[3:9]} == {
        "unrealised_pl": 5295.19, "realised_pl": 19.22, "total_pl": 5314.41,
        "unrealised_pl_today": 207.95, "realised_pl_today": 0.0, "total_pl_today": 207.95,
    }
    assert [record for record in caplog.records if record.name.startswith("velmora")] == []


def test_the_valuation_is_plain_data_of_the_declared_types(valued):
    _, valuation = valued

    assert json.loads(json.dumps(valuation)) == valuation
    for records, record_type in ((valuation["positions"], ValuedHolding), (valuation["cash"], CashBalance)):
        hints = typing.get_type_hints(record_type)
        for record in records:
            assert list(record) == list(hints)
            assert all(typing_conforms(record[key], hint) for key, hint in hints.items()), record


def typing_conforms(value, hint):
    if isinstance(hint, types.UnionType):
        return any(typing_conforms(value, member) for member in typing.get_args(hint))
    if hint is type(None):
        return value is None
    return isinstance(value, typing.get_origin(hint) or hint) and type(value) is not bool


def test_as_many_requests_as_the_holdings(impl):
    broker = sign_in(impl)
    api = broker.trading_api = CountingAPI(broker.trading_api)

    broker.get_current_stock_holdings()
    holdings_calls = [name for name, _ in api.calls]
    api.calls.clear()
    value_portfolio(broker)

    assert [name for name, _ in api.calls] == holdings_calls == ["get_update", "get_products_info",
                                                                  "get_products_config"]
    asked = [request.option for request in api.calls[0][1]["request_list"].values]
    update_option = impl.dutchlink.Update.Option
    assert asked == [update_option.PORTFOLIO, update_option.TOTALPORTFOLIO]


# --- a small account: USD and GBP products, negative euros, cash at the bank partner, a closed position

def row(product, kind, size, price, value, pl_base, today_pl_base, break_even, base="EUR"):
    return {"id": product, "positionType": kind, "size": size, "price": price, "value": value,
            "plBase": {base: pl_base}, "todayPlBase": {base: today_pl_base}, "breakEvenPrice": break_even}


SMALL_ROWS = [
    row("101", "PRODUCT", 10, 150.0, 1380.0, -1200.0, -1400.0, 130.0),  # USD, at 0.92 EUR
    row("EUR", "CASH", -250.4, 1, -250.4, 250.4, 250.4, 0),
    row("202", "PRODUCT", 4, 25.5, 119.34, -125.5, -118.2, 26.82),  # GBP, at 1.17 EUR
    row("303", "PRODUCT", 0, 40.0, 0.0, 55.0, 0, 0),  # closed: its result is realised
    row("USD", "CASH", 20.0, 1, 18.4, -20.0, -20.0, 0, base="USD"),
    row("FLATEX_EUR", "CASH", 100.0, 1, 100.0, -100.0, -100.0, 0),
    row("FLATEX_USD", "CASH", 5.0, 1, 4.6, -5.0, -5.0, 0, base="USD"),
]
SMALL_PRODUCTS = {
    "101": {"id": "101", "name": "Example Corp", "isin": "US0000000101", "symbol": "EXC", "productType": "STOCK",
            "currency": "USD", "exchangeId": "663"},
    "202": {"id": "202", "name": "Example World ETF", "isin": "IE0000000202", "symbol": "EXW", "productType": "ETF",
            "currency": "GBP", "exchangeId": "570"},
    "303": {"id": "303", "name": "Sold Ltd", "isin": "GB0000000303", "symbol": "SLD", "productType": "STOCK",
            "currency": "GBP", "exchangeId": "570"},
}
AGREEING_TOTALS = {"reportPortfValue": 1499.34, "reportCashBal": -127.4, "reportNetliq": 1371.94,
                   "freeSpaceNew": {"EUR": 0.0}}


def small_account(rows=SMALL_ROWS, totals=AGREEING_TOTALS):
    return {
        "username": "small", "password": "small-account-password",
        "clientDetails": {"data": {"intAccount": 7654321}},
        "portfolio": {"lastUpdated": 3, "values": rows},
        "totalPortfolio": {"lastUpdated": 3, "values": totals},
        "products": SMALL_PRODUCTS,
        "productsConfig": {"exchanges": SAMPLE["productsConfig"]["exchanges"]},
    }


@pytest.fixture
def serve(monkeypatch, tmp_path):
    """Let the stand-in answer from the given account."""

    def use(account):
        path = tmp_path / "account.json"
        path.write_text(json.dumps(account), encoding="utf-8")
        monkeypatch.setattr(standin_api, "SAMPLE_ACCOUNT_FILE", path)
        return account

    return use


def test_each_figure_of_a_small_account(impl, serve):
    valuation = value_portfolio(sign_in(impl, serve(small_account())))

    # The rows state nothing realised (no realized* fields): the whole result is unrealised.
    assert [
        (p["internal_id"], p["currency"], p["quantity"], p["price"], p["break_even_price"], p["value"],
         p["unrealised_pl"], p["realised_pl"], p["total_pl"],
         p["unrealised_pl_today"], p["realised_pl_today"], p["total_pl_today"], p["product_type"])
        for p in valuation["positions"]
    ] == [
        # 1380 - 1200 = 180, 1380 - 1400 = -20
        (101, "USD", 10.0, 150.0, 130.0, 1380.0, 180.0, 0.0, 180.0, -20.0, 0.0, -20.0, "STOCK"),
        # 119.34 - 125.5 = -6.16, 119.34 - 118.2 = 1.14
        (202, "GBP", 4.0, 25.5, 26.82, 119.34, -6.16, 0.0, -6.16, 1.14, 0.0, 1.14, "ETF"),
    ]
    assert valuation["cash"] == [
        # -250.4 + 100.0; 20.0 + 5.0 USD worth 18.4 + 4.6 EUR
        {"currency": "EUR", "amount": -150.4, "value": -150.4, "base_currency": "EUR", "rows": ["EUR", "FLATEX_EUR"]},
        {"currency": "USD", "amount": 25.0, "value": 23.0, "base_currency": "EUR", "rows": ["USD", "FLATEX_USD"]},
    ]
    assert valuation["sums"] == {"positions_value": 1499.34, "cash_value": -127.4, "total_value": 1371.94}
    assert [valuation[key] for key in VALUE_KEYS[3:9]] == [173.84, 0.0, 173.84, -18.86, 0.0, -18.86]


def test_each_figure_of_the_three_position_account(impl, serve):
    valuation = value_portfolio(sign_in(impl, serve(three_position_account.ACCOUNT)))

    assert {
        position["internal_id"]: tuple(position[key] for key in three_position_account.POSITION_KEYS)
        for position in valuation["positions"]
    } == three_position_account.POSITIONS
    assert {key: value for key, value in valuation.items() if key != "positions"} \
        == three_position_account.ACCOUNT_FIGURES
    assert totals_text(valuation) == three_position_account.TOTALS_TEXT


# DEGIRO's real row (a USD stock in a EUR account), then the same row as DEGIRO may also send it.
REAL_ROW = {"id": "11789747", "positionType": "PRODUCT", "size": 40, "price": 131.27, "value": 4365.51512,
            "plBase": {"EUR": -4578.18}, "todayPlBase": {"EUR": -4365.51512}, "portfolioValueCorrection": 0,
            "breakEvenPrice": 138.805, "averageFxRate": 0.824365988519866, "realizedProductPl": -1.13515854,
            "realizedFxPl": 0, "todayRealizedProductPl": 0, "todayRealizedFxPl": 0}
REALISED_FIELDS = ("realizedProductPl", "realizedFxPl", "todayRealizedProductPl", "todayRealizedFxPl")


@pytest.mark.parametrize(
    ("position_row", "figures"),
    [
        # 40 x 138.805 x 0.824366 = 4577.04 the shares cost; plBase -4578.18 holds -1.135 realised as well.
        # total 4365.51512 - 4578.18 = -212.66488; realised -1.13515854; unrealised -211.52972146
        (REAL_ROW, (-211.53, -1.14, -212.66, 0.0, 0.0, 0.0)),
        # Without the realised fields, or with them sent without a value, nothing counts as realised.
        ({key: value for key, value in REAL_ROW.items() if key not in REALISED_FIELDS},
         (-212.66, 0.0, -212.66, 0.0, 0.0, 0.0)),
        ({**REAL_ROW, **dict.fromkeys(REALISED_FIELDS)}, (-212.66, 0.0, -212.66, 0.0, 0.0, 0.0)),
        # Sold in part today: the realised part of today's result comes off it as well.
        # total today 4365.51512 - 4250.0 = 115.51512; realised today 30.25 - 2.5 = 27.75
        ({**REAL_ROW, "todayPlBase": {"EUR": -4250.0}, "todayRealizedProductPl": 30.25, "todayRealizedFxPl": -2.5},
         (-211.53, -1.14, -212.66, 87.77, 27.75, 115.52)),
    ],
    ids=["DEGIRO's real row", "no realised fields", "realised fields without a value", "realised today"],
)
def test_profit_and_loss_of_one_position(impl, serve, position_row, figures):
    products = {"11789747": {"id": "11789747", "name": "CRISPR Therapeutics AG", "isin": "CH0334081137",
                             "symbol": "CRSP", "productType": "STOCK", "currency": "USD", "exchangeId": "663"}}
    account = {**small_account([position_row], {}), "products": products}

    [position] = value_portfolio(sign_in(impl, serve(account)))["positions"]

    assert tuple(position[key] for key in VALUE_KEYS[3:9]) == figures


@pytest.mark.parametrize(
    ("totals", "stated", "figures", "warned"),
    [
        (AGREEING_TOTALS, ["positions_value", "cash_value", "total_value"], (1499.34, -127.4, 1371.94), []),
        ({}, [], (1499.34, -127.4, 1371.94), []),
        # DEGIRO's figure is kept and the sum stays beside it, with a warning naming both.
        ({**AGREEING_TOTALS, "reportNetliq": 1372.0}, ["positions_value", "cash_value", "total_value"],
         (1499.34, -127.4, 1372.0),
         ["DEGIRO states reportNetliq 1372.00 EUR, but its rows sum to 1371.94 EUR; keeping DEGIRO's figure"]),
        ({"reportNetliq": 1371.95}, ["total_value"], (1499.34, -127.4, 1371.95), []),
    ],
    ids=["stated, agreeing", "not stated", "stated, disagreeing", "total alone, within rounding"],
)
def test_degiros_own_totals(impl, serve, caplog, totals, stated, figures, warned):
    caplog.set_level(logging.WARNING, logger="velmora")
    valuation = value_portfolio(sign_in(impl, serve(small_account(totals=totals))))

    assert valuation["stated_by_degiro"] == stated
    assert (valuation["positions_value"], valuation["cash_value"], valuation["total_value"]) == figures
    assert valuation["sums"]["total_value"] == 1371.94
    # On a child of the "velmora" logger, which the command prints.
    assert [(record.name, record.getMessage()) for record in caplog.records if record.name.startswith("velmora")] \
        == [("velmora.valuation", message) for message in warned]


def test_the_base_currency_of_an_account_without_products_comes_from_the_totals(impl, serve):
    cash_only = [row("EUR", "CASH", 10.0, 1, 10.0, -10.0, -10.0, 0)]

    valuation = value_portfolio(sign_in(impl, serve(small_account(cash_only, {"freeSpaceNew": {"EUR": 10.0}}))))

    assert (valuation["base_currency"], valuation["positions"], valuation["total_value"]) == ("EUR", [], 10.0)


@pytest.mark.parametrize(
    ("rows", "totals", "message"),
    [
        ([*SMALL_ROWS[:3], row("303", "PRODUCT", 0, 40.0, 0.0, 55.0, 0, 0, base="USD")], AGREEING_TOTALS,
         "DEGIRO's portfolio names more than one base currency: EUR, USD"),
        ([row("EUR", "CASH", 10.0, 1, 10.0, -10.0, -10.0, 0)], {}, "DEGIRO's portfolio names no base currency"),
        ([{key: value for key, value in SMALL_ROWS[0].items() if key != "price"}], AGREEING_TOTALS,
         "DEGIRO gave no number for the price of position 101: None"),
        ([{**SMALL_ROWS[0], "todayPlBase": {}}], AGREEING_TOTALS,
         "DEGIRO gave no todayPlBase in EUR for position 101: {}"),
        ([{**SMALL_ROWS[0], "realizedFxPl": "1.5"}], AGREEING_TOTALS,
         "DEGIRO gave no number for realizedFxPl of position 101: '1.5'"),
        ([{**SMALL_ROWS[0], "value": float("inf")}], AGREEING_TOTALS,
         "DEGIRO gave no number for the value of position 101: inf"),
    ],
    ids=["two base currencies", "no base currency", "no price", "no P/L of today", "realised not a number",
         "value not finite"],
)
def test_replies_that_cannot_be_valued(impl, serve, rows, totals, message):
    broker = sign_in(impl, serve(small_account(rows, totals)))

    with pytest.raises(ValueError) as raised:
        value_portfolio(broker)
    assert str(raised.value) == message


def test_failed_requests(impl, monkeypatch):
    with pytest.raises(ConnectionError, match="not signed in at DEGIRO"):
        value_portfolio(impl.dutchlink.BrokerDeGiro())

    broker = sign_in(impl)
    monkeypatch.setattr(standin_api.API, "failing_requests", frozenset({"get_update"}))
    with pytest.raises(ConnectionError, match=r"^DEGIRO did not answer the portfolio request"):
        value_portfolio(broker)
    monkeypatch.setattr(standin_api.API, "failing_requests", frozenset({"get_products_config"}))
    with pytest.raises(ConnectionError, match=r"^DEGIRO did not answer the product configuration request"):
        value_portfolio(broker)


# --- turning a valuation into a DataFrame, or into text

@pytest.fixture(scope="module")
def sample_valuation():
    from velmora.dutchlink import BrokerDeGiro

    broker = BrokerDeGiro()
    broker.authenticate_with_username_password(username=SAMPLE["username"], password=SAMPLE["password"])
    return value_portfolio(broker)


@pytest.fixture
def fake_pandas(monkeypatch):
    made = []
    pandas = types.ModuleType("pandas")
    pandas.DataFrame = lambda rows, columns: made.append((rows, columns)) or "a DataFrame"
    monkeypatch.setitem(sys.modules, "pandas", pandas)
    return made


@pytest.mark.parametrize("table", ["positions", "cash", "totals"])
def test_to_dataframe_gives_one_row_per_record_with_the_record_keys(sample_valuation, fake_pandas, table):
    assert to_dataframe(sample_valuation, table) == "a DataFrame"

    [(rows, columns)] = fake_pandas
    if table == "totals":
        assert rows == [{key: sample_valuation[key] for key in columns}]
        assert columns == ["base_currency", "positions_value", "cash_value", "total_value", "unrealised_pl",
                           "realised_pl", "total_pl", "unrealised_pl_today", "realised_pl_today", "total_pl_today"]
    else:
        assert rows == sample_valuation[table] and columns == list(rows[0])


def test_to_dataframe_without_pandas(sample_valuation, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)  # as if not installed

    with pytest.raises(ImportError, match=r"to_dataframe needs pandas, which is not installed \(pip install pandas\)"):
        to_dataframe(sample_valuation)
    with pytest.raises(ValueError, match="table must be one of 'positions', 'cash', 'totals', not 'orders'"):
        to_dataframe(sample_valuation, "orders")


def test_to_dataframe_with_pandas(sample_valuation):
    pandas = pytest.importorskip("pandas")

    frame = to_dataframe(sample_valuation)
    assert list(frame.columns) == list(ValuedHolding.__annotations__)
    assert frame["value"].sum() == pytest.approx(sample_valuation["sums"]["positions_value"])
    assert isinstance(to_dataframe({**sample_valuation, "positions": []}), pandas.DataFrame)


def test_totals_text_of_the_sample_account(sample_valuation):
    assert totals_text(sample_valuation) == (
        "Positions             36,336.06 EUR\n"
        "Cash                   1,273.07 EUR\n"
        "Total value           37,609.13 EUR\n"
        "Unrealised P/L         5,295.19 EUR\n"
        "Realised P/L              19.22 EUR\n"
        "Total P/L              5,314.41 EUR\n"
        "Unrealised P/L today     207.95 EUR\n"
        "Realised P/L today         0.00 EUR\n"
        "Total P/L today          207.95 EUR\n"
        "Cash in EUR            1,284.57 EUR\n"
        "Cash in USD              -12.48 USD  (-11.50 EUR)"
    )


# --- amounts to the cent, and numbers as text


@pytest.mark.parametrize(
    ("amount", "rounded"),
    [
        (4274.4 - 3931.08, 343.32),  # 343.3199999999997 as floats add up
        (2.675, 2.68),  # written 2.675, stored just below it: half a cent rounds away from zero
        (-80.585, -80.59),
        (0.125, 0.13),
        (0.00005, 0.0),
        (-0.004, 0.0),  # never a negative zero
        (-0.0, 0.0),
        (-0.005, -0.01),
        (1234567.891, 1234567.89),
    ],
)
def test_cents(amount, rounded):
    assert repr(amounts.cents(amount)) == repr(rounded)


@pytest.mark.parametrize(
    ("text", "number"),
    [
        (amounts.cents_text, {-0.004: "0.00", 1234.5: "1,234.50", -1234.565: "-1,234.57", 5e-05: "0.00"}),
        (amounts.price_text, {4512.0: "4,512.00", 0.00005: "0.00005", 131.275: "131.275", 1234.5678: "1,234.5678",
                              -0.0: "0.00"}),
        (amounts.plain_text, {5e-05: "0.00005", 52.3817: "52.3817", 6.0: "6.0", 1e16: "10000000000000000.0",
                              -0.0: "0.0", -1.5e-07: "-0.00000015"}),
    ],
    ids=["cents_text", "price_text", "plain_text"],
)
def test_numbers_as_text(text, number):
    assert {amount: text(amount) for amount in number} == number


@given(st.floats(min_value=-1e12, max_value=1e12, allow_nan=False))
def test_a_rounded_amount_is_the_nearest_cent_and_written_plainly(amount):
    rounded = amounts.cents(amount)

    assert abs(Decimal(repr(rounded)) - Decimal(repr(amount))) <= Decimal("0.005")
    assert repr(rounded) == repr(round(rounded, 2))
    assert "e" not in json.dumps(rounded) and "e" not in amounts.cents_text(amount)
    assert math.copysign(1.0, rounded) == 1.0 or rounded < 0
    assert not amounts.cents_text(amount).startswith("-0.00")
    assert Decimal(amounts.plain_text(amount)) == Decimal(repr(amount))
