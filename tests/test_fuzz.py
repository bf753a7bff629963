"""Randomized inputs: the native modules behave exactly as their Python twin.

Hypothesis draws blueprints, plain descriptions of input values. Each
implementation gets its own objects built from the same blueprint, runs the
operation, and we compare what came out: the result (or the exception's type,
text and context chain), the state the inputs were left in, every call the
fake client library saw, and every special method the inputs' own objects had
to run, in order. The last part holds the native shortcuts for objects of
exact builtin types to the rule that no user code may notice them.
"""

import dataclasses
import decimal
import fractions
import itertools
import math
import os
import subprocess
import sys
import textwrap

import pytest
from conftest import ROOT, load_modules
from fakes import Call, FakeAPI, FakeDegiro, RecordingList, Token
from hypothesis import given
from hypothesis import strategies as st

NATIVE = load_modules("velmora")
TWIN = load_modules("twin")
IMPLEMENTATIONS = (NATIVE, TWIN)

class Oops(Exception):
    pass


ERRORS = {"Oops": Oops, "ValueError": ValueError, "TypeError": TypeError, "KeyError": KeyError}

# --- blueprints --------------------------------------------------------------------------------
# Plain values (None, bool, int, float, str, bytes) stand for themselves.


@dataclasses.dataclass(frozen=True)
class OddSpec:
    """An object of a class of our own; `failing` names the special methods that raise."""

    failing: frozenset
    error: str
    number: int  # what __int__, __index__ and __hash__ go by
    equal: str  # what __eq__ answers: "unsure" (NotImplemented), "yes", "no", "number", "dubious"
    collides: str | None = None  # hash like this text, so that looking the text up compares this object


@dataclasses.dataclass(frozen=True)
class MapSpec:
    kind: str  # "dict", "recording" (a dict subclass that logs reads), "mapping" (no dict at all)
    items: tuple  # of (key blueprint, value blueprint)


@dataclasses.dataclass(frozen=True)
class SeqSpec:
    kind: str  # "list", "tuple", "iterator", "list subclass"
    items: tuple


# --- the objects built from blueprints ---------------------------------------------------------


class Log(list):
    """The special method calls and reads of one build's objects, in order."""


class Odd:
    def __init__(self, spec, label, log):
        self.spec, self.label, self.log = spec, label, log

    def _enter(self, method):
        self.log.append((self.label, method))
        if method in self.spec.failing:
            raise ERRORS[self.spec.error](f"{method} of odd{self.label}")

    def __repr__(self):
        return f"odd{self.label}"

    def __str__(self):
        self._enter("str")
        return f"text of odd{self.label}"

    def __format__(self, spec):
        self._enter("format")
        return f"odd{self.label}:{spec}"

    def __eq__(self, other):
        self._enter("eq")
        answer = self.spec.equal
        if answer == "number":
            return other == self.spec.number
        if answer == "dubious":
            return Dubious(self)
        return {"unsure": NotImplemented, "yes": True, "no": False}[answer]

    def __hash__(self):
        self._enter("hash")
        return hash(self.spec.collides if self.spec.collides is not None else self.spec.number)

    def __bool__(self):
        self._enter("bool")
        return self.spec.number != 0

    def __int__(self):
        self._enter("int")
        return self.spec.number

    def __index__(self):
        self._enter("index")
        return self.spec.number

    def __truediv__(self, other):
        self._enter("truediv")
        return self.spec.number / 2

    def __rtruediv__(self, other):
        self._enter("rtruediv")
        return other / (self.spec.number or 0.5)


class Dubious:
    """What an odd __eq__ may answer: a result whose truth value fails."""

    def __init__(self, owner):
        self.owner = owner

    def __bool__(self):
        self.owner._enter("truth of ==")
        raise Oops("truth of ==")


class RecordingDict(dict):
    def __init__(self, items, label, log):
        super().__init__(items)
        self.label, self.log = label, log

    def __repr__(self):
        return f"map{self.label}"

    def __getitem__(self, key):
        self.log.append((self.label, "getitem", describe(key)))
        return super().__getitem__(key)

    def get(self, key, default=None):
        self.log.append((self.label, "get", describe(key)))
        return super().get(key, default)

    def update(self, *args, **kwargs):
        self.log.append((self.label, "update", describe(args)))
        return super().update(*args, **kwargs)


