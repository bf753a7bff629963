import datetime
import json
import logging
import re
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "sandbox"))

from degiro_connector.core.helpers import pb_handler  # noqa: E402
from degiro_connector.trading.api import API, SAMPLE_ACCOUNT_FILE  # noqa: E402
from degiro_connector.trading.models.trading_pb2 import Credentials, ProductsInfo, Update  # noqa: E402


@pytest.fixture(scope="module")
def account():
    return json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))


@pytest.fixture
def int_account(account):
    return account["clientDetails"]["data"]["intAccount"]


@pytest.fixture
def api(account, int_account):
    trading_api = API(
        Credentials(username=account["username"], password=account["password"], int_account=int_account)
    )
    trading_api.connect()
    return trading_api


def portfolio_request():
    request_list = Update.RequestList()
    request_list.values.extend([Update.Request(option=Update.Option.PORTFOLIO, last_updated=0)])
    return request_list


def products_request(ids):
    request = ProductsInfo.Request()
    request.products.extend(ids)
    return request


def number_leaves(value):
    if isinstance(value, dict):
        for item in value.values():
            yield from number_leaves(item)
    elif isinstance(value, list):
        for item in value:
            yield from number_leaves(item)
    elif isinstance(value, (int, float)) and not isinstance(value, bool):
        yield value


# --- messages -------------------------------------------------------------


def test_credentials_fields_left_out_or_none_read_as_defaults():
    credentials = Credentials(username="demo", password="pw", int_account=None)

    assert credentials.int_account == 0 and type(credentials.int_account) is int
    assert Credentials().username == "" and Credentials().password == ""
    assert Credentials(int_account=31415926).int_account == 31415926


@pytest.mark.parametrize(
    "values",
    [
        {"int_account": "31415926"},
        {"int_account": 3.0},
        {"username": 7},
        {"password": None, "username": ["demo"]},
        {"one_time_password": "123456"},
    ],
)
def test_credentials_reject_wrong_types(values):
    with pytest.raises(TypeError):
        Credentials(**values)


def test_credentials_reject_unknown_field_and_out_of_range_account():
    with pytest.raises(ValueError, match=r'^Protocol message Credentials has no "xyz" field\.$'):
        Credentials(username="demo", xyz=1)
    with pytest.raises(ValueError):
        Credentials(int_account=2**31)


def test_credentials_never_show_secrets():
    credentials = Credentials(
        username="demo", password="s3cret-pw", int_account=5, totp_secret_key="TOTPSEED"
    )
    with_code = Credentials(username="demo", password="s3cret-pw", one_time_password=918273)

    for text in (repr(credentials), str(credentials), repr(with_code), str(with_code)):
        assert "demo" in text
        assert "s3cret-pw" not in text and "TOTPSEED" not in text and "918273" not in text


def test_credentials_second_factor_fields_exclude_each_other():
    credentials = Credentials(totp_secret_key="TOTPSEED")
    assert credentials.WhichOneof("oneof_2fa") == "totp_secret_key"

    credentials.one_time_password = 123456

    assert credentials.WhichOneof("oneof_2fa") == "one_time_password"
    assert credentials.totp_secret_key == ""


def test_update_options_are_plain_ints():
    option = Update.Option
    numbers = [
        option.ALERTS,
        option.CASHFUNDS,
        option.HISTORICALORDERS,
        option.ORDERS,
        option.PORTFOLIO,
        option.TOTALPORTFOLIO,
        option.TRANSACTIONS,
    ]

    assert numbers == list(range(7))
    assert all(type(number) is int for number in numbers)
    assert option.Name(4) == "PORTFOLIO" and option.Value("PORTFOLIO") == 4


def test_request_list_values_behave_as_a_checked_repeated_field():
    request_list = Update.RequestList()
    first = Update.Request(option=Update.Option.PORTFOLIO, last_updated=0)
    second = Update.Request(option=Update.Option.ORDERS)

    request_list.values.extend([first])
    request_list.values.append(second)

    assert len(request_list.values) == 2
    assert [request.option for request in request_list.values] == [4, 3]
    with pytest.raises(TypeError):
        request_list.values.append({"option": 4})
    with pytest.raises(AttributeError):
        request_list.values = [first]
    assert len(request_list.values) == 2


