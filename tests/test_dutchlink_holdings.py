import copy
import json
import math
import sys

import degiro_connector.trading.api
import pytest
from velmora.brokers import Brokers

from fakes import call
from reference import exception_of

STOCK_HOLDING_KEYS = [
    "internal_id",
    "isin",
    "ticker",
    "ticker_suffix",
    "company",
    "exchange_id",
    "exchange_name",
    "exchange_city",
    "exchange_country",
    "currency",
    "quantity",
]

# A small account, shaped as the client library converts DEGIRO's replies.
PORTFOLIO = [
    {"id": "EUR", "positionType": "CASH", "size": 150.25, "price": 1.0, "value": 150.25},
    {"id": "96008", "positionType": "PRODUCT", "size": 10.0, "price": 120.5, "value": 1205.0},
    {"id": "1153605", "positionType": "PRODUCT", "size": 0.0, "price": 30.1, "value": 0.0},  # closed
    {"id": "11789747", "positionType": "PRODUCT", "size": 40.0, "price": 131.27, "value": 4365.51512},
    {"id": "FLATEX_EUR", "positionType": "CASH", "size": -3.5, "price": 1.0, "value": -3.5},
    {"id": "17461000", "positionType": "PRODUCT", "size": 3.0, "price": 9.87, "value": 29.61},
]
PRODUCTS = {
    "96008": {
        "id": "96008",
        "name": "Airbus SE",
        "isin": "NL0000235190",
        "symbol": "AIR",
        "currency": "EUR",
        "exchangeId": "710",
    },
    "11789747": {
        "id": "11789747",
        "name": "CRISPR Therapeutics AG",
        "isin": "CH0334081137",
        "symbol": "CRSP",
        "currency": "USD",
        "exchangeId": "663",
    },
    # on an exchange that the exchange list does not carry
    "17461000": {
        "id": "17461000",
        "name": "Example Fund",
        "isin": "LU0000000001",
        "symbol": "EXF",
        "currency": "EUR",
        "exchangeId": "999",
    },
}
EXCHANGES = [
    {"id": 663, "name": "NASDAQ", "code": "XNAS", "country": "US", "city": "New York", "micCode": "XNAS"},
    {"id": 710, "name": "Euronext Paris", "code": "XPAR", "country": "FR", "city": "Paris", "micCode": "XPAR"},
]
SUFFIXES = {"XPAR": "PA", "XNAS": ""}
EXPECTED_JSON = (
    '[{"internal_id": 96008, "isin": "NL0000235190", "ticker": "AIR", "ticker_suffix": "AIR.PA", '
    '"company": "Airbus SE", "exchange_id": "710", "exchange_name": "Euronext Paris", "exchange_city": "Paris", '
    '"exchange_country": "FR", "currency": "EUR", "quantity": 10.0}, '
    '{"internal_id": 11789747, "isin": "CH0334081137", "ticker": "CRSP", "ticker_suffix": "CRSP", '
    '"company": "CRISPR Therapeutics AG", "exchange_id": "663", "exchange_name": "NASDAQ", '
    '"exchange_city": "New York", '
    '"exchange_country": "US", "currency": "USD", "quantity": 40.0}, '
    '{"internal_id": 17461000, "isin": "LU0000000001", "ticker": "EXF", "ticker_suffix": "EXF", '
    '"company": "Example Fund", "exchange_id": "999", "exchange_name": null, "exchange_city": null, '
    '"exchange_country": null, "currency": "EUR", "quantity": 3.0}]'
)


class Oops(Exception):
    pass


class ReadLog(dict):
    """A mapping that logs the keys it is subscripted with."""

    def __init__(self, *args, log, **kwargs):
        super().__init__(*args, **kwargs)
        self.log = log

    def __getitem__(self, key):
        self.log.append(key)
        return super().__getitem__(key)


class RaisingEq:
    def __eq__(self, other):
        raise Oops("country compared")


class IntRaising:
    def __init__(self, error):
        self.error = error

    def __int__(self):
        raise self.error

    def __repr__(self):
        # Part of the test ids: the same in every process (pytest-xdist compares them).
        return f"IntRaising({self.error!r})"


@pytest.fixture
def account(degiro):
    degiro.update_as_dict = {
        "response_datetime": "2025-12-12T16:00:00Z",
        "portfolio": {"last_updated": 1, "values": copy.deepcopy(PORTFOLIO)},
    }
    degiro.products_info = {"data": copy.deepcopy(PRODUCTS)}
    degiro.products_config = {"exchanges": copy.deepcopy(EXCHANGES), "countries": []}
    degiro.suffixes = dict(SUFFIXES)
    return degiro