class Mapping:
    """A mapping that is no dict: subscription and get only."""

    def __init__(self, items, label, log):
        self.items, self.label, self.log = dict(items), label, log

    def __repr__(self):
        return f"map{self.label}"

    def __getitem__(self, key):
        self.log.append((self.label, "getitem", describe(key)))
        return self.items[key]

    def get(self, key, default=None):
        self.log.append((self.label, "get", describe(key)))
        return self.items.get(key, default)


class ListSubclass(list):
    pass


class Stream:
    """A one-pass iterator that logs each step."""

    def __init__(self, items, label, log):
        self.items, self.label, self.log = iter(items), label, log

    def __repr__(self):
        return f"stream{self.label}"

    def __iter__(self):
        return self

    def __next__(self):
        self.log.append((self.label, "next"))
        return next(self.items)


class Builder:
    def __init__(self):
        self.log = Log()
        self.labels = itertools.count(1)

    def __call__(self, blueprint):
        if isinstance(blueprint, OddSpec):
            return Odd(blueprint, next(self.labels), self.log)
        if isinstance(blueprint, MapSpec):
            label = next(self.labels)
            items = [(self(hashable(key)), self(value)) for key, value in blueprint.items]
            if blueprint.kind == "dict":
                return dict(items)
            if blueprint.kind == "recording":
                return RecordingDict(items, label, self.log)
            return Mapping(items, label, self.log)
        if isinstance(blueprint, SeqSpec):
            label = next(self.labels)
            items = [self(item) for item in blueprint.items]
            if blueprint.kind == "iterator":
                return Stream(items, label, self.log)
            return {"list": list, "tuple": tuple, "list subclass": ListSubclass}[blueprint.kind](items)
        return blueprint


def hashable(blueprint):
    """A dict key must hash and compare while the dict is built."""
    if isinstance(blueprint, OddSpec):
        equal = "no" if blueprint.equal == "dubious" else blueprint.equal
        return dataclasses.replace(blueprint, failing=blueprint.failing - {"hash", "eq"}, equal=equal)
    return blueprint


def describe(obj, depth=0):
    """A comparable picture of an object, made without running any of its own code."""
    kind = type(obj)
    if depth > 12:
        return ("deep",)
    if obj is None or kind in (bool, int, str, bytes):
        return (kind.__name__, obj)
    if kind in (float, fractions.Fraction, decimal.Decimal):
        return (kind.__name__, repr(obj))
    if kind is Odd:
        return ("odd", obj.label)
    if kind is Mapping:
        return ("mapping", obj.label, describe(obj.items, depth + 1))
    if kind is Stream:
        return ("stream", obj.label)
    if isinstance(obj, dict):
        label = getattr(obj, "label", None)
        return (kind.__name__, label, [(describe(k, depth + 1), describe(v, depth + 1)) for k, v in dict.items(obj)])
    if isinstance(obj, (list, tuple)):
        return (kind.__name__, [describe(item, depth + 1) for item in obj])
    if isinstance(obj, BaseException):
        return describe_exception(obj)
    if kind in (Token, FakeAPI):
        return ("token", repr(obj))
    if kind is RecordingList:
        return ("request list", describe(obj.items, depth + 1))
    if kind is Call:
        return ("call", obj.name, describe(obj.args, depth + 1), describe(obj.kwargs, depth + 1))
    if kind.__name__ == "BrokerDeGiro":
        return ("broker", describe(dict(vars(obj)), depth + 1))
    return ("object", kind.__name__)


def describe_exception(error):
    chain = []
    while error is not None and len(chain) < 4:
        chain.append((type(error).__name__, describe(error.args), error.__cause__ is not None))
        error = error.__context__
    return ("raised", chain)


def outcome(function, *args, **kwargs):
    try:
        return ("returned", describe(function(*args, **kwargs)))
    except Exception as error:
        return describe_exception(error)


