"""Several threads use the native modules at once.

The modules keep no state between calls, so threads that call them at the same
time, each with objects of its own, must each get what a single thread gets.
The interpreter is made to switch threads as often as it can, and some inputs
run Python code in the middle of a native call (which lets another thread run
there too).
"""

import copy
import fractions
import json
import sys
import threading
import time

import pytest
from fakes import FakeDegiro

THREADS = 8
ROUNDS = 150

PORTFOLIO = [
    {"id": "EUR", "size": 150.25, "value": 150.25},
    {"id": "96008", "size": 10.0, "value": 1205.0},
    {"id": "1153605", "size": 0.0, "value": 0.0},
    {"id": "11789747", "size": 40.0, "value": 4365.5},
    {"id": "17461000", "size": 3.0, "value": 29.61},
]
PRODUCTS = {
    "96008": {"isin": "NL0000235190", "symbol": "AIR", "name": "Airbus SE", "currency": "EUR", "exchangeId": "710"},
    "11789747": {"isin": "CH0334081137", "symbol": "CRSP", "name": "CRISPR", "currency": "USD", "exchangeId": "663"},
    "17461000": {"isin": "LU0000000001", "symbol": "EXF", "name": "Example Fund", "currency": "EUR", "exchangeId": "9"},
}
EXCHANGES = [
    {"id": 663, "name": "NASDAQ", "city": "New York", "country": "US", "micCode": "XNAS"},
    {"id": 710, "name": "Euronext Paris", "city": "Paris", "country": "FR", "micCode": "XPAR"},
]
SUFFIXES = {"XPAR": "PA", "XNAS": ""}


class Yielding(dict):
    """A dict that hands the interpreter to another thread on every read."""

    def __getitem__(self, key):
        time.sleep(0)
        return super().__getitem__(key)


class YieldingNumber:
    def __init__(self, value):
        self.value = value

    def __rtruediv__(self, other):
        time.sleep(0)
        return other / self.value


@pytest.fixture
def switch_often():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


@pytest.fixture
def account(native, monkeypatch):
    fake = FakeDegiro()
    fake.record = lambda name, args, kwargs: None  # threads share the fake: keep no log
    fake.update_as_dict = {"portfolio": {"values": PORTFOLIO}}
    fake.products_info = {"data": PRODUCTS}
    fake.products_config = {"exchanges": EXCHANGES}
    fake.suffixes = SUFFIXES
    fake.install(monkeypatch, native.dutchlink)
    return fake


def run_together(work):
    """Runs work(thread_number) for every thread, all released at once; returns their results in order."""
    barrier = threading.Barrier(THREADS)
    results = [None] * THREADS
    errors = []

    def body(number):
        try:
            barrier.wait()
            results[number] = work(number)
        except BaseException as error:  # reported below, with the thread it happened in
            errors.append((number, error))

    threads = [threading.Thread(target=body, args=(number,)) for number in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == []
    return results


def mixed_lists():
    return [
        [1.0, 2.0, 4.0],
        [1, 2, 10**30],
        [fractions.Fraction(1, 2), fractions.Fraction(1, 3)],
        [1e-16, 1.0, -1e-16],
        [2.0, YieldingNumber(4.0), 8],
    ]


def outcome(function, *args, **kwargs):
    try:
        return ("returned", function(*args, **kwargs))
    except Exception as error:
        return ("raised", type(error), str(error))


def test_mixed_work_at_once(native, account, switch_often):
    """Every thread computes means, makes brokers and reads the holdings of a broker of its own."""
    from velmora.brokers import Brokers

    harmonic_mean = native.compiled.harmonic_mean
    create = native.selector.BrokerFactory.create_broker
    bad_lists = ([], [1.0, 0], (1.0,), [1.0, "2"])

    def one_round(lists, broker, number):
        means = [outcome(harmonic_mean, nums) for nums in lists + list(bad_lists)]
        made = create(Brokers.DEGIRO)
        refused = outcome(create, f"broker {number}")
        broker.authenticate_with_username_password(username=f"user{number}", password="secret")
        return means, type(made), vars(made), refused, broker.int_account, broker.get_current_stock_holdings()

    expected = [one_round(mixed_lists(), native.dutchlink.BrokerDeGiro(), number) for number in range(THREADS)]
    assert len(json.loads(expected[0][-1])) == 3

    def work(number):
        lists, broker = mixed_lists(), native.dutchlink.BrokerDeGiro()
        return [one_round(lists, broker, number) for _ in range(ROUNDS)]

    for number, rounds in enumerate(run_together(work)):
        assert rounds == [expected[number]] * ROUNDS


def test_brokers_made_at_once_are_distinct(native, switch_often):
    from velmora.brokers import Brokers

    create = native.selector.BrokerFactory.create_broker
    brokers = [broker for made in run_together(lambda number: [create(Brokers.DEGIRO) for _ in range(ROUNDS)])
               for broker in made]
    assert len({id(broker) for broker in brokers}) == THREADS * ROUNDS
    assert all((broker.trading_api is None) for broker in brokers)


@pytest.mark.parametrize("kind", [dict, Yielding], ids=["plain dicts", "dicts that yield on every read"])
def test_mapping_records_of_separate_brokers(native, account, switch_often, kind):
    products = kind({key: kind(value) for key, value in PRODUCTS.items()})
    exchanges = [kind(entry) for entry in EXCHANGES]

    def holdings(broker):
        records = [broker._create_new_active_holding(product_id, 1.0) for product_id in PRODUCTS]
        return broker._map_holdings_with_info(records, products, exchanges)

    expected = holdings(native.dutchlink.BrokerDeGiro())
    assert [record["ticker_suffix"] for record in expected] == ["AIR.PA", "CRSP", "EXF"]

    def work(number):
        broker = native.dutchlink.BrokerDeGiro()
        return [holdings(broker) for _ in range(ROUNDS)]

    for per_thread in run_together(work):
        assert per_thread == [copy.deepcopy(expected)] * ROUNDS