@pytest.fixture
def signed_in(broker, degiro):
    broker.trading_api = degiro.api()
    return broker


@pytest.fixture
def staged(signed_in, degiro):
    """A signed-in broker whose product-details steps are replaced by recorders."""
    signed_in.seen = {"cast": [], "ids": [], "mapped": []}
    real_cast = signed_in._can_cast_to_int

    def can_cast(value):
        signed_in.seen["cast"].append(value)
        return real_cast(value)

    def get_stock_info(ids):
        signed_in.seen["ids"].append(ids)
        return {"data": "product details"}

    def map_holdings(*args):
        signed_in.seen["mapped"].append(args)
        return args[0]

    signed_in._can_cast_to_int = can_cast
    signed_in._get_stock_info = get_stock_info
    signed_in._map_holdings_with_info = map_holdings
    degiro.products_config = {"exchanges": "exchange list"}
    return signed_in


def new_record(broker, product_id, size=1.0):
    return broker._create_new_active_holding(product_id, size)


# --- get_current_stock_holdings ----------------------------------------------


def test_holdings_json_of_a_small_account(signed_in, account):
    assert signed_in.get_current_stock_holdings() == EXPECTED_JSON


def test_holdings_request_sequence(signed_in, account):
    signed_in.get_current_stock_holdings()

    assert account.calls == [
        call("Update.RequestList"),
        call("Update.Request", option=account.PORTFOLIO, last_updated=0),
        call("request_list.values.extend", [account.requests[0]]),
        call("api1.get_update", request_list=account.request_lists[0]),
        call("pb_handler.message_to_dict", message=account.update_message),
        call("ProductsInfo.Request"),
        call("products_request.products.extend", [96008, 11789747, 17461000]),
        call("api1.get_products_info", request=account.product_requests[0], raw=True),
        call("api1.get_products_config", raw=True),
        call("get_exchange_mic_to_suffix_dict"),
    ]
    assert type(account.calls[1].kwargs[1][1]) is int
    assert all(type(product_id) is int for product_id in account.calls[6].args[0])


def test_holdings_before_sign_in_sends_nothing(broker, degiro):
    with pytest.raises(AttributeError) as caught:
        broker.get_current_stock_holdings()

    assert str(caught.value) == "'NoneType' object has no attribute 'get_update'"
    assert degiro.names() == ["Update.RequestList", "Update.Request", "request_list.values.extend"]


def test_empty_portfolio_still_asks_for_details_and_exchanges(signed_in, degiro):
    degiro.update_as_dict = {"portfolio": {"values": []}}

    assert signed_in.get_current_stock_holdings() == "[]"
    assert degiro.calls[5:] == [
        call("ProductsInfo.Request"),
        call("products_request.products.extend", []),
        call("api1.get_products_info", request=degiro.product_requests[0], raw=True),
        call("api1.get_products_config", raw=True),
        call("get_exchange_mic_to_suffix_dict"),
    ]


@pytest.mark.parametrize(
    ("reply", "value", "error"),
    [
        ("update_as_dict", {}, KeyError("portfolio")),
        ("update_as_dict", {"portfolio": {}}, KeyError("values")),
        ("products_info", {}, KeyError("data")),
        ("products_info", {"data": {}}, KeyError("96008")),
        ("products_config", {}, KeyError("exchanges")),
    ],
)
def test_unusable_replies_fail_with_the_subscript_error(signed_in, account, reply, value, error):
    setattr(account, reply, value)

    with pytest.raises(type(error)) as caught:
        signed_in.get_current_stock_holdings()

    assert caught.value.args == error.args


UNANSWERED = {
    "get_update": "DEGIRO did not answer the portfolio request (the session may have expired, or the account "
    "number is wrong): sign in again",
    "get_products_info": "DEGIRO did not answer the product details request (the session may have expired, or the "
    "account number is wrong): sign in again",
    "get_products_config": "DEGIRO did not answer the product configuration request (the session may have "
    "expired): sign in again",
}
REPLY_OF = {"get_update": "update_message", "get_products_info": "products_info",
            "get_products_config": "products_config"}


@pytest.mark.parametrize("request_name", list(UNANSWERED))
def test_a_request_the_library_answers_with_none_fails_at_once(signed_in, account, request_name):
    # The client library logs a failed request (expired session, wrong account
    # number, HTTP error) and answers None.
    setattr(account, REPLY_OF[request_name], None)

    with pytest.raises(ConnectionError) as caught:
        signed_in.get_current_stock_holdings()

    assert type(caught.value) is ConnectionError
    assert caught.value.args == (UNANSWERED[request_name],)
    assert caught.value.__context__ is None and caught.value.__cause__ is None
    assert account.names()[-1] == f"api1.{request_name}"  # nothing after the call