def same_everywhere(run):
    """Runs `run(modules, build)` once per implementation and checks that every picture agrees."""
    pictures = []
    for modules in IMPLEMENTATIONS:
        build = Builder()
        picture = run(modules, build)
        pictures.append((picture, list(build.log)))
    native, twin = pictures
    assert native[0] == twin[0]
    assert native[1] == twin[1], "the objects' own methods ran differently"


def with_fake(modules, build, replies):
    """A FakeDegiro installed into the broker module, replying with objects built from `replies`."""
    fake = FakeDegiro()
    for name, blueprint in replies.items():
        setattr(fake, name, build(blueprint))
    saved = {name: getattr(modules.dutchlink, name) for name in FakeDegiro.INSTALLED_NAMES}
    for name in FakeDegiro.INSTALLED_NAMES:
        setattr(modules.dutchlink, name, getattr(fake, name))
    return fake, saved


def restore(modules, saved):
    for name, value in saved.items():
        setattr(modules.dutchlink, name, value)


# --- strategies --------------------------------------------------------------------------------

FIELD_NAMES = ("value", "id", "size", "isin", "symbol", "name", "exchangeId", "currency", "city", "country",
               "micCode", "internal_id", "update", "data", "exchanges", "portfolio", "values", "XPAR", "US")
METHODS = ("eq", "hash", "int", "index", "format", "str", "bool", "truediv", "rtruediv")
RECORD_KEYS = ("value", "id", "size", "isin", "symbol", "name", "exchangeId", "currency", "city", "country", "micCode")
DIGIT_TEXTS = ("0", "1", "2", "42", " 7 ", "-3", "+2", "1_0", "1.5", "x", "", "EUR", "0.0")

odd_specs = st.builds(
    OddSpec,
    failing=st.frozensets(st.sampled_from(METHODS), max_size=3),
    error=st.sampled_from(sorted(ERRORS)),
    number=st.integers(-2, 3) | st.integers(),
    equal=st.sampled_from(("unsure", "yes", "no", "number", "dubious")),
    collides=st.none() | st.sampled_from(FIELD_NAMES),
)

floats = st.floats() | st.sampled_from([0.0, -0.0, math.nan, math.inf, -math.inf, 1e-300, 2.5])
scalars = (
    st.none()
    | st.booleans()
    | st.integers(-3, 3)
    | st.integers()
    | st.integers(-(2**80), 2**80)
    | floats
    | st.text(max_size=4)
    | st.sampled_from(DIGIT_TEXTS)
    | st.binary(max_size=3)
)
leaves = scalars | odd_specs


def maps(keys, values, kinds=("dict", "dict", "recording", "mapping"), min_size=0, max_size=4):
    return st.builds(
        MapSpec,
        kind=st.sampled_from(kinds),
        items=st.lists(st.tuples(keys, values), min_size=min_size, max_size=max_size, unique_by=lambda kv: kv[0]).map(
            tuple
        ),
    )


def seqs(items, kinds=("list", "list", "tuple", "iterator", "list subclass"), max_size=4):
    return st.builds(SeqSpec, kind=st.sampled_from(kinds), items=st.lists(items, max_size=max_size).map(tuple))


values = st.recursive(
    leaves,
    lambda children: seqs(children, max_size=3) | maps(st.sampled_from(RECORD_KEYS) | leaves, children, max_size=3),
    max_leaves=8,
)

def usually(common, rare, one_in=8):
    """Mostly `common`, now and then `rare`."""
    return st.integers(0, one_in - 1).flatmap(lambda pick: rare if pick == 0 else common)


MAP_KINDS = st.sampled_from(("dict", "dict", "dict", "recording", "mapping"))
MISSING = object()


def record_map(fields, kinds=MAP_KINDS):
    """A mapping of the given fields in order, now and then one missing or an extra one."""

    @st.composite
    def draw(draw):
        items = []
        for key, strategy in fields.items():
            value = draw(usually(strategy, st.just(MISSING), one_in=40))
            if value is not MISSING:
                items.append((key, value))
        if not draw(st.integers(0, 7)):
            # An extra key: text, or an object that collides with one of the fields, placed anywhere.
            colliding = odd_specs.flatmap(
                lambda spec: st.sampled_from(list(fields)).map(lambda name: dataclasses.replace(spec, collides=name))
            )
            key = draw(st.text(max_size=3) | colliding)
            items.insert(draw(st.integers(0, len(items))), (key, draw(leaves)))
        return MapSpec(kind=draw(kinds), items=tuple(items))

    return draw()