@pytest.mark.parametrize("bad", ["96008", 96008.0, None, [1]])
def test_products_request_takes_only_ints(bad):
    request = ProductsInfo.Request()
    request.products.extend([96008, 331868])

    with pytest.raises(TypeError):
        request.products.extend([1, bad])
    assert list(request.products) == [96008, 331868]


# --- message_to_dict ------------------------------------------------------


def test_portfolio_update_converts_to_plain_dicts_with_float_numbers(api, account):
    before = datetime.datetime.now(datetime.UTC)

    converted = pb_handler.message_to_dict(message=api.get_update(request_list=portfolio_request()))

    assert list(converted) == ["response_datetime", "portfolio"]
    stamp = converted["response_datetime"]
    assert isinstance(stamp, str) and stamp.endswith("Z")
    moment = datetime.datetime.fromisoformat(stamp)
    assert moment.utcoffset() == datetime.timedelta(0)
    assert before - datetime.timedelta(seconds=1) <= moment <= before + datetime.timedelta(minutes=1)

    portfolio = converted["portfolio"]
    assert list(portfolio) == ["last_updated", "values"]
    assert type(portfolio["last_updated"]) is int
    rows = portfolio["values"]
    assert type(rows) is list and all(type(row) is dict for row in rows)
    assert rows == account["portfolio"]["values"]  # same content, numbers compare equal
    assert all(type(row["id"]) is str for row in rows)
    assert all(type(row["plBase"]) is dict for row in rows)
    assert all(type(number) is float for number in number_leaves(rows))


def test_update_message_rows_already_hold_floats(api):
    update = api.get_update(request_list=portfolio_request())

    assert update.HasField("portfolio")
    sizes = [row["size"] for row in update.portfolio.values]
    assert sizes and all(type(size) is float for size in sizes)


@pytest.mark.parametrize(
    ("options", "sections"),
    [
        ([], []),
        ([Update.Option.ORDERS], []),
        ([Update.Option.TOTALPORTFOLIO, Update.Option.ALERTS], ["total_portfolio"]),
        ([Update.Option.TOTALPORTFOLIO, Update.Option.PORTFOLIO], ["portfolio", "total_portfolio"]),
    ],
)
def test_update_serves_the_sections_asked_for(api, options, sections):
    request_list = Update.RequestList()
    request_list.values.extend([Update.Request(option=option, last_updated=0) for option in options])

    converted = pb_handler.message_to_dict(message=api.get_update(request_list=request_list))
    raw = api.get_update(request_list=request_list, raw=True)

    assert list(converted) == ["response_datetime", *sections]
    assert list(raw) == [{"portfolio": "portfolio", "total_portfolio": "totalPortfolio"}[name] for name in sections]


def test_total_portfolio_is_one_object_of_figures_or_a_list_of_pairs(api, account):
    request_list = Update.RequestList()
    request_list.values.extend([Update.Request(option=Update.Option.TOTALPORTFOLIO, last_updated=0)])
    totals = account["totalPortfolio"]

    converted = pb_handler.message_to_dict(message=api.get_update(request_list=request_list))["total_portfolio"]
    raw = api.get_update(request_list=request_list, raw=True)["totalPortfolio"]

    assert converted == {"last_updated": totals["lastUpdated"], "values": totals["values"]}
    assert all(type(number) is float for number in number_leaves(converted["values"]))
    assert {pair["name"]: pair["value"] for pair in raw["value"]} == totals["values"]
    assert (raw["name"], raw["lastUpdated"]) == ("totalPortfolio", totals["lastUpdated"])


@pytest.mark.parametrize(
    ("message", "expected"),
    [
        (Update.Request(), {"option": 0, "last_updated": 0}),
        (Update.Request(last_updated=7), {"last_updated": 7, "option": 0}),
        (Update.RequestList(), {"values": []}),
        (ProductsInfo.Request(), {"products": []}),
    ],
)
def test_message_to_dict_fills_in_unset_scalars_and_lists(message, expected):
    converted = pb_handler.message_to_dict(message=message)

    assert converted == expected
    assert list(converted) == list(expected)


@pytest.mark.parametrize("not_a_message", [None, {"portfolio": {}}])
def test_message_to_dict_refuses_non_messages(not_a_message):
    with pytest.raises(AttributeError):
        pb_handler.message_to_dict(message=not_a_message)


# --- API: login -------------------------------------------------------------


def test_connect_returns_a_session_id(account):
    session_id = API(Credentials(username=account["username"], password=account["password"])).connect()

    assert isinstance(session_id, str) and session_id