def test_library_errors_pass_unchanged(signed_in, account):
    account.errors["get_products_config"] = raised = Oops("config")

    with pytest.raises(Oops) as caught:
        signed_in.get_current_stock_holdings()

    assert caught.value is raised


# --- _aggregated_active_holdings -----------------------------------------------


@pytest.mark.parametrize("zero", [0, 0.0, -0.0, False], ids=repr)
def test_zero_value_entries_are_skipped_unread(staged, zero):
    reads = []
    entries = [ReadLog({"value": zero}, log=reads)]  # no "id" or "size" to read

    assert staged._aggregated_active_holdings(entries) == []
    assert reads == ["value"]
    assert staged.seen["cast"] == []
    assert staged.seen["ids"] == [[]]


@pytest.mark.parametrize("value", [math.nan, None, "0", "0.0", 5e-324, -3.5, [0]], ids=repr)
def test_values_unequal_to_zero_are_kept(staged, value):
    reads = []
    entries = [ReadLog({"id": "42", "size": 2.0, "value": value}, log=reads)]

    holdings = staged._aggregated_active_holdings(entries)

    assert [record["internal_id"] for record in holdings] == ["42"]
    assert reads == ["value", "id", "id", "size", "id"]


def test_active_entries_become_records_in_portfolio_order(staged, degiro):
    entries = [
        {"id": "7", "size": 1.0, "value": 10.0},
        {"id": "EUR", "size": 99.0, "value": 99.0},
        {"id": "FLATEX_EUR", "size": -1.0, "value": -1.0},
        {"id": " -12 ", "size": 2.0, "value": 20.0},
        {"id": "1.5", "size": 3.0, "value": 30.0},
        {"id": "7", "size": 4.0, "value": 40.0},  # the same product twice gives two records
        {"id": 8, "size": 5, "value": 50.0},
    ]

    holdings = staged._aggregated_active_holdings(entries)

    assert staged.seen["cast"] == [entry["id"] for entry in entries]
    assert [(record["internal_id"], record["quantity"]) for record in holdings] == [
        ("7", 1.0),
        (" -12 ", 2.0),
        ("7", 4.0),
        (8, 5),
    ]
    kept = [entries[0], entries[3], entries[5], entries[6]]
    assert all(
        record["internal_id"] is entry["id"] and record["quantity"] is entry["size"]
        for record, entry in zip(holdings, kept, strict=True)
    )
    [ids] = staged.seen["ids"]
    assert ids == [7, -12, 7, 8] and all(type(product_id) is int for product_id in ids)
    [(mapped_holdings, details, exchanges)] = staged.seen["mapped"]
    assert mapped_holdings is holdings
    assert (details, exchanges) == ("product details", "exchange list")
    assert degiro.calls == [call("api1.get_products_config", raw=True)]


@pytest.mark.parametrize(
    ("entry", "error"),
    [
        ({"id": "1", "size": 1.0}, KeyError("value")),
        ({"value": 1.0, "size": 1.0}, KeyError("id")),
        ({"id": "1", "value": 1.0}, KeyError("size")),
        ({"id": None, "size": 1.0, "value": 1.0}, exception_of(int, None)),
        ({"id": math.inf, "size": 1.0, "value": 1.0}, exception_of(int, math.inf)),
    ],
)
def test_unusable_entries_fail(staged, entry, error):
    with pytest.raises(type(error)) as caught:
        staged._aggregated_active_holdings([entry])

    assert caught.value.args == error.args
    assert staged.seen["ids"] == []


@pytest.mark.parametrize(("product_id", "size"), [(None, 5), ("42", 1.0), (object(), object())])
def test_new_record(broker, product_id, size):
    record = broker._create_new_active_holding(product_id, size)

    assert list(record) == STOCK_HOLDING_KEYS
    assert record["internal_id"] is product_id and record["quantity"] is size
    assert all(record[key] is None for key in STOCK_HOLDING_KEYS[1:-1])
    assert broker._create_new_active_holding(product_id, size) is not record


# --- _can_cast_to_int ------------------------------------------------------------


