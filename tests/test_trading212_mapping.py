"""BrokerTrading212._map_positions: the native mapping and its twin agree exactly.

Hypothesis draws blueprints of Trading 212 replies, odd ones included
(missing keys, wrong types, None, text that is no number, unknown venues,
subclasses of dict and str that log what is asked of them, objects whose
special methods raise). Each implementation gets its own objects built from
the same blueprint; we compare the result (or the exception's type and text)
and every special method call the inputs' own objects saw, in order. The
native side takes its fast routine for plain inputs and the transcription
otherwise, so both are held to the twin.
"""

import dataclasses
import gc
import math
import random
import time

import pytest
from hypothesis import given
from hypothesis import strategies as st
from t212_broker_fakes import IMPLEMENTATIONS, position

NATIVE = IMPLEMENTATIONS["native"].t212link
TWIN = IMPLEMENTATIONS["twin"].t212link


class Oops(Exception):
    pass


# --- the objects built from blueprints ---------------------------------------------------------


class LoggedDict(dict):
    """A dict subclass that logs every read."""

    log: list

    def __getitem__(self, key):
        self.log.append(("getitem", str(key)))
        return super().__getitem__(key)


class LoggedStr(str):
    """A str subclass that logs comparisons, hashing and formatting."""

    log: list

    def __eq__(self, other):
        self.log.append(("eq", str(self), str(other)))
        return str.__eq__(self, other)

    def __hash__(self):
        self.log.append(("hash", str(self)))
        return str.__hash__(self)

    def __format__(self, spec):
        self.log.append(("format", str(self)))
        return str.__format__(self, spec)


class SplitRaises(str):
    """Text whose rpartition raises."""

    def rpartition(self, separator):
        raise Oops(f"rpartition of {str(self)!r}")


class Quantity:
    """A quantity that converts to float by __float__, or raises."""

    def __init__(self, value, log):
        self.value, self.log = value, log

    def __float__(self):
        self.log.append(("float", self.value))
        if self.value is None:
            raise Oops("no float")
        return float(self.value)


@dataclasses.dataclass(frozen=True)
class Odd:
    kind: str  # "logged str", "split raises", "quantity", "logged dict"
    value: object


def build(blueprint, log):
    if isinstance(blueprint, Odd):
        if blueprint.kind == "logged str":
            made = LoggedStr(blueprint.value)
            made.log = log
            return made
        if blueprint.kind == "split raises":
            return SplitRaises(blueprint.value)
        if blueprint.kind == "quantity":
            return Quantity(blueprint.value, log)
        made = LoggedDict((key, build(value, log)) for key, value in blueprint.value)
        made.log = log
        return made
    if isinstance(blueprint, tuple) and blueprint[:1] == ("dict",):
        return {key: build(value, log) for key, value in blueprint[1]}
    if isinstance(blueprint, tuple) and blueprint[:1] == ("list",):
        return [build(item, log) for item in blueprint[1]]
    return blueprint


# --- blueprints ------------------------------------------------------------------------------

TICKERS = ["AAPL_US_EQ", "BRK_B_US_EQ", "ADYENa_EQ", "VUSAl_EQ", "VUSA_LSE_EQ", "SAPd_EQ", "KBCb_EQ", "AIRp_EQ",
           "NESNz_EQ", "FOOx_EQ", "BARy_EQ", "X", "", "_EQ", "a_EQ", "ZZ__EQ", "ÉTÉé_EQ", "Ab€_EQ", "VOWg_EQ"]
EXCHANGE_NAMES = ["SIX Swiss Exchange", "NYSE", "Deutsche Börse Xetra", "Elsewhere", "", "Wiener Börse"]

plain_scalars = st.one_of(st.none(), st.booleans(), st.integers(-5, 5), st.just(10**400),
                          st.floats(allow_nan=True), st.sampled_from(["1.5", "abc", " 7 ", "nan", "1e999"]))
tickers = st.one_of(st.sampled_from(TICKERS), st.sampled_from(TICKERS).map(lambda t: Odd("logged str", t)),
                    st.sampled_from(TICKERS).map(lambda t: Odd("split raises", t)), plain_scalars)
quantities = st.one_of(plain_scalars, st.floats(0, 1e6), st.sampled_from([None, 2.5, "x"]).map(
    lambda v: Odd("quantity", v)))
schedule_ids = st.one_of(st.integers(0, 4), st.none(), st.sampled_from([1.0, True, "1", math.nan]))