# Accounts whose parts refer to one another: the portfolio entries name
# products of the product details, whose exchange ids are found in the
# exchange list in one form or another (int, float, odd objects equal to the
# number; decimal text, which never matches), among exchanges of no product.
product_ids = usually(st.sampled_from(["96008", "7", " 7 ", "+7", 7, 96008, -1, 10**20, "EUR"]) | odd_specs, leaves)
exchange_numbers = st.sampled_from([710, 663, 1, 0, 10**20])
countries = usually(st.sampled_from(["US", "FR", "us", "DE"]), leaves)
mics = usually(st.sampled_from(["XPAR", "XNAS", "XAMS", "NOPE"]), leaves)
SUFFIX_TABLES = usually(
    st.just(MapSpec("dict", (("XPAR", "PA"), ("XNAS", ""), ("XAMS", "AS")))),
    maps(mics, usually(st.sampled_from(["PA", "", "AS", None, 0]), leaves)) | values,
    one_in=3,
)
QUANTITIES = usually(st.sampled_from([1.0, 10, 0.5]), leaves)


def product(numbers):
    exchange_id = st.sampled_from(numbers).flatmap(lambda n: st.sampled_from([str(n), n, f" {n} "]))
    return record_map(
        {
            "isin": usually(st.just("NL0000235190"), leaves),
            "symbol": usually(st.sampled_from(["AIR", "ASML"]), leaves),
            "name": usually(st.just("Airbus SE"), leaves),
            "exchangeId": usually(exchange_id, leaves),
            "currency": usually(st.just("EUR"), leaves),
        }
    )


def exchange(exchange_id):
    return record_map(
        {
            "id": exchange_id,
            "name": usually(st.just("Euronext Paris"), leaves),
            "city": usually(st.just("Paris"), leaves),
            "country": countries,
            "micCode": mics,
        }
    )


def exchange_id_equal_to(n):
    odd_equal = st.builds(OddSpec, failing=odd_specs.map(lambda spec: spec.failing), error=st.sampled_from(sorted(ERRORS)),
                          number=st.just(n), equal=st.just("number"))
    return usually(st.sampled_from([n, n, float(n) if n < 2**53 else n, str(n)]), odd_equal | leaves, one_in=5)


def portfolio_entry(product_id):
    return record_map(
        {
            "value": usually(st.sampled_from([1.0, 12.5, -3, 7]), st.sampled_from([0, 0.0, -0.0, math.nan, None]) | leaves),
            "id": usually(st.just(product_id), leaves, one_in=10),
            "size": QUANTITIES,
        }
    )


RECORD_FIELDS = ("internal_id", "isin", "ticker", "ticker_suffix", "company", "exchange_id", "exchange_name",
                 "exchange_city", "exchange_country", "currency", "quantity")


def holding_record(product_id):
    """A record as the broker starts one, in the order of its keys; now and then another mapping."""
    fields = {key: st.none() for key in RECORD_FIELDS}
    fields["internal_id"] = usually(st.just(product_id), leaves, one_in=10)
    fields["quantity"] = QUANTITIES
    return record_map(fields, kinds=MAP_KINDS)