@pytest.mark.parametrize(
    ("value", "castable"),
    [
        (5, True),
        (True, True),
        (10**30, True),
        (" -12 ", True),
        ("+7", True),
        ("1_000", True),
        ("11789747", True),
        ("007", True),
        ("١٢", True),  # decimal digits beyond ASCII
        ("1" * 5000, False),  # over the interpreter's digit limit for text
        (3.7, True),
        (-0.0, True),
        ("1.5", False),
        ("abc", False),
        ("", False),
        ("EUR", False),
        (math.nan, False),
        (IntRaising(UnicodeError("a ValueError subclass")), False),
    ],
    ids=repr,
)
def test_can_cast_to_int(broker, value, castable):
    assert broker._can_cast_to_int(value) is castable


@pytest.mark.parametrize(
    ("value", "error"),
    [
        (math.inf, OverflowError),
        (-math.inf, OverflowError),
        (None, TypeError),
        ([1], TypeError),
        (IntRaising(Oops()), Oops),
    ],
    ids=repr,
)
def test_can_cast_to_int_lets_other_errors_through(broker, value, error):
    with pytest.raises(error):
        broker._can_cast_to_int(value)


def test_can_cast_to_int_follows_the_digit_limit_for_text(broker):
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(640)
    try:
        assert broker._can_cast_to_int("9" * 640) is True
        assert broker._can_cast_to_int("9" * 641) is False
    finally:
        sys.set_int_max_str_digits(limit)



# --- _get_ticker_with_suffix -----------------------------------------------------

TICKER = "".join(["AS", "ML"])  # an object of its own, for identity checks


@pytest.mark.parametrize(
    ("ticker", "mic", "country", "table", "expected"),
    [
        (TICKER, "XAMS", "NL", {"XAMS": "AS"}, "ASML.AS"),
        (TICKER, "XAMS", "us", {"XAMS": "AS"}, "ASML.AS"),
        (None, "XAMS", "NL", {"XAMS": "AS"}, "None.AS"),
        (7, "XHKG", "HK", {"XHKG": "HK"}, "7.HK"),
        (TICKER, "XAMS", "NL", {"XAMS": 3}, "ASML.3"),
        ("NESTLÉ", "XSWX", "CH", {"XSWX": "SW"}, "NESTLÉ.SW"),  # text beyond ASCII, either side
        ("7203", "XTKS", "JP", {"XTKS": "東"}, "7203.東"),
        ("", "XAMS", "NL", {"XAMS": "AS"}, ".AS"),
        (TICKER, "XNAS", "US", {"XNAS": "OQ"}, TICKER),
        (TICKER, "XNAS", "US", {"XNAS": ""}, TICKER),
        (TICKER, "TGAT", "DE", {}, TICKER),
        (TICKER, None, "DE", {"XAMS": "AS"}, TICKER),
        (TICKER, "XAMS", RaisingEq(), {}, TICKER),  # no suffix: the country is not compared
    ],
)
def test_ticker_with_suffix(broker, ticker, mic, country, table, expected):
    result = broker._get_ticker_with_suffix(ticker, mic, country, table)

    if expected is TICKER:
        assert result is ticker
    else:
        assert type(result) is str and result == expected


def test_ticker_with_suffix_uses_only_get_of_the_table(broker):
    class Table:
        def __init__(self):
            self.lookups = []

        def get(self, *args, **kwargs):
            self.lookups.append((args, kwargs))
            return "AS"

    table = Table()

    assert broker._get_ticker_with_suffix("ASML", "XAMS", "NL", table) == "ASML.AS"
    assert table.lookups == [(("XAMS",), {})]
    with pytest.raises(Oops):
        broker._get_ticker_with_suffix("ASML", "XAMS", RaisingEq(), table)


# --- _map_holdings_with_info -----------------------------------------------------


def test_mapping_no_holdings_still_fetches_the_suffix_table_once(broker, degiro):
    holdings = []

    assert broker._map_holdings_with_info(holdings, None, None) is holdings
    assert holdings == []
    assert degiro.calls == [call("get_exchange_mic_to_suffix_dict")]


def test_mapping_completes_records_in_place(broker, account):
    holdings = [new_record(broker, "96008", 10.0), new_record(broker, "11789747", 40.0)]
    records = list(holdings)

    result = broker._map_holdings_with_info(holdings, copy.deepcopy(PRODUCTS), copy.deepcopy(EXCHANGES))

    assert result is holdings
    assert all(new is old for new, old in zip(result, records, strict=True))
    assert all(list(record) == STOCK_HOLDING_KEYS for record in result)
    assert [type(record["internal_id"]) for record in result] == [int, int]
    assert result[0] == {
        "internal_id": 96008,
        "isin": "NL0000235190",
        "ticker": "AIR",
        "ticker_suffix": "AIR.PA",
        "company": "Airbus SE",
        "exchange_id": "710",
        "exchange_name": "Euronext Paris",
        "exchange_city": "Paris",
        "exchange_country": "FR",
        "currency": "EUR",
        "quantity": 10.0,
    }
    assert account.calls == [call("get_exchange_mic_to_suffix_dict")]


