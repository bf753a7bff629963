"""BrokerTrading212 as a program meets it, the native module and its twin alike:
sign-in with an API key through Trading212API (a recording stand-in here),
the refused sign-ins, logout, and the holdings with their venues."""

import inspect
import json

import pytest
from t212_broker_fakes import IMPLEMENTATIONS, SUMMARY, position, recording_api
from twin import docstrings

from velmora.records import StockHolding

KEY = {"api_key": "key-123", "api_secret": "secret-456"}


@pytest.fixture(params=list(IMPLEMENTATIONS), ids=list(IMPLEMENTATIONS))
def impl(request):
    return IMPLEMENTATIONS[request.param]


@pytest.fixture
def broker(impl):
    return impl.t212link.BrokerTrading212()


def install(monkeypatch, impl, **answers):
    api_class = recording_api(**answers)
    monkeypatch.setattr(impl.t212link, "Trading212API", api_class)
    return api_class


# --- the class ---------------------------------------------------------------------------------


def test_a_broker_on_the_contract_that_starts_signed_out(impl, broker):
    assert isinstance(broker, impl.contract.BrokerBase)
    assert (broker.trading_api, broker.environment) == (None, None)


def test_methods_read_as_the_twins_do():
    native, twin = (IMPLEMENTATIONS[name].t212link.BrokerTrading212 for name in ("native", "twin"))
    for method in ("__init__", "authenticate_with_username_password", "authenticate_with_email_password",
                   "authenticate_with_token", "logout_with_username_password", "get_current_stock_holdings",
                   "_map_positions"):
        native_method, twin_method = getattr(native, method), getattr(twin, method)
        assert str(inspect.signature(native_method)) == str(inspect.signature(twin_method)), method
        assert native_method.__qualname__ == twin_method.__qualname__
        assert native_method.__code__.co_varnames == twin_method.__code__.co_varnames, method
        assert native_method.__doc__ == twin_method.__doc__
    assert native.get_current_stock_holdings.__doc__ == docstrings.T212_GET_CURRENT_STOCK_HOLDINGS


# --- sign-in -----------------------------------------------------------------------------------


@pytest.mark.parametrize("environment", ["live", "demo", None], ids=["live", "demo", "default"])
def test_the_key_is_checked_with_one_summary_and_kept(monkeypatch, impl, broker, environment):
    api_class = install(monkeypatch, impl)
    chosen = {} if environment is None else {"environment": environment}
    adapter, pacing = object(), print
    broker.authenticate_with_token(**KEY, **chosen, base_url="http://127.0.0.1:1/api/v0", adapter=adapter,
                                   on_rate_limit=pacing, request_timeout=5.0)
    assert api_class.made == [(("key-123", "secret-456"), {
        "environment": environment or "live", "request_timeout": 5.0, "base_url": "http://127.0.0.1:1/api/v0",
        "on_rate_limit": pacing, "adapter": adapter})]
    assert api_class.calls == ["account_summary"]
    assert isinstance(broker.trading_api, api_class)
    assert broker.account_summary == SUMMARY
    assert broker.environment == (environment or "live")


def test_options_not_given_reach_the_api_as_none(monkeypatch, impl, broker):
    api_class = install(monkeypatch, impl)
    broker.authenticate_with_token(**KEY)
    assert api_class.made[0][1] == {"environment": "live", "request_timeout": None, "base_url": None,
                                    "on_rate_limit": None, "adapter": None}


@pytest.mark.parametrize(
    ("keywords", "message"),
    [
        ({"api_secret": "s"}, "Both 'api_key' and 'api_secret' must be provided."),
        ({"api_key": "k", "api_secret": ""}, "Both 'api_key' and 'api_secret' must be provided."),
        ({**KEY, "environment": "paper"}, "environment must be 'live' or 'demo', not 'paper'"),
        ({**KEY, "environment": None}, "environment must be 'live' or 'demo', not None"),
        ({**KEY, "environment": "LIVE"}, "environment must be 'live' or 'demo', not 'LIVE'"),
    ],
    ids=["no key", "empty secret", "unknown environment", "None environment", "upper case"],
)
def test_unusable_sign_in_keywords_are_refused_before_any_request(monkeypatch, impl, broker, keywords, message):
    api_class = install(monkeypatch, impl)
    with pytest.raises(ValueError) as raised:
        broker.authenticate_with_token(**keywords)
    assert str(raised.value) == message
    assert (api_class.made, broker.trading_api) == ([], None)


@pytest.mark.parametrize("failure", [PermissionError("wrong key"), ConnectionError("down"), KeyboardInterrupt()],
                         ids=["refused", "unreachable", "interrupted"])
def test_a_failed_key_check_closes_the_api_and_leaves_the_broker_signed_out(monkeypatch, impl, broker, failure):
    api_class = install(monkeypatch, impl, failure=failure)
    with pytest.raises(type(failure)) as raised:
        broker.authenticate_with_token(**KEY, environment="demo")
    assert raised.value is failure
    assert api_class.calls == ["account_summary", "close"]
    assert (broker.trading_api, broker.environment) == (None, None)


