"""The native broker against its plain-Python twin on generated, realistic
portfolios: the same JSON text and the same calls seen by the client library.

The fuzz tests feed arbitrary values; these feed what DEGIRO plausibly sends
(text ids, float numbers, cash rows, closed positions, exchanges present and
missing, exchanges without a MIC code or a city, duplicated and shuffled
exchange lists), in sizes where the native
shortcuts matter.
"""

import copy
import json

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from fakes import FakeDegiro

MICS = ["XAMS", "XPAR", "XETR", "XLON", "XSWX", "XNAS", "XNYS", "TGAT", "CATS", None]
COUNTRIES = ["NL", "FR", "DE", "GB", "CH", "US", "XX"]


@st.composite
def exchange_lists(draw):
    ids = draw(st.lists(st.integers(1, 40), max_size=30))
    entries = []
    for exchange_id in ids:
        entry = {"id": exchange_id, "name": f"Exchange {exchange_id}", "city": draw(st.sampled_from(["A", "B"])),
                 "country": draw(st.sampled_from(COUNTRIES))}
        mic = draw(st.sampled_from(MICS))
        if mic is not None:
            entry["micCode"] = mic
        # Now and then a detail left out, as DEGIRO leaves out a city.
        if draw(st.integers(0, 7)) == 0:
            del entry[draw(st.sampled_from(["name", "city", "country"]))]
        # Now and then the id as text, which never matches.
        if draw(st.integers(0, 9)) == 0:
            entry["id"] = str(exchange_id)
        entries.append(entry)
    return entries


@st.composite
def portfolios(draw):
    size = draw(st.integers(0, 60))
    rows, products = [], {}
    for index in range(size):
        kind = draw(st.sampled_from(["stock", "stock", "stock", "cash", "closed"]))
        if kind == "cash":
            rows.append({"id": draw(st.sampled_from(["EUR", "USD", "FLATEX_EUR"])), "positionType": "CASH",
                         "size": 10.0, "price": 1.0, "value": draw(st.sampled_from([0.0, -3.5, 120.25]))})
            continue
        product_id = str(draw(st.integers(1, 10**7)))
        value = 0.0 if kind == "closed" else draw(st.sampled_from([1.5, -0.0, 0.0, 1e9, float("nan")]))
        rows.append({"id": product_id, "positionType": "PRODUCT", "size": float(draw(st.integers(0, 500))),
                     "value": value})
        products[product_id] = {"id": product_id, "name": f"Company {index}", "isin": f"NL{index:010d}",
                                "symbol": f"S{index}", "currency": "EUR",
                                "exchangeId": str(draw(st.integers(1, 45)))}
    return rows, products


def holdings_with_log(modules, rows, products, exchanges, suffixes):
    with pytest.MonkeyPatch.context() as monkeypatch:
        return _holdings_with_log(modules, monkeypatch, rows, products, exchanges, suffixes)


def _holdings_with_log(modules, monkeypatch, rows, products, exchanges, suffixes):
    fake = FakeDegiro()
    fake.install(monkeypatch, modules.dutchlink)
    fake.update_as_dict = {"portfolio": {"values": copy.deepcopy(rows)}}
    fake.products_info = {"data": copy.deepcopy(products)}
    fake.products_config = {"exchanges": copy.deepcopy(exchanges)}
    fake.suffixes = dict(suffixes)
    broker = modules.dutchlink.BrokerDeGiro()
    broker.trading_api = fake.api()
    try:
        result = broker.get_current_stock_holdings()
    except Exception as error:  # the same failure is the same outcome
        result = f"{type(error).__name__}: {error}"
    return result, [repr(entry) for entry in fake.calls]


@settings(suppress_health_check=[HealthCheck.function_scoped_fixture])  # native/plain_python only load modules
@given(portfolio=portfolios(), exchanges=exchange_lists(),
       suffixes=st.dictionaries(st.sampled_from(MICS[:-1]), st.sampled_from(["AS", "PA", "DE", "L", ""])))
def test_generated_portfolios_give_the_same_json_and_calls(native, plain_python, portfolio, exchanges, suffixes):
    rows, products = portfolio
    native_outcome = holdings_with_log(native, rows, products, exchanges, suffixes)
    twin_outcome = holdings_with_log(plain_python, rows, products, exchanges, suffixes)
    assert native_outcome == twin_outcome
    if not native_outcome[0].startswith(("KeyError", "TypeError")):
        assert isinstance(json.loads(native_outcome[0]), list)