def test_mapping_stores_the_connectors_objects_themselves(broker, degiro):
    product = {"isin": object(), "symbol": object(), "name": object(), "exchangeId": "710", "currency": object()}
    exchange = {"id": 710, "name": object(), "city": object(), "country": object(), "micCode": "XPAR"}
    [record] = broker._map_holdings_with_info([new_record(broker, "1")], {"1": product}, [exchange])

    assert record["isin"] is product["isin"]
    assert record["ticker"] is product["symbol"]
    assert record["company"] is product["name"]
    assert record["exchange_id"] is product["exchangeId"]
    assert record["currency"] is product["currency"]
    assert all(record[f"exchange_{key}"] is exchange[key] for key in ("name", "city", "country"))
    assert record["ticker_suffix"] is product["symbol"]  # no suffix known for XPAR in an empty table


def test_ticker_is_qualified_through_the_instance_method(broker, degiro):
    degiro.suffixes = table = {"XPAR": "PA"}
    calls = []

    def ticker_with_suffix(*args, **kwargs):
        calls.append((args, kwargs))
        return "qualified"

    broker._get_ticker_with_suffix = ticker_with_suffix
    [record] = broker._map_holdings_with_info([new_record(broker, "96008")], PRODUCTS, EXCHANGES)

    assert record["ticker_suffix"] == "qualified"
    [(args, kwargs)] = calls
    assert args == ("AIR", "XPAR", "FR", table) and args[3] is table and kwargs == {}


def test_first_exchange_with_the_product_exchange_id_wins(broker, degiro):
    exchanges = [
        {"id": "710", "name": "same id as text", "city": "-", "country": "-", "micCode": "-"},
        {"id": 710, "name": "first", "city": "Paris", "country": "FR", "micCode": "XPAR"},
        {"id": 710, "name": "second", "city": "-", "country": "-", "micCode": "-"},
        {},  # after the match: never read
    ]

    [record] = broker._map_holdings_with_info([new_record(broker, "96008")], PRODUCTS, exchanges)

    assert record["exchange_name"] == "first"


def test_search_reads_the_product_entry_again_for_each_exchange_examined(broker, degiro):
    reads = []
    products = ReadLog(PRODUCTS, log=reads)
    exchanges = [EXCHANGES[0], EXCHANGES[1], {"id": 710}]

    broker._map_holdings_with_info([new_record(broker, "96008")], products, exchanges)

    assert reads == ["96008"] * 3  # the product lookup, then one per examined exchange


@pytest.mark.parametrize(
    "exchanges",
    [[], [{"id": "999", "name": "id as text never matches"}], EXCHANGES],
    ids=["no-exchanges", "text-id", "other-exchanges"],
)
def test_product_on_an_unlisted_exchange_still_gets_a_complete_record(broker, degiro, exchanges):
    ticker_calls = []
    broker._get_ticker_with_suffix = lambda *args: ticker_calls.append(args)
    products = copy.deepcopy(PRODUCTS)
    products["17461000"]["symbol"] = symbol = object()  # not text: must come through untouched
    record = new_record(broker, "17461000", 3.0)

    [result] = broker._map_holdings_with_info([record], products, exchanges)

    assert result is record
    assert list(result.items()) == [
        ("internal_id", 17461000),
        ("isin", "LU0000000001"),
        ("ticker", symbol),
        ("ticker_suffix", symbol),
        ("company", "Example Fund"),
        ("exchange_id", "999"),
        ("exchange_name", None),
        ("exchange_city", None),
        ("exchange_country", None),
        ("currency", "EUR"),
        ("quantity", 3.0),
    ]
    assert result["ticker_suffix"] is symbol
    assert ticker_calls == []


def test_records_missing_keys_get_them_in_update_order(broker, degiro):
    record = {"quantity": 2.0, "internal_id": "96008"}

    broker._map_holdings_with_info([record], PRODUCTS, EXCHANGES)

    assert list(record) == [
        "quantity",
        "internal_id",
        "isin",
        "ticker",
        "company",
        "exchange_id",
        "exchange_name",
        "exchange_city",
        "exchange_country",
        "currency",
        "ticker_suffix",
    ]