def mapping(fields, optional=()):
    """A dict blueprint (plain or logged), each optional key maybe left out."""

    @st.composite
    def draw_mapping(draw):
        items = []
        for key, values in fields.items():
            if key in optional and draw(st.booleans()) and draw(st.booleans()):
                continue
            items.append((key, draw(values)))
        if draw(st.integers(0, 5)) == 0:
            return Odd("logged dict", tuple(items))
        return ("dict", tuple(items))

    return draw_mapping()


instruments_in_position = mapping(
    {"ticker": tickers, "name": st.sampled_from(["Apple", "Ab€", ""]), "isin": plain_scalars,
     "currency": st.sampled_from(["USD", "EUR"])},
    optional=("ticker", "name", "isin", "currency"),
)
positions = mapping({"instrument": st.one_of(instruments_in_position, plain_scalars), "quantity": quantities},
                    optional=("instrument", "quantity"))
instrument_items = mapping({"ticker": tickers, "workingScheduleId": schedule_ids},
                           optional=("ticker", "workingScheduleId"))
schedules = mapping({"id": schedule_ids}, optional=("id",))
exchange_items = mapping(
    {"name": st.one_of(st.sampled_from(EXCHANGE_NAMES), st.sampled_from(EXCHANGE_NAMES).map(
        lambda n: Odd("logged str", n))),
     "workingSchedules": st.lists(schedules, max_size=3).map(lambda s: ("list", tuple(s)))},
    optional=("name", "workingSchedules"),
)
lists_of = lambda items, size: st.lists(items, max_size=size).map(lambda s: ("list", tuple(s)))  # noqa: E731
metadata = st.one_of(st.none().map(lambda _: (None, None)),
                     st.tuples(lists_of(instrument_items, 6), lists_of(exchange_items, 4)))


def outcome(module, blueprint, metadata_blueprint):
    log = []
    positions_made = build(blueprint, log)
    instruments_made = build(metadata_blueprint[0], log)
    exchanges_made = build(metadata_blueprint[1], log)
    try:
        result = module.BrokerTrading212()._map_positions(positions_made, instruments_made, exchanges_made)
    except Exception as error:  # noqa: BLE001 - the exception is what is compared
        return ("raised", type(error), str(error)), log
    shape = [[(key, type(value), repr(value)) for key, value in record.items()] for record in result]
    return ("returned", type(result), shape), log


@given(lists_of(positions, 8), metadata)
def test_t212_generated_positions_map_alike_in_results_exceptions_and_calls(positions_blueprint, metadata_blueprint):
    assert outcome(NATIVE, positions_blueprint, metadata_blueprint) == outcome(
        TWIN, positions_blueprint, metadata_blueprint)


# --- plain replies: the native fast routine --------------------------------------------------------
# Replies of exact dicts, lists and str with every key present, as Trading 212 sends them, which the
# native side maps through its fast routine: the same ids in several exchanges, NaN (one object,
# which a dict finds by identity where == does not), numbers of different types that compare equal.

plain_ids = st.sampled_from([0, 1, 1.0, True, math.nan, None, "1"])
# Mostly venues the ticker table does not know, so that the metadata is searched.
PLAIN_TICKERS = ["NESNz_EQ", "FOOx_EQ", "BARy_EQ", "VOWg_EQ", "AAPL_US_EQ", "ADYENa_EQ", "X"]


@st.composite
def plain_accounts(draw):
    tickers_held = draw(st.lists(st.sampled_from(PLAIN_TICKERS), max_size=6))
    held = [position(ticker, draw(st.sampled_from([1, 2.5, "3", True]))) for ticker in tickers_held]
    if draw(st.integers(0, 4)) == 0:
        return held, None, None
    # Each ticker listed, some twice or not at all, in a drawn order.
    listed = draw(st.permutations(PLAIN_TICKERS + draw(st.lists(st.sampled_from(PLAIN_TICKERS), max_size=3))))
    instruments = [{"ticker": ticker, "workingScheduleId": draw(plain_ids)}
                   for ticker in listed[: draw(st.integers(0, len(listed)))]]
    exchanges = draw(st.lists(st.fixed_dictionaries({
        "name": st.sampled_from(EXCHANGE_NAMES),
        "workingSchedules": st.lists(st.fixed_dictionaries({"id": plain_ids}), max_size=3),
    }), max_size=5))
    return held, instruments, exchanges


@given(plain_accounts())
def test_t212_plain_replies_map_alike(account):
    results = [module.BrokerTrading212()._map_positions(*account) for module in (NATIVE, TWIN)]
    assert repr(results[0]) == repr(results[1])


