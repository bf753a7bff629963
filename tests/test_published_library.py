"""velmora against the published DEGIRO client library rather than the stand-in.

The stand-in in sandbox/ shadows the published library in this process, so the
road runs in a fresh interpreter (published_library_check.py) whose path holds
velmora but not the stand-in. There the library's own message classes, API
class and conversions are used; only the network operations are answered from
the sample account. The results are held against what velmora gives with the
stand-in for the same account, which also shows that the stand-in is faithful
where velmora looks.
"""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import velmora
from degiro_connector.core.helpers import pb_handler as standin_pb_handler
from degiro_connector.trading.api import API as StandinAPI
from degiro_connector.trading.api import SAMPLE_ACCOUNT_FILE
from degiro_connector.trading.models.trading_pb2 import Credentials as StandinCredentials
from degiro_connector.trading.models.trading_pb2 import Update as StandinUpdate
from published_library_check import UNAVAILABLE

CHECK_SCRIPT = Path(__file__).with_name("published_library_check.py")
RFC3339_UTC = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z")
PORTFOLIO_OPTION = 4  # Update.Option.PORTFOLIO in the published protocol
TOTAL_PORTFOLIO_OPTION = 5  # Update.Option.TOTALPORTFOLIO


@pytest.fixture(scope="module")
def account():
    return json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))


@pytest.fixture(scope="module")
def published(tmp_path_factory):
    """The report of one sign-in, holdings read and sign-out through the published library."""
    env = dict(os.environ)
    # The directory of the velmora under test, and nothing else: never the stand-in.
    env["PYTHONPATH"] = str(Path(velmora.__file__).resolve().parents[1])
    result = subprocess.run(
        [sys.executable, str(CHECK_SCRIPT)],
        capture_output=True, text=True, env=env, cwd=tmp_path_factory.mktemp("published"), timeout=300,
    )
    if result.returncode == UNAVAILABLE:
        pytest.skip(result.stdout.strip())
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.fixture(scope="module")
def standin_holdings(account):
    from velmora.brokers import Brokers
    from velmora.selector import BrokerFactory

    broker = BrokerFactory.create_broker(Brokers.DEGIRO)
    broker.authenticate_with_username_password(username=account["username"], password=account["password"])
    holdings = broker.get_current_stock_holdings()
    broker.logout_with_username_password()
    return holdings


def test_holdings_text_equals_the_standins(published, standin_holdings):
    assert json.loads(published["holdings"]), "the sample account holds stocks"
    assert published["holdings"] == standin_holdings


def test_sign_in_fetches_the_account_number_with_a_first_login(published, account):
    int_account = account["clientDetails"]["data"]["intAccount"]
    login = {"username": account["username"], "password": account["password"]}
    first, second = published["apis"]

    # The library's Credentials read an unset account number as 0.
    assert first["credentials"] == {
        "message": "degiro_connector.trading.Credentials",
        "fields": {**login, "int_account": 0},
    }
    assert first["calls"] == [["connect"], ["get_client_details"], ["logout"]]
    assert second["credentials"] == {
        "message": "degiro_connector.trading.Credentials",
        "fields": {**login, "int_account": int_account},
    }
    assert published["int_account"] == int_account
    assert published["stored_api"] == 1


def test_holdings_requests_then_as_many_for_the_valuation_then_sign_out(published, account):
    active_ids = [row["id"] for row in account["portfolio"]["values"] if row["value"] != 0 and row["id"].isdigit()]
    update_request = {
        "message": "degiro_connector.trading.Update.RequestList",
        "request_list": {"values": [{"option": PORTFOLIO_OPTION, "last_updated": 0}]},
        "params": {"portfolio": 0},
        "raw": False,
    }
    # The portfolio and DEGIRO's totals of the account, in one request.
    valuation_request = {
        **update_request,
        "request_list": {"values": [{"option": PORTFOLIO_OPTION, "last_updated": 0},
                                    {"option": TOTAL_PORTFOLIO_OPTION, "last_updated": 0}]},
        "params": {"portfolio": 0, "totalPortfolio": 0},
    }
    products_request = {"message": "degiro_connector.trading.ProductsInfo.Request", "products": active_ids, "raw": True}

    assert published["apis"][1]["calls"] == [
        ["connect"],
        ["get_update", update_request],
        ["get_products_info", products_request],
        ["get_products_config", {"raw": True}],
        ["get_update", valuation_request],
        ["get_products_info", products_request],
        ["get_products_config", {"raw": True}],
        ["logout"],
    ]


def test_valuation_equals_the_standins(published, account):
    from velmora.dutchlink import BrokerDeGiro
    from velmora.valuation import value_portfolio

    broker = BrokerDeGiro()
    broker.authenticate_with_username_password(username=account["username"], password=account["password"])

    assert published["valuation"] == json.loads(json.dumps(value_portfolio(broker)))
    assert published["valuation"]["stated_by_degiro"] == ["positions_value", "cash_value", "total_value"]


def test_update_converts_as_with_the_standin(published, account):
    """The stand-in's converted reply has the library's shape: keys, types, numbers as floats."""
    credentials = StandinCredentials(
        username=account["username"],
        password=account["password"],
        int_account=account["clientDetails"]["data"]["intAccount"],
    )
    api = StandinAPI(credentials)
    api.connect()
    standin = []
    for options in ([StandinUpdate.Option.PORTFOLIO], [StandinUpdate.Option.PORTFOLIO, StandinUpdate.Option.TOTALPORTFOLIO]):
        request_list = StandinUpdate.RequestList()
        request_list.values.extend([StandinUpdate.Request(option=option, last_updated=0) for option in options])
        standin.append(standin_pb_handler.message_to_dict(message=api.get_update(request_list=request_list)))
    real = [dict(update) for update in published["updates"]]

    for converted in (*real, *standin):
        assert RFC3339_UTC.fullmatch(converted.pop("response_datetime"))
    # The holdings' update, then the valuation's, with DEGIRO's totals.
    assert real == standin