def test_failing_record_is_left_as_it_was(broker, degiro):
    products = copy.deepcopy(PRODUCTS)
    del products["11789747"]["currency"]  # fails late, after most values are read
    holdings = [new_record(broker, product_id) for product_id in ("96008", "11789747", "17461000")]
    before = copy.deepcopy(holdings)

    with pytest.raises(KeyError) as caught:
        broker._map_holdings_with_info(holdings, products, EXCHANGES)

    assert caught.value.args == ("currency",)
    assert holdings[0]["internal_id"] == 96008 and holdings[0]["ticker_suffix"] == "AIR"
    assert holdings[1:] == before[1:]
    assert [list(record) for record in holdings] == [STOCK_HOLDING_KEYS] * 3


class NotAMappingWhenSubscripted(list):
    """An exchange list whose entries, once found, are text instead of mappings."""

    def __getitem__(self, index):
        return "an exchange"


@pytest.mark.parametrize(
    ("product_id", "products", "exchanges", "error"),
    [
        ("404", PRODUCTS, EXCHANGES, KeyError("404")),
        ("1", {"1": {"exchangeId": "abc"}}, EXCHANGES, ValueError("invalid literal for int() with base 10: 'abc'")),
        ("1", {"1": {"isin": "X"}}, EXCHANGES, KeyError("exchangeId")),
        ("96008", PRODUCTS, [{"name": "no id"}], KeyError("id")),
        ("96008", PRODUCTS, NotAMappingWhenSubscripted([EXCHANGES[1]]),
         TypeError("string indices must be integers, not 'str'")),
    ],
)
def test_unusable_details_fail_and_leave_the_record(broker, degiro, product_id, products, exchanges, error):
    record = new_record(broker, product_id)
    before = dict(record)

    with pytest.raises(type(error)) as caught:
        broker._map_holdings_with_info([record], products, exchanges)

    assert str(caught.value) == str(error)
    assert record == before


FUND_SHARE_MATCHING = {"id": 10000, "name": "FundShare Matching", "hiqAbbr": "FSM", "country": "XX",
                       "city": "Amsterdam"}  # as DEGIRO sends it: no MIC code
FUND = {"id": "14660931", "name": "Example World Fund", "isin": "NL0000000002", "symbol": "EXWF", "currency": "EUR",
        "exchangeId": "10000"}


@pytest.mark.parametrize("missing", ["micCode", "name", "city", "country"])
def test_listed_exchange_lacking_a_detail_still_completes_the_record(broker, degiro, missing):
    degiro.suffixes = {"XAMS": "AS", "XPAR": "PA"}
    exchange = dict(FUND_SHARE_MATCHING, micCode="XAMS")
    del exchange[missing]
    ticker_calls = []
    real_ticker = broker._get_ticker_with_suffix

    def ticker_with_suffix(*args):
        ticker_calls.append(args)
        return real_ticker(*args)

    broker._get_ticker_with_suffix = ticker_with_suffix
    holdings = [new_record(broker, "14660931", 52.5), new_record(broker, "96008", 10.0)]

    result = broker._map_holdings_with_info(holdings, {"14660931": FUND, "96008": PRODUCTS["96008"]},
                                            [exchange, *EXCHANGES])

    expected = {"name": "FundShare Matching", "city": "Amsterdam", "country": "XX", missing: None}
    assert list(result[0].items()) == [
        ("internal_id", 14660931),
        ("isin", "NL0000000002"),
        ("ticker", "EXWF"),
        ("ticker_suffix", "EXWF" if missing == "micCode" else "EXWF.AS"),
        ("company", "Example World Fund"),
        ("exchange_id", "10000"),
        ("exchange_name", expected["name"]),
        ("exchange_city", expected["city"]),
        ("exchange_country", expected["country"]),
        ("currency", "EUR"),
        ("quantity", 52.5),
    ]
    # Without a MIC code there is nothing to look a suffix up by.
    fund_calls = [] if missing == "micCode" else [("EXWF", "XAMS", expected["country"], degiro.suffixes)]
    assert ticker_calls == [*fund_calls, ("AIR", "XPAR", "FR", degiro.suffixes)]
    assert result[1]["ticker_suffix"] == "AIR.PA" and result[1]["exchange_name"] == "Euronext Paris"


def test_exchange_without_mic_code_gives_the_symbol_object_itself(broker, degiro):
    fund = dict(FUND, symbol=object())

    [record] = broker._map_holdings_with_info([new_record(broker, "1")], {"1": fund}, [FUND_SHARE_MATCHING])

    assert record["ticker_suffix"] is fund["symbol"] is record["ticker"]