@st.composite
def accounts(draw, entry=portfolio_entry):
    """(entries, product details, exchange list) of one account, now and then one of them any value."""
    ids = draw(st.lists(product_ids, min_size=1, max_size=3))
    numbers = draw(st.lists(exchange_numbers, min_size=1, max_size=3))
    details = tuple((product_id, draw(product(numbers))) for product_id in ids if draw(st.integers(0, 9)))
    info = MapSpec(draw(MAP_KINDS), details)
    listed = [draw(exchange(exchange_id_equal_to(n))) for n in numbers if draw(st.integers(0, 7))]
    listed += draw(st.lists(exchange(usually(exchange_numbers, leaves)), max_size=2))
    exchange_list = SeqSpec(draw(st.sampled_from(("list", "list", "tuple", "iterator"))), tuple(draw(st.permutations(listed))))
    entries = draw(st.lists(st.sampled_from(ids).flatmap(entry), min_size=draw(usually(st.just(1), st.just(0))), max_size=4))
    kind = draw(st.sampled_from(("list", "list", "tuple", "iterator", "list subclass")))
    parts = [SeqSpec(kind, tuple(entries)), info, exchange_list]
    if not draw(st.integers(0, 9)):
        parts[draw(st.integers(0, 2))] = draw(values)
    return tuple(parts)


# --- the targets -------------------------------------------------------------------------------


@given(
    account=accounts(),
    suffixes=SUFFIX_TABLES,
    shape=st.sampled_from(["whole", "whole", "whole", "no portfolio", "portfolio of another mapping type"]),
)
def test_holdings_from_any_connector_replies(account, suffixes, shape):
    entries, info, exchange_list = account
    if shape == "no portfolio":
        update = MapSpec("dict", (("portfolio", MapSpec("dict", ())),))
    else:
        kind = "dict" if shape == "whole" else "mapping"
        update = MapSpec("dict", (("portfolio", MapSpec(kind, (("values", entries),))),))
    replies = {
        "update_as_dict": update,
        "products_info": MapSpec("dict", (("data", info),)),
        "products_config": MapSpec("dict", (("exchanges", exchange_list),)),
        "suffixes": suffixes,
    }

    def run(modules, build):
        fake, saved = with_fake(modules, build, replies)
        try:
            broker = modules.dutchlink.BrokerDeGiro()
            broker.trading_api = fake.api()
            result = outcome(broker.get_current_stock_holdings)
            return result, [describe(entry) for entry in fake.calls]
        finally:
            restore(modules, saved)

    same_everywhere(run)


@given(account=accounts(), suffixes=SUFFIX_TABLES)
def test_aggregated_active_holdings_of_any_entries(account, suffixes):
    entries, info, exchange_list = account
    replies = {
        "products_info": MapSpec("dict", (("data", info),)),
        "products_config": MapSpec("dict", (("exchanges", exchange_list),)),
        "suffixes": suffixes,
    }

    def run(modules, build):
        fake, saved = with_fake(modules, build, replies)
        try:
            broker = modules.dutchlink.BrokerDeGiro()
            broker.trading_api = fake.api()
            all_holdings = build(entries)
            result = outcome(broker._aggregated_active_holdings, all_holdings)
            return result, describe(all_holdings), [describe(entry) for entry in fake.calls]
        finally:
            restore(modules, saved)

    same_everywhere(run)


@given(account=accounts(entry=holding_record), suffixes=SUFFIX_TABLES)
def test_map_holdings_with_info_of_any_holdings(account, suffixes):
    holdings, info, exchange_list = account
    def run(modules, build):
        fake, saved = with_fake(modules, build, {"suffixes": suffixes})
        try:
            broker = modules.dutchlink.BrokerDeGiro()
            records = build(holdings)
            kept = list(records.items) if isinstance(records, Stream) else records  # to look at afterwards
            if isinstance(records, Stream):
                records.items = iter(kept)
            result = outcome(broker._map_holdings_with_info, records, build(info), build(exchange_list))
            return result, describe(kept), [describe(entry) for entry in fake.calls]
        finally:
            restore(modules, saved)

    same_everywhere(run)


@given(
    symbol=usually(st.sampled_from(["AIR", ""]), leaves, one_in=2),
    mic=mics,
    country=countries,
    table=SUFFIX_TABLES,
    castable=usually(product_ids, values, one_in=2),
)
def test_ticker_and_cast_of_any_values(symbol, mic, country, table, castable):
    def run(modules, build):
        broker = modules.dutchlink.BrokerDeGiro()
        return (
            outcome(broker._get_ticker_with_suffix, build(symbol), build(mic), build(country), build(table)),
            outcome(broker._can_cast_to_int, build(castable)),
        )

    same_everywhere(run)