@pytest.mark.parametrize(
    "change",
    [
        {"password": "wrong"},
        {"username": "someone"},
        {"username": "DEMO"},
        {"username": None, "password": None},
    ],
)
def test_connect_with_wrong_credentials_raises_connection_error(account, change):
    given = {"username": account["username"], "password": account["password"], **change}
    trading_api = API(Credentials(**given))

    with pytest.raises(ConnectionError) as raised:
        trading_api.connect()

    assert type(raised.value) is ConnectionError
    assert re.fullmatch(
        r"400 Client Error: Bad Request for url: https://\S+/login/secure/login", str(raised.value)
    )
    with pytest.raises(ConnectionError, match=r"^Connection required\.$"):
        trading_api.get_client_details()


@pytest.mark.parametrize(
    "call",
    [
        lambda api: api.logout(),
        lambda api: api.get_client_details(),
        lambda api: api.get_update(request_list=portfolio_request()),
        lambda api: api.get_products_info(request=products_request([96008]), raw=True),
        lambda api: api.get_products_config(raw=True),
    ],
    ids=["logout", "get_client_details", "get_update", "get_products_info", "get_products_config"],
)
def test_calls_without_login_raise_connection_required(account, int_account, call):
    trading_api = API(
        Credentials(username=account["username"], password=account["password"], int_account=int_account)
    )

    with pytest.raises(ConnectionError, match=r"^Connection required\.$"):
        call(trading_api)


def test_client_details_give_the_account_number(account):
    trading_api = API(Credentials(username=account["username"], password=account["password"]))
    trading_api.connect()

    details = trading_api.get_client_details()

    data = details["data"]
    assert type(data["intAccount"]) is int and data["intAccount"] > 0
    assert data["username"] == account["username"]
    assert {"id", "displayName", "email"} <= set(data)
    data["intAccount"] = 1
    assert (
        trading_api.get_client_details()["data"]["intAccount"]
        == account["clientDetails"]["data"]["intAccount"]
    )


@pytest.mark.parametrize(("given", "status"), [(None, "404"), (0, "404"), (12345678, "401")])
def test_account_calls_without_the_right_account_number_log_and_return_none(account, caplog, given, status):
    trading_api = API(
        Credentials(username=account["username"], password=account["password"], int_account=given)
    )
    trading_api.connect()

    with caplog.at_level(logging.ERROR):
        update = trading_api.get_update(request_list=portfolio_request())
        info = trading_api.get_products_info(request=products_request([96008]), raw=True)

    assert update is None and info is None
    messages = [record.getMessage() for record in caplog.records]
    assert len(messages) == 2 and all(message.startswith(f"{status} Client Error") for message in messages)
    # the product dictionary needs no account number
    assert trading_api.get_products_config(raw=True)["exchanges"]


def test_logout_ends_the_session(api, caplog):
    assert api.logout() is True

    with caplog.at_level(logging.ERROR):
        assert api.get_update(request_list=portfolio_request()) is None
        assert api.get_products_config(raw=True) is None
        assert api.logout() is None
    assert all("401 Client Error" in record.getMessage() for record in caplog.records)

    api.connect()
    assert api.get_update(request_list=portfolio_request()) is not None


# --- API: products ----------------------------------------------------------


def test_products_info_answers_only_requested_ids_that_exist(api, account):
    result = api.get_products_info(request=products_request([96008, 331868, 999999999, 96008]), raw=True)

    assert list(result) == ["data"]
    assert sorted(result["data"]) == ["331868", "96008"]
    airbus = result["data"]["96008"]
    assert airbus == account["products"]["96008"]
    assert (airbus["id"], airbus["isin"], airbus["symbol"], airbus["exchangeId"]) == (
        "96008",
        "NL0000235190",
        "AIR",
        "710",
    )
    assert api.get_products_info(request=products_request([]), raw=True) == {"data": {}}


def test_products_info_entries_carry_text_ids_and_are_copies(api, account):
    ids = [int(product_id) for product_id in account["products"]]

    data = api.get_products_info(request=products_request(ids), raw=True)["data"]

    assert list(data) == list(account["products"])
    for product_id, entry in data.items():
        assert entry["id"] == product_id
        assert type(entry["exchangeId"]) is str and int(entry["exchangeId"]) > 0
        assert {"isin", "symbol", "name", "currency", "productType"} <= set(entry)
    data["96008"]["symbol"] = "CHANGED"
    assert (
        api.get_products_info(request=products_request([96008]), raw=True)["data"]["96008"]["symbol"] == "AIR"
    )