def test_exchange_details_read_in_order_with_missing_ones_read_once(broker, degiro):
    reads = []
    exchange = ReadLog(FUND_SHARE_MATCHING, log=reads)
    del exchange["city"]

    broker._map_holdings_with_info([new_record(broker, "1")], {"1": FUND}, [exchange])

    assert reads == ["id", "name", "city", "country", "micCode"]


@pytest.mark.parametrize(
    ("bound", "outcome"),
    [
        (LookupError, None),
        ((IndexError, KeyError), None),
        (IndexError, KeyError("micCode")),
        (5, TypeError("catching classes that do not inherit from BaseException is not allowed")),
        ((KeyError, 5), TypeError("catching classes that do not inherit from BaseException is not allowed")),
    ],
    ids=["base-class", "tuple", "other-class", "not-a-class", "tuple-with-a-non-class"],
)
def test_missing_detail_is_caught_by_the_global_key_error(impl, broker, degiro, monkeypatch, bound, outcome):
    # `except KeyError` resolves the name when it matches, as any global name.
    monkeypatch.setattr(impl.dutchlink, "KeyError", bound, raising=False)
    record = new_record(broker, "1")

    if outcome is None:
        broker._map_holdings_with_info([record], {"1": FUND}, [FUND_SHARE_MATCHING])
        assert record["ticker_suffix"] == "EXWF"
        return
    with pytest.raises(type(outcome)) as caught:
        broker._map_holdings_with_info([record], {"1": FUND}, [FUND_SHARE_MATCHING])
    assert caught.value.args == outcome.args
    if isinstance(outcome, TypeError):
        assert type(caught.value.__context__) is KeyError


def test_exchange_id_is_converted_only_while_searching(broker, degiro):
    products = {"1": {"isin": "X", "symbol": "S", "name": "N", "exchangeId": "not a number", "currency": "EUR"}}

    [record] = broker._map_holdings_with_info([new_record(broker, "1")], products, [])

    assert record["exchange_id"] == "not a number"


def test_suffix_table_function_is_resolved_at_each_call(impl, broker, degiro, monkeypatch):
    monkeypatch.setattr(impl.dutchlink, "get_exchange_mic_to_suffix_dict", lambda: {"XPAR": "FR-PAR"})
    [record] = broker._map_holdings_with_info([new_record(broker, "96008")], PRODUCTS, EXCHANGES)
    assert record["ticker_suffix"] == "AIR.FR-PAR"

    monkeypatch.delattr(impl.dutchlink, "get_exchange_mic_to_suffix_dict")
    with pytest.raises(NameError) as caught:
        broker._map_holdings_with_info([], PRODUCTS, EXCHANGES)
    assert str(caught.value) == "name 'get_exchange_mic_to_suffix_dict' is not defined"


# --- _get_stock_info -------------------------------------------------------------------


@pytest.mark.parametrize("ids", [[], [96008, 11789747]])
def test_stock_info_request(signed_in, degiro, ids):
    result = signed_in._get_stock_info(ids)

    assert result is degiro.products_info
    assert degiro.calls == [
        call("ProductsInfo.Request"),
        call("products_request.products.extend", ids),
        call("api1.get_products_info", request=degiro.product_requests[0], raw=True),
    ]
    assert degiro.calls[1].args[0] is ids


def test_stock_info_before_sign_in(broker, degiro):
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'get_products_info'"):
        broker._get_stock_info([1])
    assert degiro.names() == ["ProductsInfo.Request", "products_request.products.extend"]


def test_stock_info_message_class_is_resolved_at_each_call(impl, signed_in, degiro, monkeypatch):
    monkeypatch.delattr(impl.dutchlink, "ProductsInfo")

    with pytest.raises(NameError, match="^name 'ProductsInfo' is not defined$"):
        signed_in._get_stock_info([1])


# --- compiled modules only ---------------------------------------------------------------


def test_native_exchange_search_uses_the_enumerate_held_since_import(native, rebound_builtin, monkeypatch):
    def broken_enumerate(*args, **kwargs):
        raise AssertionError("enumerate looked up at call time")

    broker = native.dutchlink.BrokerDeGiro()
    monkeypatch.setattr(native.dutchlink, "get_exchange_mic_to_suffix_dict", lambda: dict(SUFFIXES))
    monkeypatch.setattr(native.dutchlink, "enumerate", broken_enumerate, raising=False)
    with rebound_builtin("enumerate", broken_enumerate):
        try:
            outcome = broker._map_holdings_with_info([new_record(broker, "96008")], PRODUCTS, EXCHANGES)
        except BaseException as error:  # noqa: B036  (checked below)
            outcome = error

    assert not isinstance(outcome, BaseException), outcome
    assert outcome[0]["exchange_name"] == "Euronext Paris"