SIGN_IN_KEYS = ("username", "password", "int_account", "email", "token")
connect_outcomes = st.lists(
    st.none()
    | st.builds(lambda kind, text: (kind, text), st.sampled_from(["ConnectionError", "ConnectionRefusedError",
                                                                  "TimeoutError", "Oops"]), leaves),
    max_size=2,
)
CONNECT_ERRORS = {
    "ConnectionError": ConnectionError,
    "ConnectionRefusedError": ConnectionRefusedError,
    "TimeoutError": TimeoutError,
    "Oops": Oops,
}


@given(
    keywords=st.dictionaries(st.sampled_from(SIGN_IN_KEYS) | st.text(max_size=3), values, max_size=4),
    connects=connect_outcomes,
    details=values | maps(st.just("data"), maps(st.just("intAccount") | st.text(max_size=2), values)),
    account_before=values,
)
def test_sign_in_with_any_keywords(keywords, connects, details, account_before):
    def run(modules, build):
        fake, saved = with_fake(modules, build, {"client_details": details})
        try:
            fake.connect_outcomes = [
                None if entry is None else CONNECT_ERRORS[entry[0]](build(entry[1])) for entry in connects
            ]
            broker = modules.dutchlink.BrokerDeGiro()
            broker.int_account = build(account_before)
            built = {key: build(value) for key, value in keywords.items()}
            result = outcome(broker.authenticate_with_username_password, **built)
            refusals = [
                outcome(broker.authenticate_with_email_password, **built),
                outcome(broker.authenticate_with_token, **built),
            ]
            return result, refusals, describe(broker), [describe(entry) for entry in fake.calls]
        finally:
            restore(modules, saved)

    same_everywhere(run)


@given(identifier=values | st.sampled_from(["DEGIRO", "degiro", "DEGIRO "]))
def test_factory_with_any_identifier(identifier):
    def run(modules, build):
        return outcome(modules.selector.BrokerFactory.create_broker, build(identifier))

    same_everywhere(run)


numbers = (
    st.integers()
    | st.integers(-(2**60), 2**60)
    | st.integers(-3, 3)
    | floats
    | st.fractions()
    | st.decimals(allow_nan=False, places=2)
    | st.sampled_from([None, "2", True])
    | odd_specs
)


@given(nums=seqs(numbers, kinds=("list", "list", "list", "tuple", "list subclass"), max_size=6))
def test_harmonic_mean_of_any_list(nums):
    def run(modules, build):
        built = build(nums)
        return outcome(modules.compiled.harmonic_mean, built), describe(built)

    same_everywhere(run)


# --- cases found while checking the native shortcuts ------------------------------------------
# The exchange search skips repeated lookups and conversions only while no user
# code can run. Each case below once broke that: a product id or exchange id of
# a caller's own type, or a key of a caller's own type stored in an exact dict
# next to the field looked up (a lookup compares it whenever the hashes match).


class HashBudget:
    """A product id whose hash may be taken a limited number of times."""

    def __init__(self):
        self.budget = None

    def __hash__(self):
        if self.budget is not None:
            self.budget -= 1
            if self.budget < 0:
                raise Oops("hashed once more")
        return 7

    def __int__(self):
        return 7

    def __repr__(self):
        return "HashBudget()"


class MovesTheProduct:
    """An exchange id whose comparison moves the product to another exchange."""

    def __init__(self, product):
        self.product = product

    def __eq__(self, other):
        self.product["exchangeId"] = "2"
        return False

    __hash__ = None


def map_outcomes(make_arguments):
    pictures = []
    for modules in IMPLEMENTATIONS:
        _, saved = with_fake(modules, Builder(), {"suffixes": MapSpec("dict", (("XPAR", "PA"),))})
        try:
            holdings, info, exchange_list = make_arguments()
            broker = modules.dutchlink.BrokerDeGiro()
            pictures.append((outcome(broker._map_holdings_with_info, holdings, info, exchange_list), describe(holdings)))
        finally:
            restore(modules, saved)
    return pictures


PARIS = {"id": 2, "name": "Euronext Paris", "city": "Paris", "country": "FR", "micCode": "XPAR"}


