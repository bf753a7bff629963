"""Trading 212 at the front door: ``signed_in(broker="trading212", ...)`` and ``broker=`` on the one-call reads.

The broker here is a recording stand-in put in the place of ``velmora.t212link``:
these tests are about what the front door does with a broker (which keywords
reach it, when it is signed out, what is refused before one is made), not about
Trading 212's replies, which the command's tests read over HTTP.
"""

import json
import sys
import types

import pytest

from velmora.history import read_cash_movements, read_dividends, read_performance, read_transactions
from velmora.session import read_stock_holdings, read_valuation, signed_in

KEY = {"api_key": "key-1", "api_secret": "secret-1"}
HOLDING = {"internal_id": "AAPL_US_EQ", "isin": "US0378331005", "ticker": "AAPL", "ticker_suffix": "AAPL",
           "company": "Apple", "exchange_id": None, "exchange_name": None, "exchange_city": None,
           "exchange_country": None, "currency": "USD", "quantity": 1.5}


class StandInBroker:
    """Records what the front door asks of the broker it makes."""

    made = []

    def __init__(self):
        self.calls = []
        self.trading_api = None
        StandInBroker.made.append(self)

    def authenticate_with_token(self, **keywords):
        self.calls.append(("authenticate_with_token", keywords))
        if keywords["api_key"] == "refused":
            raise PermissionError("the API key or secret is wrong")
        self.trading_api = object()

    def logout_with_username_password(self, **keywords):
        self.calls.append(("logout_with_username_password", keywords))
        self.trading_api = None

    def get_current_stock_holdings(self):
        return json.dumps([HOLDING])


@pytest.fixture
def trading212(monkeypatch):
    module = types.ModuleType("velmora.t212link")
    module.BrokerTrading212 = StandInBroker
    monkeypatch.setitem(sys.modules, "velmora.t212link", module)
    StandInBroker.made = []
    return StandInBroker


@pytest.fixture
def no_degiro(monkeypatch):
    """DEGIRO's factory and kept sessions, failing the test if anything reaches them."""
    from velmora import kept_sessions
    from velmora.selector import BrokerFactory

    def reached(*args, **keywords):
        pytest.fail("DEGIRO's sign-in was reached")

    monkeypatch.setattr(BrokerFactory, "create_broker", reached)
    monkeypatch.setattr(kept_sessions, "kept_signed_in", reached)


@pytest.mark.parametrize("name", ["trading212", "Trading212", "TRADING212"])
def test_the_block_checks_the_key_and_forgets_it_however_it_ends(trading212, no_degiro, name):
    def on_rate_limit(seconds):
        return None

    with signed_in(broker=name, **KEY, environment="demo", request_timeout=5.0, on_rate_limit=on_rate_limit,
                   keep_session=True, refresh=True) as broker:
        assert broker.calls == [("authenticate_with_token", {
            **KEY, "environment": "demo", "request_timeout": 5.0, "on_rate_limit": on_rate_limit, "adapter": None})]
        assert broker.trading_api is not None
    # keep_session: there is no session to keep; the key is forgotten all the same, and no store was touched.
    assert broker.calls[1:] == [("logout_with_username_password", {})]

    with pytest.raises(KeyboardInterrupt):
        with signed_in(broker=name, **KEY) as broker:
            raise KeyboardInterrupt
    assert broker.calls == [
        ("authenticate_with_token", {**KEY, "environment": "live", "request_timeout": None, "on_rate_limit": None,
                                     "adapter": None}),
        ("logout_with_username_password", {}),
    ]


def test_a_refused_key_raises_and_leaves_nothing_to_forget(trading212):
    with pytest.raises(PermissionError, match="wrong"):
        with signed_in(broker="trading212", api_key="refused", api_secret="s"):
            pytest.fail("the block ran with a refused key")

    [broker] = trading212.made
    assert [name for name, _ in broker.calls] == ["authenticate_with_token"]


READS = [read_stock_holdings, read_valuation, signed_in, read_transactions, read_cash_movements, read_dividends,
         read_performance]


def call(function, **keywords):
    result = function(**keywords)
    if function is signed_in:
        with result:
            pass


@pytest.mark.parametrize("function", READS, ids=lambda function: function.__name__)
@pytest.mark.parametrize(
    ("keywords", "error", "said"),
    [
        ({"broker": "trading212", **KEY, "username": "you"}, TypeError,
         "got 'username' for broker 'trading212': Trading 212 signs in with api_key and api_secret"),
        ({"broker": "trading212", **KEY, "password": "p", "totp_secret_key": "K"}, TypeError,
         "got 'password' and 'totp_secret_key' for broker 'trading212'"),
        ({"broker": "trading212", "api_key": "k"}, TypeError, "missing 1 required keyword-only argument: 'api_secret'"),
        ({"broker": "trading212", **KEY, "environment": "practice"}, ValueError,
         "environment must be 'live' or 'demo' (practice money), not 'practice'"),
        ({"username": "you", "password": "p", "api_key": "k"}, TypeError,
         "got 'api_key' for broker 'DEGIRO': those are Trading 212's (broker='trading212'); DEGIRO signs in with"
         " username and password"),
        ({"broker": "Trading 212", **KEY}, TypeError,
         "got 'api_key' and 'api_secret' for broker 'Trading 212': those are Trading 212's (broker='trading212')"),
        ({"username": "you", "password": "p", "environment": "demo"}, TypeError, "got 'environment' for broker"),
        ({"password": "p"}, TypeError, "missing 1 required keyword-only argument: 'username'"),
        ({}, TypeError, "missing 2 required keyword-only arguments: 'username' and 'password'"),
    ],
    ids=["DEGIRO's user name", "DEGIRO's secrets", "no secret", "no such environment", "a key for DEGIRO",
         "a name of neither broker",
         "an environment for DEGIRO", "no DEGIRO user name", "nothing"],
)
def test_the_other_brokers_keywords_are_refused_in_one_line_before_a_broker_is_made(
        trading212, no_degiro, function, keywords, error, said):
    with pytest.raises(error) as caught:
        call(function, **keywords)

    message = str(caught.value)
    assert said in message and "\n" not in message
    assert message.startswith(f"{function.__name__}()") or error is ValueError
    assert trading212.made == []


def test_the_one_call_reads_take_the_trading212_broker(trading212, no_degiro, monkeypatch):
    import velmora.history.request
    import velmora.valuation

    read = []
    monkeypatch.setattr(velmora.valuation, "value_portfolio", lambda broker: read.append(broker) or "valuation")
    monkeypatch.setattr(velmora.history.request, "dividends_of",
                        lambda broker, start, end: read.append((broker, start.isoformat(), end.isoformat())) or "paid")

    assert read_stock_holdings(broker="trading212", **KEY) == [HOLDING]
    assert read_valuation(broker="Trading212", **KEY, environment="demo") == "valuation"
    assert read_dividends(year=2025, broker="trading212", **KEY) == "paid"

    made = trading212.made
    assert read == [made[1], (made[2], "2025-01-01", "2025-12-31")]
    assert [broker.calls[0][1]["environment"] for broker in made] == ["live", "demo", "live"]
    assert all(broker.calls[-1] == ("logout_with_username_password", {}) for broker in made)


def test_the_factory_still_knows_degiro_alone():
    from velmora.selector import BrokerFactory

    with pytest.raises(ValueError, match="^Unsupported broker: trading212$"):
        BrokerFactory.create_broker("trading212")