def test_products_info_message_converts_like_a_struct(api):
    converted = pb_handler.message_to_dict(message=api.get_products_info(request=products_request([4586985])))

    entry = converted["values"]["4586985"]
    assert entry["productType"] == "ETF"
    assert entry["tradable"] is True
    assert type(entry["productTypeId"]) is float


def test_products_config_lists_exchanges_with_int_ids(api):
    config = api.get_products_config(raw=True)

    assert {"exchanges", "countries", "productTypes"} <= set(config)
    exchanges = config["exchanges"]
    assert all(type(exchange["id"]) is int for exchange in exchanges)
    assert all({"id", "name", "country", "city"} <= set(exchange) for exchange in exchanges)
    by_id = {exchange["id"]: exchange for exchange in exchanges}
    assert by_id[710]["micCode"] == "XPAR" and by_id[663]["micCode"] == "XNAS"
    assert "micCode" not in by_id[10000]
    kept = [dict(exchange) for exchange in exchanges]
    exchanges.clear()
    assert api.get_products_config(raw=True)["exchanges"] == kept


# --- the sample account's awkward rows ----------------------------------------


def test_sample_portfolio_holds_the_rows_callers_must_cope_with(api):
    rows = pb_handler.message_to_dict(message=api.get_update(request_list=portfolio_request()))["portfolio"][
        "values"
    ]
    cash = [row for row in rows if row["positionType"] == "CASH"]
    products = [row for row in rows if row["positionType"] == "PRODUCT"]

    assert {"EUR", "FLATEX_EUR", "USD"} <= {row["id"] for row in cash}
    assert all(not row["id"].isdigit() and row["price"] == 1.0 for row in cash)
    assert any(row["value"] == 0.0 for row in cash) and any(row["value"] < 0 for row in cash)
    assert all(row["id"].isdigit() for row in products)
    assert any(row["size"] == 0.0 and row["value"] == 0.0 for row in products)

    held = [int(row["id"]) for row in products if row["value"] != 0.0]
    info = api.get_products_info(request=products_request(held), raw=True)["data"]
    assert sorted(info) == sorted(str(product_id) for product_id in held)
    exchange_ids = {exchange["id"] for exchange in api.get_products_config(raw=True)["exchanges"]}
    unlisted = [
        entry["exchangeId"] for entry in info.values() if int(entry["exchangeId"]) not in exchange_ids
    ]
    assert unlisted == ["196"]
    # A fund on FundShare Matching, an exchange DEGIRO lists without a MIC code.
    exchanges = {exchange["id"]: exchange for exchange in api.get_products_config(raw=True)["exchanges"]}
    on_fund_exchange = [entry for entry in info.values() if entry["exchangeId"] == "10000"]
    assert [entry["productType"] for entry in on_fund_exchange] == ["FUND"]
    assert "micCode" not in exchanges[10000]


@pytest.mark.parametrize(
    ("operation", "request_call"),
    [
        ("get_client_details", lambda api: api.get_client_details()),
        ("get_update", lambda api: api.get_update(request_list=portfolio_request())),
        ("get_products_info", lambda api: api.get_products_info(request=products_request([96008]), raw=True)),
        ("get_products_config", lambda api: api.get_products_config(raw=True)),
    ],
)
def test_requests_told_to_fail_log_and_answer_none(api, caplog, monkeypatch, operation, request_call):
    monkeypatch.setattr(API, "failing_requests", frozenset({operation}))

    with caplog.at_level(logging.ERROR):
        assert request_call(api) is None
    [message] = [record.getMessage() for record in caplog.records]
    assert message.startswith("500 Server Error: Internal Server Error for url: https://trader.degiro.nl/")

    monkeypatch.setattr(API, "failing_requests", frozenset())
    assert request_call(api) is not None


def test_raw_update_gives_rows_as_name_value_pairs(api, account):
    raw = api.get_update(request_list=portfolio_request(), raw=True)

    rows = raw["portfolio"]["value"]
    assert [row["id"] for row in rows] == [row["id"] for row in account["portfolio"]["values"]]
    assert [{pair["name"]: pair["value"] for pair in row["value"]} for row in rows] == account["portfolio"][
        "values"
    ]