def test_product_lookup_repeated_for_each_exchange_entry():
    def arguments():
        key = HashBudget()
        info = {key: {"isin": "I", "symbol": "S", "name": "N", "exchangeId": "2", "currency": "EUR"}}
        key.budget = 2  # the lookup before the search and the one for the first entry, but not a third
        return [{"internal_id": key}], info, [{"id": 1}, PARIS]

    native, twin = map_outcomes(arguments)
    assert twin[0][0] == "raised"
    assert native == twin


def test_exchange_id_converted_again_after_user_code_ran():
    def arguments():
        product = {"isin": "I", "symbol": "S", "name": "N", "exchangeId": "1", "currency": "EUR"}
        return [{"internal_id": "7"}], {"7": product}, [{"id": MovesTheProduct(product)}, PARIS]

    native, twin = map_outcomes(arguments)
    assert twin[1][1][0][2][5] == (("str", "exchange_name"), ("str", "Euronext Paris"))
    assert native == twin


class SwapsExchangeIds:
    """A key that collides with the text "exchangeId" in a product entry.

    Looking "exchangeId" up in that entry compares this key first; the first
    comparison swaps the ids of two exchanges, and every comparison is counted.
    """

    def __init__(self):
        self.exchanges = None
        self.comparisons = 0

    def __hash__(self):
        return hash("exchangeId")

    def __eq__(self, other):
        self.comparisons += 1
        if self.exchanges is not None:
            first, second = self.exchanges
            first["id"], second["id"] = second["id"], first["id"]
            self.exchanges = None
        return False


def test_key_colliding_with_a_field_name_runs_at_every_lookup():
    keys = []

    def arguments():
        key = SwapsExchangeIds()
        keys.append(key)
        product = {key: None, "isin": "I", "symbol": "S", "name": "N", "exchangeId": "3", "currency": "EUR"}
        exchanges = [dict(PARIS, id=3, name="Three"), dict(PARIS, id=1, name="One")]
        key.exchanges = exchanges
        return [{"internal_id": "7"}, {"internal_id": "7"}], {"7": product}, exchanges

    native, twin = map_outcomes(arguments)
    assert [record[2][5][1] for record in twin[1][1]] == [("str", "Three"), ("str", "One")]
    assert native == twin
    assert keys[0].comparisons == keys[1].comparisons


# Run in a fresh interpreter: the native module once crashed on it.
EMPTIED_WHILE_LOOKED_UP = """
import {package}.dutchlink as broker_module

class EmptiesTheList:
    # Collides with the text "id": looking "id" up in the entry compares this key.
    def __init__(self):
        self.exchanges = None
    def __hash__(self):
        return hash("id")
    def __eq__(self, other):
        exchanges, self.exchanges = self.exchanges, None
        if exchanges is not None:
            exchanges.clear()
        return False

key = EmptiesTheList()
exchanges = [{{key: None, "id": 1, "name": "X", "city": "C", "country": "FR", "micCode": "XPAR"}}]
key.exchanges = exchanges
del key
product = {{"isin": "I", "symbol": "S", "name": "N", "exchangeId": "1", "currency": "EUR"}}
broker_module.get_exchange_mic_to_suffix_dict = lambda: {{"XPAR": "PA"}}
holdings = [{{"internal_id": "7"}}]
try:
    broker_module.BrokerDeGiro()._map_holdings_with_info(holdings, {{"7": product}}, exchanges)
    print(holdings)
except Exception as error:
    print(type(error).__name__, error)
"""


def test_exchange_list_emptied_while_an_entry_is_looked_up():
    outputs = []
    for package in ("velmora", "twin"):
        result = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(EMPTIED_WHILE_LOOKED_UP.format(package=package))],
            capture_output=True, text=True, cwd=ROOT / "tests", timeout=120,
            env={**os.environ, "PYTHONPATH": os.pathsep.join([str(ROOT / "tests"), str(ROOT / "sandbox")])},
        )
        outputs.append((result.returncode, result.stdout))
    native, twin = outputs
    assert twin == (0, "IndexError list index out of range\n")
    assert native == twin