def test_the_api_class_is_looked_up_at_each_sign_in(monkeypatch, impl, broker):
    first = install(monkeypatch, impl)
    broker.authenticate_with_token(**KEY)
    second = install(monkeypatch, impl)
    broker.authenticate_with_token(**KEY)
    assert (len(first.made), len(second.made)) == (1, 1)
    assert isinstance(broker.trading_api, second)


@pytest.mark.parametrize(
    ("method", "words"),
    [("authenticate_with_username_password", "username and password"),
     ("authenticate_with_email_password", "email and password")],
)
def test_sign_ins_trading_212_does_not_have_are_refused(monkeypatch, impl, broker, method, words):
    api_class = install(monkeypatch, impl)
    with pytest.raises(NotImplementedError) as raised:
        getattr(broker, method)(username="jane", password="secret")
    assert str(raised.value) == (
        f"Trading 212 does not support authentication with {words}: use authenticate_with_token."
    )
    assert api_class.made == []


def test_logout_forgets_the_key_and_can_be_repeated(monkeypatch, impl, broker):
    api_class = install(monkeypatch, impl)
    broker.authenticate_with_token(**KEY)
    api = broker.trading_api
    broker.logout_with_username_password()
    broker.logout_with_username_password()
    assert broker.trading_api is None
    assert api.closed and api_class.calls == ["account_summary", "close"]


# --- holdings ----------------------------------------------------------------------------------

EXCHANGES = [
    {"id": 1, "name": "SIX Swiss Exchange", "workingSchedules": [{"id": 70, "timeEvents": []}]},
    {"id": 2, "name": "Somewhere Else", "workingSchedules": [{"id": 90, "timeEvents": []}]},
]
INSTRUMENTS = [
    {"ticker": "NESNz_EQ", "workingScheduleId": 70},
    {"ticker": "FOOx_EQ", "workingScheduleId": 90},
    {"ticker": "BARy_EQ", "workingScheduleId": 12345},
]

# ticker -> (ticker, ticker_suffix, exchange_id, exchange_name, exchange_city, exchange_country)
VENUES = {
    "AAPL_US_EQ": ("AAPL", "AAPL", None, None, None, "US"),
    "BRK_B_US_EQ": ("BRK_B", "BRK_B", None, None, None, "US"),
    "ADYENa_EQ": ("ADYEN", "ADYEN.AS", "XAMS", "Euronext Amsterdam", "Amsterdam", "NL"),
    "VUSAl_EQ": ("VUSA", "VUSA.L", "XLON", "London Stock Exchange", "London", "GB"),
    "VUSA_LSE_EQ": ("VUSA", "VUSA.L", "XLON", "London Stock Exchange", "London", "GB"),
    "SAPd_EQ": ("SAP", "SAP.DE", "XETR", "Xetra", "Frankfurt", "DE"),
    "KBCb_EQ": ("KBC", "KBC.BR", "XBRU", "Euronext Brussels", "Brussels", "BE"),
    "AIRp_EQ": ("AIR", "AIR.PA", "XPAR", "Euronext Paris", "Paris", "FR"),
    # Letters the ticker table does not know: the instrument's schedule, then the exchange's name.
    "NESNz_EQ": ("NESN", "NESN.SW", "XSWX", "SIX Swiss Exchange", "Zurich", "CH"),
    "FOOx_EQ": ("FOO", "FOO", None, "Somewhere Else", None, None),
    "BARy_EQ": ("BAR", "BAR", None, None, None, None),
    "QUUXq_EQ": ("QUUX", "QUUX", None, None, None, None),
}


@pytest.mark.parametrize("ticker", list(VENUES))
def test_each_venue_as_the_record_gives_it(broker, ticker):
    [record] = broker._map_positions([position(ticker, 2)], INSTRUMENTS, EXCHANGES)
    fields = ("ticker", "ticker_suffix", "exchange_id", "exchange_name", "exchange_city", "exchange_country")
    assert tuple(record[field] for field in fields) == VENUES[ticker]
    assert record["internal_id"] == ticker and record["quantity"] == 2.0


def test_without_the_metadata_an_unknown_letter_gives_the_bare_symbol(broker):
    [record] = broker._map_positions([position("NESNz_EQ")], None, None)
    assert (record["ticker"], record["ticker_suffix"], record["exchange_id"], record["exchange_country"]) == (
        "NESN", "NESN", None, None)


def test_holdings_with_venues_from_the_tickers_read_the_positions_alone(monkeypatch, impl, broker):
    api_class = install(monkeypatch, impl, positions_reply=[
        position("AAPL_US_EQ", 0.125, name="Apple", isin="US0378331005", currency="USD"),
        position("VUSAl_EQ", 3, name="Vanguard S&P 500", isin="IE00B3XXRP09", currency="GBP"),
    ])
    broker.authenticate_with_token(**KEY)
    holdings = json.loads(broker.get_current_stock_holdings())
    assert api_class.calls == ["account_summary", "positions"]
    assert [list(record) for record in holdings] == [list(StockHolding.__annotations__)] * 2
    assert holdings[0] == {
        "internal_id": "AAPL_US_EQ", "isin": "US0378331005", "ticker": "AAPL", "ticker_suffix": "AAPL",
        "company": "Apple", "exchange_id": None, "exchange_name": None, "exchange_city": None,
        "exchange_country": "US", "currency": "USD", "quantity": 0.125,
    }
    assert (holdings[1]["ticker_suffix"], holdings[1]["quantity"]) == ("VUSA.L", 3.0)