# --- large and plain: the fast routine -----------------------------------------------------------


def large_account(size, seed):
    rng = random.Random(seed)
    letters = "abdlpxyz"
    tickers_made = [f"S{number}{rng.choice(letters)}_EQ" if number % 3 else f"S{number}_US_EQ"
                    for number in range(size)]
    held = [position(ticker, rng.choice([1, 2.5, "3.25", True])) for ticker in tickers_made]
    instruments = [{"ticker": ticker, "workingScheduleId": rng.randrange(6)} for ticker in tickers_made[::-1]]
    exchanges = [{"name": rng.choice(EXCHANGE_NAMES), "workingSchedules": [{"id": i}, {"id": i + 1}]}
                 for i in range(0, 6, 2)]
    return held, instruments, exchanges


@pytest.mark.parametrize("with_metadata", [False, True], ids=["tickers alone", "with metadata"])
def test_t212_large_accounts_map_alike_on_the_fast_routine_and_the_transcription(with_metadata):
    held, instruments, exchanges = large_account(5000, seed=212)
    if not with_metadata:
        instruments = exchanges = None
    expected = TWIN.BrokerTrading212()._map_positions(held, instruments, exchanges)
    assert NATIVE.BrokerTrading212()._map_positions(held, instruments, exchanges) == expected
    # One position of a str subclass sends the whole call through the transcription.
    held[-1]["instrument"]["ticker"] = LoggedStr(held[-1]["instrument"]["ticker"])
    held[-1]["instrument"]["ticker"].log = []
    assert NATIVE.BrokerTrading212()._map_positions(held, instruments, exchanges) == expected


@pytest.mark.parametrize(
    ("change", "error"),
    [
        (lambda held: held[2].update(quantity="many"), ValueError),
        (lambda held: held[3].update(quantity=10**400), OverflowError),
        (lambda held: held[1]["instrument"].pop("currency"), KeyError),
        (lambda held: held[4].pop("instrument"), KeyError),
        (lambda held: held[0]["instrument"].update(ticker=None), AttributeError),
    ],
    ids=["text no number", "int too large", "no currency", "no instrument", "ticker None"],
)
def test_t212_the_first_unusable_position_fails_the_call_alike(change, error):
    def run(module):
        held, instruments, exchanges = large_account(3000, seed=7)
        change(held)
        with pytest.raises(error) as raised:
            module.BrokerTrading212()._map_positions(held, instruments, exchanges)
        return str(raised.value)

    assert run(NATIVE) == run(TWIN)


def test_t212_a_rebound_float_is_called_as_the_twin_calls_it(monkeypatch):
    calls = {}
    for module in (NATIVE, TWIN):
        seen = calls[module] = []
        monkeypatch.setattr(module, "float", lambda value, seen=seen: seen.append(value) or 1.5, raising=False)
        records = module.BrokerTrading212()._map_positions([position("SAPd_EQ", "2")], None, None)
        assert records[0]["quantity"] == 1.5
    assert calls[NATIVE] == calls[TWIN] == ["2"]


@pytest.mark.parametrize("implementation", ["native", "twin"])
@pytest.mark.parametrize("route", ["fast routine", "transcription"])
def test_t212_ctrl_c_stops_a_long_mapping_midway(implementation, route):
    from test_exactness import interrupted_by_ctrl_c

    module = NATIVE if implementation == "native" else TWIN
    ticker = "SAPd_EQ" if route == "fast routine" else LoggedStr("SAPd_EQ")
    if route == "transcription":
        ticker.log = []
    held = [position(ticker, 1.5)] * 200_000  # one position many times: little memory, the same work
    broker = module.BrokerTrading212()
    started = time.perf_counter()
    broker._map_positions(held, None, None)
    whole = time.perf_counter() - started
    took = []

    def call():
        started = time.perf_counter()
        try:
            broker._map_positions(held, None, None)
        finally:
            took.append(time.perf_counter() - started)

    # A KeyboardInterrupt that came only when the call returned would also come out of call():
    # the time it took tells that the call stopped midway. The collector's callbacks (hypothesis
    # leaves one) are Python code, where the signal could be raised and lost as unraisable.
    callbacks = gc.callbacks[:]
    gc.callbacks.clear()
    try:
        assert interrupted_by_ctrl_c(call) == "during"
    finally:
        gc.callbacks.extend(callbacks)
    assert took[0] < whole / 2
