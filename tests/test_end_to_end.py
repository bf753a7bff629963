"""The whole road against the sample account of the offline client library:
factory, sign-in, holdings, sign-out; and the example program around it."""

import json
import os
import subprocess
import sys

import pytest

from conftest import ROOT

EXPECTED_JSON = (ROOT / "tests" / "data" / "sample_account_holdings.json").read_text(encoding="utf-8").strip()
SAMPLE = json.loads((ROOT / "src" / "velmora" / "sample" / "account.json").read_text(encoding="utf-8"))


def test_factory_to_sign_out_gives_the_sample_holdings(impl):
    from velmora.brokers import Brokers

    broker = impl.selector.BrokerFactory.create_broker(Brokers.DEGIRO)
    broker.authenticate_with_username_password(username=SAMPLE["username"], password=SAMPLE["password"])
    assert broker.int_account == SAMPLE["clientDetails"]["data"]["intAccount"]

    holdings = broker.get_current_stock_holdings()
    broker.logout_with_username_password()

    assert holdings == EXPECTED_JSON
    # Signed out: the stored API object now refuses requests as the library does.
    assert broker.trading_api.get_update(request_list=None) is None


def test_holdings_after_sign_out_ask_to_sign_in_again(impl, caplog):
    broker = impl.dutchlink.BrokerDeGiro()
    broker.authenticate_with_username_password(username=SAMPLE["username"], password=SAMPLE["password"])
    broker.logout_with_username_password()

    with pytest.raises(ConnectionError) as caught:
        broker.get_current_stock_holdings()

    assert str(caught.value) == (
        "DEGIRO did not answer the portfolio request (the session may have expired, or the account number is "
        "wrong): sign in again"
    )
    assert "401 Client Error: Unauthorized" in caplog.text  # what the library logged


def test_fund_without_mic_code_is_listed_with_its_bare_symbol(impl):
    from velmora.brokers import Brokers

    broker = impl.selector.BrokerFactory.create_broker(Brokers.DEGIRO)
    broker.authenticate_with_username_password(username=SAMPLE["username"], password=SAMPLE["password"])
    [fund] = [record for record in json.loads(broker.get_current_stock_holdings()) if record["exchange_id"] == "10000"]

    assert fund["ticker_suffix"] == fund["ticker"] == "VGSIF"
    assert (fund["exchange_name"], fund["exchange_city"], fund["exchange_country"]) == (
        "FundShare Matching", "Amsterdam", "XX")


def test_wrong_password_is_refused_with_the_library_text(impl):
    broker = impl.dutchlink.BrokerDeGiro()
    with pytest.raises(ConnectionError) as caught:
        broker.authenticate_with_username_password(username=SAMPLE["username"], password="wrong")
    assert str(caught.value).startswith("Failed to authenticate with Degiro API: 400 Client Error")
    assert broker.trading_api is None


def run_example(*args):
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    return subprocess.run([sys.executable, str(ROOT / "examples" / "holdings.py"), *args], capture_output=True,
                          text=True, env=env, timeout=120, stdin=subprocess.DEVNULL)


def test_example_prints_the_holdings_table():
    result = run_example()
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].split() == ["Company", "Ticker", "Quantity", "Currency", "Exchange"]
    assert lines[2].split() == ["ASML", "Holding", "NV", "ASML.AS", "6", "EUR", "Euronext", "Amsterdam"]
    assert lines[-1].split() == ["BYD", "Co", "Ltd", "BY6", "40", "EUR", "-"]
    assert lines[-2].split()[-5:] == ["VGSIF", "52.3817", "EUR", "FundShare", "Matching"]
    assert len(lines) == 2 + len(json.loads(EXPECTED_JSON))


def test_example_prints_the_raw_json():
    result = run_example("--json")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == EXPECTED_JSON


def test_example_reports_an_unknown_broker_in_one_line():
    result = run_example("--broker", "IBKR")
    assert result.returncode == 1
    assert result.stderr == "error: Unsupported broker: IBKR\n"
    assert result.stdout == ""