def test_holdings_with_an_unknown_venue_read_the_instrument_and_exchange_lists(monkeypatch, impl, broker):
    api_class = install(monkeypatch, impl, positions_reply=[position("SAPd_EQ"), position("NESNz_EQ")],
                        instruments_reply=INSTRUMENTS, exchanges_reply=EXCHANGES)
    broker.authenticate_with_token(**KEY)
    holdings = json.loads(broker.get_current_stock_holdings())
    assert api_class.calls == ["account_summary", "positions", "instruments", "exchanges"]
    assert [record["ticker_suffix"] for record in holdings] == ["SAP.DE", "NESN.SW"]


def test_no_positions_give_an_empty_list(monkeypatch, impl, broker):
    api_class = install(monkeypatch, impl, positions_reply=[])
    broker.authenticate_with_token(**KEY)
    assert broker.get_current_stock_holdings() == "[]"
    assert api_class.calls == ["account_summary", "positions"]


def test_holdings_before_sign_in_fail_without_a_request(broker):
    with pytest.raises(AttributeError):
        broker.get_current_stock_holdings()


def test_the_venue_tables_are_read_at_each_call(monkeypatch, impl, broker):
    monkeypatch.setitem(impl.t212link.VENUES, "x", ("XSWX", "SIX Swiss Exchange", "Zurich", "CH"))
    [record] = broker._map_positions([position("NESNx_EQ")], None, None)
    assert record["ticker_suffix"] == "NESN.SW"


# --- over HTTP, against the fake Trading 212 -------------------------------------------------------


@pytest.fixture
def server():
    from fake_trading212_server import FakeTrading212Server

    with FakeTrading212Server() as running:
        yield running


def test_holdings_over_http_read_the_positions_alone_when_the_tickers_tell_the_venues(impl, broker, server):
    key = server.keys["live"]
    broker.authenticate_with_token(api_key=key.key, api_secret=key.secret, base_url=server.base_url("live"))
    holdings = json.loads(broker.get_current_stock_holdings())
    broker.logout_with_username_password()
    assert [(record["internal_id"], record["ticker_suffix"], record["exchange_id"]) for record in holdings] == [
        ("AAPL_US_EQ", "AAPL", None), ("MSFT_US_EQ", "MSFT", None), ("NVDA_US_EQ", "NVDA", None),
        ("VUSAl_EQ", "VUSA.L", "XLON"), ("ULVRl_EQ", "ULVR.L", "XLON"), ("SAPd_EQ", "SAP.DE", "XETR"),
        ("ADYENa_EQ", "ADYEN.AS", "XAMS"),
    ]
    assert holdings[1]["quantity"] == 3.2467 and holdings[1]["company"] == "Microsoft Corporation"
    assert server.requests_to("/equity/metadata/instruments") == []
    assert server.requests_to("/equity/metadata/exchanges") == []
    assert broker.trading_api is None


def test_holdings_over_http_find_an_unknown_venue_in_the_metadata(impl, broker, server):
    account = server.accounts["live"]
    account.exchanges.append({"id": 7, "name": "SIX Swiss Exchange", "workingSchedules": [{"id": 57}]})
    account.instruments.append({"ticker": "NESNz_EQ", "name": "Nestle SA", "isin": "CH0038863350",
                                "currencyCode": "CHF", "type": "STOCK", "workingScheduleId": 57})
    account.positions.append(dict(account.positions[0], instrument={
        "ticker": "NESNz_EQ", "name": "Nestle SA", "isin": "CH0038863350", "currency": "CHF"}, quantity=4.5))
    key = server.keys["live"]
    broker.authenticate_with_token(api_key=key.key, api_secret=key.secret, base_url=server.base_url("live"))
    holdings = json.loads(broker.get_current_stock_holdings())
    assert holdings[-1] | {"quantity": None} == {
        "internal_id": "NESNz_EQ", "isin": "CH0038863350", "ticker": "NESN", "ticker_suffix": "NESN.SW",
        "company": "Nestle SA", "exchange_id": "XSWX", "exchange_name": "SIX Swiss Exchange",
        "exchange_city": "Zurich", "exchange_country": "CH", "currency": "CHF", "quantity": None,
    }
    assert len(server.requests_to("/equity/metadata/instruments")) == 1


def test_a_key_of_the_other_environment_is_refused_over_http_in_one_line(impl, broker, server):
    key = server.keys["demo"]
    with pytest.raises(PermissionError) as raised:
        broker.authenticate_with_token(api_key=key.key, api_secret=key.secret, base_url=server.base_url("live"))
    assert "add --demo" in str(raised.value) and "\n" not in str(raised.value)
    assert key.key not in str(raised.value) and key.secret not in str(raised.value)
    assert (broker.trading_api, broker.environment) == (None, None)