# --- through the stand-in client library --------------------------------------------------


def sample_account_holdings(modules):
    """Factory, sign-in, holdings and sign-out against the stand-in's sample account."""
    account = json.loads(degiro_connector.trading.api.SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))
    broker = modules.selector.BrokerFactory.create_broker(Brokers.DEGIRO)
    broker.authenticate_with_username_password(username=account["username"], password=account["password"])
    holdings = broker.get_current_stock_holdings()
    broker.logout_with_username_password()
    return account, broker, holdings


def test_sample_account_road(impl):
    account, broker, holdings = sample_account_holdings(impl)

    assert broker.int_account == account["clientDetails"]["data"]["intAccount"]
    records = json.loads(holdings)
    assert records
    assert all(list(record) == STOCK_HOLDING_KEYS and type(record["internal_id"]) is int for record in records)


def test_native_sample_account_holdings_match_the_plain_python_ones(native, plain_python):
    assert sample_account_holdings(native)[2] == sample_account_holdings(plain_python)[2]


class CountingExchangeId:
    """An exchangeId whose conversion is user code: counted, and able to change the list."""

    def __init__(self, value, log, on_convert=None):
        self.value, self.log, self.on_convert = value, log, on_convert

    def __repr__(self):
        return f"CountingExchangeId({self.value})"

    def __int__(self):
        self.log.append("int")
        if self.on_convert is not None:
            self.on_convert()
        return self.value


def exchange_search_cases():
    paris = {"id": 710, "name": "Euronext Paris", "city": "Paris", "country": "FR", "micCode": "XPAR"}
    other = {"id": 1, "name": "Other", "city": "-", "country": "-", "micCode": "-"}
    return {
        "plain": (lambda log: "710", lambda: [other, other, paris]),
        "no-match": (lambda log: "999", lambda: [other, paris]),
        "bool-id-before": (lambda log: "1", lambda: [{"id": True, "name": "bool", "city": "-", "country": "-",
                                                     "micCode": "-"}, other]),
        "missing-id-after-match": (lambda log: "710", lambda: [paris, {}]),
        "missing-id-before-match": (lambda log: "710", lambda: [other, {}, paris]),
        "converting-runs-code": (lambda log: CountingExchangeId(710, log), lambda: [other, other, paris]),
    }


@pytest.mark.parametrize("case", list(exchange_search_cases()))
def test_native_exchange_search_matches_the_twin(native, plain_python, case, monkeypatch):
    """The native search may skip repeated work only where nobody could tell."""
    outcomes = []
    for modules in (native, plain_python):
        log = []
        exchange_id, exchanges = exchange_search_cases()[case]
        products = {"1": {"isin": "X", "symbol": "S", "name": "N", "exchangeId": exchange_id(log), "currency": "EUR"}}
        monkeypatch.setattr(modules.dutchlink, "get_exchange_mic_to_suffix_dict", lambda: {"XPAR": "PA"})
        broker = modules.dutchlink.BrokerDeGiro()
        try:
            outcome = broker._map_holdings_with_info([broker._create_new_active_holding("1", 2.0)], products,
                                                     exchanges())
        except Exception as error:  # the same failure is part of the same outcome
            outcome = (type(error), str(error))
        outcomes.append((repr(outcome), log))
    assert outcomes[0] == outcomes[1]


def test_native_exchange_search_sees_a_list_changed_by_user_code(native, plain_python, monkeypatch):
    outcomes = []
    for modules in (native, plain_python):
        log = []
        paris = {"id": 710, "name": "Euronext Paris", "city": "Paris", "country": "FR", "micCode": "XPAR"}
        exchanges = [{"id": 1}, {"id": 710, "name": "replaced"}, paris]
        # Converting the exchange id the first time removes the entry that would match next.
        products = {"1": {"isin": "X", "symbol": "S", "name": "N", "currency": "EUR",
                          "exchangeId": CountingExchangeId(710, log, lambda: exchanges.pop(1) if len(log) == 1
                                                           else None)}}
        monkeypatch.setattr(modules.dutchlink, "get_exchange_mic_to_suffix_dict", lambda: {"XPAR": "PA"})
        broker = modules.dutchlink.BrokerDeGiro()
        [record] = broker._map_holdings_with_info([broker._create_new_active_holding("1", 2.0)], products, exchanges)
        outcomes.append((repr(record), log))
    assert outcomes[0] == outcomes[1]
    assert "'exchange_name': 'Euronext Paris'" in outcomes[0][0]
