"""Repeated calls of every native operation leave nothing behind.

A release build of the interpreter has no total reference count, so each
operation runs many times on its success path and on each of its error paths
while we watch what a leak would grow: the reference counts of the objects it
is given and gives back, the number of objects the collector tracks, and the
number of memory blocks the interpreter has handed out. After a warm-up that
fills the interpreter's caches, none of them may grow by more than a small
fixed slack, whatever the number of rounds.
"""

import contextlib
import dataclasses
import fractions
import gc
import math
import os
import subprocess
import sys
import textwrap
from collections.abc import Callable
from typing import Any

import pytest
from conftest import ROOT
from fakes import FakeDegiro

ROUNDS = int(os.environ.get("VELMORA_LEAK_ROUNDS", "200"))
WARM_UP = 10
# What interpreter caches (method cache, free lists, small-int and string
# caches) may still settle after the warm-up; a leak of one block or one
# object per call exceeds these as soon as ROUNDS does.
BLOCK_SLACK = 12
OBJECT_SLACK = 4


class QuietDegiro(FakeDegiro):
    """The recording fake without its growing logs, so that a round leaves no trace in it."""

    def record(self, name, args, kwargs):
        pass

    def forget(self):
        for kept in (self.apis, self.credentials, self.request_lists, self.requests, self.product_requests):
            kept.clear()


@dataclasses.dataclass
class Check:
    call: Callable[[], Any]
    raises: type | None = None  # the exception every call raises, or None for a result
    watched: tuple = ()  # objects whose reference counts must come back
    fresh: bool = False  # the result is a new object that only the caller holds


def run_once(check):
    try:
        check.call()
    except Exception:
        pass


def growth(check, rounds):
    """How much the watched counts, tracked objects and allocated blocks grew over `rounds` calls."""
    for _ in range(WARM_UP):
        run_once(check)
    gc.collect()
    references = reference_counts(check.watched)
    objects = len(gc.get_objects())
    blocks = sys.getallocatedblocks()
    for _ in range(rounds):
        run_once(check)
    gc.collect()
    blocks = sys.getallocatedblocks() - blocks
    objects = len(gc.get_objects()) - objects
    references = [after - before for after, before in zip(reference_counts(check.watched), references)]
    return references, objects, blocks


def reference_counts(objects):
    return [sys.getrefcount(obj) for obj in objects]


def assert_first_outcome(check):
    """The case takes the path it is meant to take."""
    if check.raises is not None:
        with pytest.raises(check.raises):
            check.call()
        return
    result = check.call()
    if check.fresh:
        # Compared with a new object in a local of its own rather than with a
        # fixed count: from 3.14 on, passing a local to a call may borrow it
        # instead of taking a reference.
        alone = object()
        assert sys.getrefcount(result) == sys.getrefcount(alone), "the result is held elsewhere too"


def assert_no_leak(check):
    assert_first_outcome(check)
    references, objects, blocks = growth(check, ROUNDS)
    assert references == [0] * len(check.watched)
    assert objects <= OBJECT_SLACK
    assert blocks <= BLOCK_SLACK


@contextlib.contextmanager
def absent(module, name):
    """Removes a global name for a while; the namespace keeps its order afterwards."""
    namespace = vars(module)
    order = list(namespace)
    value = namespace.pop(name)
    try:
        yield
    finally:
        namespace[name] = value
        for later in order[order.index(name) + 1 :]:
            if later in namespace:
                namespace[later] = namespace.pop(later)


def text(value):
    """A str made at run time, so that it is neither interned nor immortal."""
    return "".join(list(value))


class Oops(Exception):
    pass


class Raising:
    """Raises a new Oops from the dunder methods it is told to."""

    def __init__(self, *failing):
        self.failing = set(failing)

    def _check(self, method):
        if method in self.failing:
            raise Oops(method)

    def __eq__(self, other):
        self._check("eq")
        return NotImplemented

    def __hash__(self):
        self._check("hash")
        return 1

    def __bool__(self):
        self._check("bool")
        return True

    def __format__(self, spec):
        self._check("format")
        return "raising"

    def __str__(self):
        self._check("str")
        return "raising"

    def __int__(self):
        self._check("int")
        return 1

    def __rtruediv__(self, other):
        self._check("rtruediv")
        return 0.5


class FailingEqResult:
    """`==` returns this; its truth value fails."""

    def __bool__(self):
        raise Oops("truth of the comparison")


class EqReturnsFailingTruth:
    def __eq__(self, other):
        return FailingEqResult()

    __hash__ = object.__hash__


class RecordWithUpdate(dict):
    """A record whose update the broker has to look up and call."""


class FailingUpdateRecord(dict):
    def update(self, *args, **kwargs):
        raise Oops("update")


class Mapping:
    """A mapping that is not a dict."""

    def __init__(self, items):
        self.items = dict(items)

    def __getitem__(self, key):
        return self.items[key]

    def get(self, key):
        return self.items.get(key)


def failing_after(items, count):
    """An iterator over `items` that raises after `count` of them."""
    for index, item in enumerate(items):
        if index == count:
            raise Oops("iteration")
        yield item


PRODUCT = {"isin": "NL0000235190", "symbol": "AIR", "name": "Airbus SE", "currency": "EUR", "exchangeId": "710"}
OTHER_PRODUCT = {"isin": "US0000000001", "symbol": "XYZ", "name": "Xyz Inc", "currency": "USD", "exchangeId": "999"}
EXCHANGES = [
    {"id": 663, "name": "NASDAQ", "city": "New York", "country": "US", "micCode": "XNAS"},
    {"id": 196, "name": "Tradegate", "city": "Berlin", "country": "DE", "micCode": "TGAT"},
    {"id": 710, "name": "Euronext Paris", "city": "Paris", "country": "FR", "micCode": "XPAR"},
]
SUFFIXES = {"XPAR": "PA", "XNAS": ""}
PORTFOLIO = [
    {"id": "EUR", "size": 150.25, "value": 150.25},
    {"id": "96008", "size": 10.0, "value": 1205.0},
    {"id": "1153605", "size": 0.0, "value": 0.0},
    {"id": "11789747", "size": 40.0, "value": 4365.5},
]
PRODUCTS = {"96008": PRODUCT, "11789747": OTHER_PRODUCT}


def records(*ids, kind=dict):
    return [kind(internal_id=product_id, isin=None, ticker=None, quantity=1.0) for product_id in ids]


CASES = {}


def case(name):
    def register(make):
        assert name not in CASES
        CASES[name] = make
        return make

    return register


# --- velmora.contract ------------------------------------------------------------------------


def contract_operations(native):
    base = native.contract.BrokerBase
    return [getattr(base, name) for name in base.__abstractmethods__]


@case("contract: each operation returns None")
def _(native, fake, stack):
    operations = contract_operations(native)
    owner, user = object(), text("jane")

    def call():
        for operation in operations:
            if operation.__name__ == "get_current_stock_holdings":
                operation(owner)
            else:
                operation(owner, username=user)

    return Check(call, watched=(owner, user))


def contract_binding_error(method, positional, make_keywords):
    def make(native, fake, stack):
        operation = getattr(native.contract.BrokerBase, method)
        owner = object()
        return Check(lambda: operation(*[owner] * positional, **make_keywords(owner)), raises=TypeError,
                     watched=(owner,))

    return make


for _label, _method, _positional, _keywords in [
    ("no self", "authenticate_with_token", 0, lambda owner: {}),
    ("too many positional", "get_current_stock_holdings", 2, lambda owner: {}),
    ("unexpected keyword", "get_current_stock_holdings", 1, lambda owner: {"extra": owner}),
    ("self twice", "authenticate_with_token", 1, lambda owner: {"self": owner}),
]:
    case(f"contract: {_label}")(contract_binding_error(_method, _positional, _keywords))


# --- velmora.selector ------------------------------------------------------------------------


@case("create_broker: Brokers.DEGIRO")
def _(native, fake, stack):
    from velmora.brokers import Brokers

    create = native.selector.BrokerFactory.create_broker
    return Check(lambda: create(Brokers.DEGIRO), watched=(Brokers.DEGIRO,), fresh=True)


@case("create_broker: equal text, by keyword, through an instance")
def _(native, fake, stack):
    factory = native.selector.BrokerFactory()
    name = text("DEGIRO")
    return Check(lambda: factory.create_broker(broker_name=name), watched=(name, factory), fresh=True)


def unsupported(make_name, raises=ValueError):
    def make(native, fake, stack):
        create = native.selector.BrokerFactory.create_broker
        name = make_name()
        return Check(lambda: create(name), raises=raises, watched=(name,))

    return make


for _label, _make_name, _raises in [
    ("unsupported text", lambda: text("NYSE"), ValueError),
    ("unsupported None", lambda: None, ValueError),
    ("unsupported large int", lambda: 10**30, ValueError),
    ("unsupported object formatted by __format__", lambda: Raising(), ValueError),
    ("__eq__ raises", lambda: Raising("eq"), Oops),
    ("truth of == raises", lambda: EqReturnsFailingTruth(), Oops),
    ("__format__ raises", lambda: Raising("format"), Oops),
]:
    case(f"create_broker: {_label}")(unsupported(_make_name, _raises))


@case("create_broker: Brokers without DEGIRO")
def _(native, fake, stack):
    stack.enter_context(pytest.MonkeyPatch.context()).setattr(native.selector, "Brokers", object())
    name = text("DEGIRO")
    return Check(lambda: native.selector.BrokerFactory.create_broker(name), raises=AttributeError, watched=(name,))


@case("create_broker: Brokers not defined")
def _(native, fake, stack):
    stack.enter_context(absent(native.selector, "Brokers"))
    name = text("DEGIRO")
    return Check(lambda: native.selector.BrokerFactory.create_broker(name), raises=NameError, watched=(name,))


@case("create_broker: BrokerDeGiro not defined")
def _(native, fake, stack):
    stack.enter_context(absent(native.selector, "BrokerDeGiro"))
    name = text("DEGIRO")
    return Check(lambda: native.selector.BrokerFactory.create_broker(name), raises=NameError, watched=(name,))


@case("create_broker: the broker class raises")
def _(native, fake, stack):
    def refuse():
        raise Oops("no broker")

    stack.enter_context(pytest.MonkeyPatch.context()).setattr(native.selector, "BrokerDeGiro", refuse)
    name = text("DEGIRO")
    return Check(lambda: native.selector.BrokerFactory.create_broker(name), raises=Oops, watched=(name,))


@case("create_broker: wrong argument lists")
def _(native, fake, stack):
    create = native.selector.BrokerFactory.create_broker
    name = text("DEGIRO")

    def call():
        for args, kwargs in [((), {}), ((name, name), {}), ((), {"name": name}), ((name,), {"broker_name": name})]:
            with contextlib.suppress(TypeError):
                create(*args, **kwargs)
        raise TypeError

    return Check(call, raises=TypeError, watched=(name,))


# --- velmora.dutchlink: sign-in and sign-out ----------------------------------------------------


@case("__init__: a new broker")
def _(native, fake, stack):
    return Check(lambda: native.dutchlink.BrokerDeGiro(), fresh=True)


@case("__init__: an argument too many")
def _(native, fake, stack):
    extra = object()
    return Check(lambda: native.dutchlink.BrokerDeGiro(extra), raises=TypeError, watched=(extra,))


@case("__init__: on an object without attributes")
def _(native, fake, stack):
    target = object()
    init = native.dutchlink.BrokerDeGiro.__init__
    return Check(lambda: init(target), raises=AttributeError, watched=(target,))


def sign_in_check(native, fake, raises=None, prepare=lambda fake: None, **keywords):
    broker = native.dutchlink.BrokerDeGiro()
    keywords = {key: text(value) if isinstance(value, str) else value for key, value in keywords.items()}

    def call():
        fake.forget()
        prepare(fake)
        broker.authenticate_with_username_password(**keywords)

    return Check(call, raises=raises, watched=(broker, *keywords.values()))


@case("authenticate_with_username_password: with an account number")
def _(native, fake, stack):
    return sign_in_check(native, fake, username="jane", password="secret", int_account=12345678)


@case("authenticate_with_username_password: account number fetched, first API logged out")
def _(native, fake, stack):
    return sign_in_check(native, fake, username="jane", password="secret")


@case("authenticate_with_username_password: password missing")
def _(native, fake, stack):
    return sign_in_check(native, fake, raises=ValueError, username="jane", int_account=5)


@case("authenticate_with_username_password: truth of the user name raises")
def _(native, fake, stack):
    return sign_in_check(native, fake, raises=Oops, username=Raising("bool"), password="secret")


@case("authenticate_with_username_password: connect refused, rewrapped")
def _(native, fake, stack):
    def refuse(fake):
        fake.connect_outcomes = [ConnectionRefusedError(text("refused"))]

    return sign_in_check(native, fake, raises=ConnectionError, prepare=refuse, username="jane", password="secret")


@case("authenticate_with_username_password: second connect refused")
def _(native, fake, stack):
    def refuse_second(fake):
        fake.connect_outcomes = [None, ConnectionError(text("refused"))]

    return sign_in_check(
        native, fake, raises=ConnectionError, prepare=refuse_second, username="jane", password="secret"
    )


@case("authenticate_with_username_password: connect fails otherwise, passed through")
def _(native, fake, stack):
    def time_out(fake):
        fake.connect_outcomes = [TimeoutError(text("slow"))]

    return sign_in_check(native, fake, raises=TimeoutError, prepare=time_out, username="jane", password="secret")


@case("authenticate_with_username_password: client details without data")
def _(native, fake, stack):
    fake.client_details = {"other": 1}
    return sign_in_check(native, fake, raises=KeyError, username="jane", password="secret")


@case("authenticate_with_username_password: client details of another mapping type, failing")
def _(native, fake, stack):
    fake.client_details = Mapping({"data": Mapping({})})
    return sign_in_check(native, fake, raises=KeyError, username="jane", password="secret")


@case("authenticate_with_username_password: logout of the first API raises")
def _(native, fake, stack):
    def fail_logout(fake):
        fake.errors = {"logout": Oops(text("logout"))}

    return sign_in_check(native, fake, raises=Oops, prepare=fail_logout, username="jane", password="secret")


@case("authenticate_with_username_password: setup key and options, account number fetched")
def _(native, fake, stack):
    return sign_in_check(
        native, fake, username="jane", password="secret", totp_secret_key="JBSWY3DPEHPK3PXP", approval_timeout=9,
        one_time_password=None,
    )


@case("authenticate_with_username_password: one-time code, the first session kept")
def _(native, fake, stack):
    return sign_in_check(native, fake, username="jane", password="secret", one_time_password="012345")


@case("authenticate_with_username_password: client details answered with None")
def _(native, fake, stack):
    fake.client_details = None
    return sign_in_check(native, fake, raises=ConnectionError, username="jane", password="secret")


@case("_create_and_connect_api: an option that names a credential")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()
    account = text("12345")
    return Check(lambda: broker._create_and_connect_api("jane", "secret", int_account=account), raises=TypeError,
                 watched=(broker, account))


@case("authenticate_with_username_password: positional arguments")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()
    user, secret = text("jane"), text("secret")
    return Check(
        lambda: broker.authenticate_with_username_password(user, secret),
        raises=TypeError,
        watched=(broker, user, secret),
    )


def connect_check(native, fake, raises, error_of=None):
    broker = native.dutchlink.BrokerDeGiro()
    user, secret = text("jane"), text("secret")

    def call():
        fake.forget()
        if error_of is not None:
            fake.connect_outcomes = [error_of()]
        broker._create_and_connect_api(user, secret)

    return Check(call, raises=raises, watched=(broker, user, secret))


@case("_create_and_connect_api: connected")
def _(native, fake, stack):
    return connect_check(native, fake, None)


@case("_create_and_connect_api: refused, rewrapped with context")
def _(native, fake, stack):
    return connect_check(native, fake, ConnectionError, lambda: ConnectionResetError(text("reset")))


@case("_create_and_connect_api: text of the refusal fails")
def _(native, fake, stack):
    class Unprintable(ConnectionError):
        def __str__(self):
            raise Oops("str")

        __format__ = None  # format() then fails too

    return connect_check(native, fake, TypeError, lambda: Unprintable())


@case("_create_and_connect_api: ConnectionError rebound to a non-class")
def _(native, fake, stack):
    stack.enter_context(pytest.MonkeyPatch.context()).setattr(native.dutchlink, "ConnectionError", 5, raising=False)
    return connect_check(native, fake, TypeError, lambda: ConnectionError(text("x")))


@case("_create_and_connect_api: Credentials raises")
def _(native, fake, stack):
    def refuse(**kwargs):
        raise Oops("credentials")

    stack.enter_context(pytest.MonkeyPatch.context()).setattr(native.dutchlink, "Credentials", refuse)
    return connect_check(native, fake, Oops)


@case("_create_and_connect_api: DegiroAPI not defined")
def _(native, fake, stack):
    stack.enter_context(absent(native.dutchlink, "DegiroAPI"))
    return connect_check(native, fake, NameError)


@case("authenticate_with_email_password, authenticate_with_token: refused")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()
    email = text("jane@example.com")

    def call():
        for refused in (broker.authenticate_with_email_password, broker.authenticate_with_token):
            with contextlib.suppress(NotImplementedError):
                refused(email=email, token=email)
        raise NotImplementedError

    return Check(call, raises=NotImplementedError, watched=(broker, email))


@case("logout_with_username_password: signed in")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()
    broker.trading_api = fake.api()
    extra = text("ignored")
    return Check(lambda: broker.logout_with_username_password(extra=extra), watched=(broker, broker.trading_api, extra))


@case("logout_with_username_password: before sign-in")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()
    return Check(broker.logout_with_username_password, raises=AttributeError, watched=(broker,))


@case("logout_with_username_password: the API's logout raises")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()
    broker.trading_api = fake.api()

    def call():
        fake.errors = {"logout": Oops(text("down"))}
        broker.logout_with_username_password()

    return Check(call, raises=Oops, watched=(broker, broker.trading_api))


# --- velmora.dutchlink: holdings ---------------------------------------------------------------


def signed_in(native, fake):
    broker = native.dutchlink.BrokerDeGiro()
    broker.trading_api = fake.api()
    fake.update_as_dict = {"portfolio": {"values": [dict(entry) for entry in PORTFOLIO]}}
    fake.products_info = {"data": PRODUCTS}
    fake.products_config = {"exchanges": EXCHANGES}
    fake.suffixes = SUFFIXES
    return broker


def holdings_check(native, fake, raises=None, change=lambda fake: None):
    broker = signed_in(native, fake)
    change(fake)

    def call():
        fake.forget()
        return broker.get_current_stock_holdings()

    return Check(call, raises=raises, watched=(broker, broker.trading_api), fresh=raises is None)


@case("get_current_stock_holdings: an account")
def _(native, fake, stack):
    return holdings_check(native, fake)


@case("get_current_stock_holdings: before sign-in")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()

    def call():
        fake.forget()
        broker.get_current_stock_holdings()

    return Check(call, raises=AttributeError, watched=(broker,))


@case("get_current_stock_holdings: reply without portfolio")
def _(native, fake, stack):
    return holdings_check(native, fake, KeyError, lambda fake: setattr(fake, "update_as_dict", {"values": []}))


for _reply in ("update_message", "products_info", "products_config"):

    @case(f"get_current_stock_holdings: {_reply} answered with None")
    def _(native, fake, stack, reply=_reply):
        return holdings_check(native, fake, ConnectionError, lambda fake: setattr(fake, reply, None))


@case("get_current_stock_holdings: get_update raises")
def _(native, fake, stack):
    broker = signed_in(native, fake)

    def call():
        fake.forget()
        fake.errors = {"get_update": Oops(text("down"))}
        broker.get_current_stock_holdings()

    return Check(call, raises=Oops, watched=(broker,))


@case("get_current_stock_holdings: a quantity json cannot write")
def _(native, fake, stack):
    def odd_size(fake):
        fake.update_as_dict = {"portfolio": {"values": [{"id": "96008", "size": object(), "value": 1.0}]}}

    return holdings_check(native, fake, TypeError, odd_size)


@case("get_current_stock_holdings: Update not defined")
def _(native, fake, stack):
    stack.enter_context(absent(native.dutchlink, "Update"))
    return holdings_check(native, fake, NameError)


def aggregate_check(native, fake, entries, raises=None, change=lambda fake: None, as_iterator=False):
    broker = signed_in(native, fake)
    change(fake)

    def call():
        fake.forget()
        rows = [dict(entry) for entry in entries]
        return broker._aggregated_active_holdings(iter(rows) if as_iterator else rows)

    return Check(call, raises=raises, watched=(broker,), fresh=raises is None)


@case("_aggregated_active_holdings: a list of entries")
def _(native, fake, stack):
    return aggregate_check(native, fake, PORTFOLIO)


@case("_aggregated_active_holdings: an iterator of entries")
def _(native, fake, stack):
    return aggregate_check(native, fake, PORTFOLIO, as_iterator=True)


@case("_aggregated_active_holdings: iteration raises")
def _(native, fake, stack):
    broker = signed_in(native, fake)
    return Check(lambda: broker._aggregated_active_holdings(failing_after(PORTFOLIO, 2)), raises=Oops)


for _label, _entry, _raises in [
    ("comparing the value raises", {"value": Raising("eq"), "id": "1", "size": 1}, Oops),
    ("entry without value", {"id": "1", "size": 1}, KeyError),
    ("active entry without id", {"value": 1.0, "size": 1}, KeyError),
    ("id that int() rejects with TypeError", {"value": 1.0, "id": None, "size": 1}, TypeError),
    ("id that int() overflows", {"value": 1.0, "id": math.inf, "size": 1}, OverflowError),
    ("active entry without size", {"value": 1.0, "id": "96008"}, KeyError),
]:

    def _make(native, fake, stack, entry=_entry, raises=_raises):
        return aggregate_check(native, fake, [PORTFOLIO[1], entry], raises=raises)

    case(f"_aggregated_active_holdings: {_label}")(_make)


@case("_aggregated_active_holdings: product details without data")
def _(native, fake, stack):
    return aggregate_check(native, fake, PORTFOLIO, KeyError, lambda fake: setattr(fake, "products_info", {}))


@case("_aggregated_active_holdings: products config without exchanges")
def _(native, fake, stack):
    return aggregate_check(native, fake, PORTFOLIO, KeyError, lambda fake: setattr(fake, "products_config", {}))


@case("_create_new_active_holding: a new record")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()
    product_id, size = text("96008"), 10.5
    return Check(lambda: broker._create_new_active_holding(product_id, size), watched=(product_id, size), fresh=True)


@case("_create_new_active_holding: an argument missing")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()
    product_id = text("96008")
    return Check(lambda: broker._create_new_active_holding(product_id), raises=TypeError, watched=(product_id,))


@case("_get_stock_info: the connector's reply")
def _(native, fake, stack):
    broker = signed_in(native, fake)
    ids = [96008, 10**20]

    def call():
        fake.forget()
        return broker._get_stock_info(ids)

    return Check(call, watched=(broker, ids, fake.products_info))


@case("_get_stock_info: before sign-in")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()
    ids = [1]

    def call():
        fake.forget()
        broker._get_stock_info(ids)

    return Check(call, raises=AttributeError, watched=(broker, ids))


@case("_get_stock_info: ids the request cannot take")
def _(native, fake, stack):
    broker = signed_in(native, fake)

    def call():
        fake.forget()
        broker._get_stock_info(None)

    return Check(call, raises=TypeError, watched=(broker,))


@case("_get_stock_info: ProductsInfo not defined")
def _(native, fake, stack):
    stack.enter_context(absent(native.dutchlink, "ProductsInfo"))
    broker = signed_in(native, fake)
    return Check(lambda: broker._get_stock_info([1]), raises=NameError, watched=(broker,))


def map_check(native, fake, ids, info=PRODUCTS, exchanges=EXCHANGES, raises=None, kind=dict, holdings_as=list):
    broker = native.dutchlink.BrokerDeGiro()
    fake.suffixes = dict(SUFFIXES, ODD=Raising("format"))

    def call():
        holdings = holdings_as(records(*ids, kind=kind))
        broker._map_holdings_with_info(holdings, info, exchanges)
        return holdings

    return Check(call, raises=raises, watched=(broker, info, exchanges), fresh=raises is None)


@case("_map_holdings_with_info: plain dicts, exchange found after others")
def _(native, fake, stack):
    return map_check(native, fake, ["96008", "96008"])


@case("_map_holdings_with_info: exchange ids repeated and of mixed types")
def _(native, fake, stack):
    exchanges = [dict(EXCHANGES[0], id=663.0), EXCHANGES[2], dict(EXCHANGES[2], name="Later")]
    return map_check(native, fake, ["96008", "96008"], exchanges=exchanges)


@case("_map_holdings_with_info: exchange missing from the list")
def _(native, fake, stack):
    return map_check(native, fake, ["11789747"])


@case("_map_holdings_with_info: records of a dict subclass, holdings as a tuple")
def _(native, fake, stack):
    return map_check(native, fake, ["96008", "11789747"], kind=RecordWithUpdate, holdings_as=tuple)


@case("_map_holdings_with_info: other mappings and sequences")
def _(native, fake, stack):
    info = Mapping({"96008": Mapping(PRODUCT)})
    exchanges = tuple(Mapping(entry) for entry in EXCHANGES)
    return map_check(native, fake, ["96008"], info=info, exchanges=exchanges)


@case("_map_holdings_with_info: exchange entries lacking details, the MIC code among them")
def _(native, fake, stack):
    exchanges = [{"id": 710, "name": "?"}, {"id": 663, "country": "US", "micCode": "XNAS"}]
    return map_check(native, fake, ["96008", "11789747", "96008"], exchanges=exchanges)


@case("_map_holdings_with_info: missing detail matched against a global KeyError that is no class")
def _(native, fake, stack):
    stack.enter_context(pytest.MonkeyPatch.context()).setattr(native.dutchlink, "KeyError", (KeyError, 5),
                                                              raising=False)
    return map_check(native, fake, ["96008"], exchanges=[{"id": 710, "name": "?"}], raises=TypeError)


class NotAMappingWhenSubscripted(list):
    def __getitem__(self, index):
        return "an exchange"


@case("_map_holdings_with_info: empty holdings")
def _(native, fake, stack):
    return map_check(native, fake, [])


for _label, _ids, _info, _exchanges, _kind, _raises in [
    ("product missing", ["1"], PRODUCTS, EXCHANGES, dict, KeyError),
    ("exchangeId that int() rejects", ["1"], {"1": dict(PRODUCT, exchangeId="x")}, EXCHANGES, dict, ValueError),
    ("exchange entry without id", ["96008"], PRODUCTS, [{"name": "?"}], dict, KeyError),
    ("exchange entry not a mapping", ["96008"], PRODUCTS, NotAMappingWhenSubscripted([{"id": 710}]), dict,
     TypeError),
    ("product without currency", ["1"], {"1": {k: v for k, v in PRODUCT.items() if k != "currency"}}, EXCHANGES,
     dict, KeyError),
    ("exchange id compared raises", ["96008"], PRODUCTS, [{"id": Raising("eq")}], dict, Oops),
    ("the record's update raises", ["96008"], PRODUCTS, EXCHANGES, FailingUpdateRecord, Oops),
    ("suffix of another type whose format raises", ["96008"], PRODUCTS,
     [dict(EXCHANGES[2], micCode="ODD")], dict, Oops),
]:

    def _make(native, fake, stack, ids=_ids, info=_info, exchanges=_exchanges, kind=_kind, raises=_raises):
        return map_check(native, fake, ids, info=info, exchanges=exchanges, raises=raises, kind=kind)

    case(f"_map_holdings_with_info: {_label}")(_make)


@case("_map_holdings_with_info: exchange list iteration raises")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()

    def call():
        broker._map_holdings_with_info(records("96008"), PRODUCTS, failing_after(EXCHANGES, 1))

    return Check(call, raises=Oops, watched=(broker,))


@case("_map_holdings_with_info: holdings iteration raises")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()

    def call():
        broker._map_holdings_with_info(failing_after(records("96008", "96008"), 1), PRODUCTS, EXCHANGES)

    return Check(call, raises=Oops, watched=(broker,))


@case("_map_holdings_with_info: the suffix table cannot be had")
def _(native, fake, stack):
    def refuse():
        raise Oops("table")

    stack.enter_context(pytest.MonkeyPatch.context()).setattr(
        native.dutchlink, "get_exchange_mic_to_suffix_dict", refuse
    )
    return map_check(native, fake, ["96008"], raises=Oops)


def ticker_check(native, symbol, mic, country, table, raises=None, fresh=False):
    broker = native.dutchlink.BrokerDeGiro()

    def call():
        return broker._get_ticker_with_suffix(symbol, mic, country, table)

    return Check(call, raises=raises, watched=(symbol, mic, country, table), fresh=fresh)


@case("_get_ticker_with_suffix: suffix added")
def _(native, fake, stack):
    return ticker_check(native, text("AIR"), text("XPAR"), text("FR"), {"XPAR": text("PA")}, fresh=True)


@case("_get_ticker_with_suffix: US and unknown venues keep the symbol")
def _(native, fake, stack):
    broker = native.dutchlink.BrokerDeGiro()
    symbol, table = text("AAPL"), {"XNAS": text("X"), "XPAR": ""}
    mics = [text("XNAS"), text("XPAR"), text("NOPE")]

    def call():
        for mic in mics:
            assert broker._get_ticker_with_suffix(symbol, mic, "US", table) is symbol

    return Check(call, watched=(symbol, table, *mics))


@case("_get_ticker_with_suffix: a table of another type, symbol of another type")
def _(native, fake, stack):
    return ticker_check(native, 42, text("XPAR"), text("FR"), Mapping({"XPAR": 7}), fresh=True)


for _label, _symbol, _mic, _country, _table, _raises in [
    ("unhashable MIC", "AIR", [], "FR", {}, TypeError),
    ("table without get", "AIR", "XPAR", "FR", object(), AttributeError),
    ("truth of the suffix raises", "AIR", "XPAR", "FR", {"XPAR": Raising("bool")}, Oops),
    ("comparing the country raises", "AIR", "XPAR", Raising("eq"), {"XPAR": "PA"}, Oops),
    ("formatting the symbol raises", Raising("format"), "XPAR", "FR", {"XPAR": "PA"}, Oops),
    ("formatting the suffix raises", "AIR", "XPAR", "FR", {"XPAR": Raising("format")}, Oops),
]:

    def _make(native, fake, stack, symbol=_symbol, mic=_mic, country=_country, table=_table, raises=_raises):
        return ticker_check(native, symbol, mic, country, table, raises=raises)

    case(f"_get_ticker_with_suffix: {_label}")(_make)


class RefusedInt:
    """int() of it raises a subclass of ValueError, which counts as "cannot cast"."""

    class Refusal(ValueError):
        pass

    def __int__(self):
        raise self.Refusal(text("no"))


for _label, _value, _raises in [
    ("text of digits", " -42 ", None),
    ("text without digits", "4.2", None),
    ("NaN", math.nan, None),
    ("__int__ raising a ValueError subclass", RefusedInt(), None),
    ("None", None, TypeError),
    ("infinity", math.inf, OverflowError),
    ("__int__ raising another error", Raising("int"), Oops),
]:

    def _make(native, fake, stack, value=_value, raises=_raises):
        broker = native.dutchlink.BrokerDeGiro()
        if isinstance(value, str):
            value = text(value)
        return Check(lambda: broker._can_cast_to_int(value), raises=raises, watched=(broker, value))

    case(f"_can_cast_to_int: {_label}")(_make)


# --- velmora.compiled --------------------------------------------------------------------------


class ClearsTheList:
    """Empties the list it is in while its reciprocal is taken."""

    def __init__(self, owner):
        self.owner = owner

    def __rtruediv__(self, other):
        self.owner.clear()
        return 1.0


for _label, _make_nums, _raises in [
    ("floats", lambda: [1.0, 2.0, 4.0], None),
    ("small and large ints", lambda: [1, 2, 10**30, -(2**53) - 1], None),
    ("fractions", lambda: [fractions.Fraction(1, 2), fractions.Fraction(1, 3)], None),
    ("NaN and infinity", lambda: [math.nan, math.inf, 1.0], None),
    ("an element of another type", lambda: [Raising()], None),
    ("empty list", list, ZeroDivisionError),
    ("zero element", lambda: [1.0, 0, 2.0], ZeroDivisionError),
    ("reciprocals add up to zero", lambda: [1.0, -1.0], ZeroDivisionError),
    ("not a list", lambda: (1.0, 2.0), TypeError),
    ("a str element", lambda: [1.0, "2"], TypeError),
    ("an element's division raises", lambda: [1.0, Raising("rtruediv"), 2.0], Oops),
]:

    def _make(native, fake, stack, make_nums=_make_nums, raises=_raises):
        harmonic_mean = native.compiled.harmonic_mean
        nums = make_nums()
        return Check(lambda: harmonic_mean(nums), raises=raises, watched=(nums, *nums))

    case(f"harmonic_mean: {_label}")(_make)


@case("harmonic_mean: an element empties the list")
def _(native, fake, stack):
    harmonic_mean = native.compiled.harmonic_mean

    def call():
        nums = [2.0, 4.0]
        nums.insert(1, ClearsTheList(nums))
        return harmonic_mean(nums)

    return Check(call)


@case("harmonic_mean: keyword and wrong argument lists")
def _(native, fake, stack):
    harmonic_mean = native.compiled.harmonic_mean
    nums = [2.0, 4.0]

    def call():
        assert harmonic_mean(nums=nums) == harmonic_mean(nums)
        for args, kwargs in [((), {}), ((nums, nums), {}), ((), {"values": nums}), ((nums,), {"nums": nums})]:
            with contextlib.suppress(TypeError):
                harmonic_mean(*args, **kwargs)
        raise TypeError

    return Check(call, raises=TypeError, watched=(nums,))


# --- velmora.t212link ---------------------------------------------------------------------------


def t212link():
    from t212_broker_fakes import IMPLEMENTATIONS

    return IMPLEMENTATIONS["native"].t212link


def t212_positions(*tickers, quantity=1.5):
    return [{"instrument": {"ticker": text(ticker) if type(ticker) is str else ticker, "name": text("Company"), "isin": text("XX0000000001"),
                            "currency": "EUR"}, "quantity": quantity} for ticker in tickers]


T212_INSTRUMENTS = [{"ticker": "NESNz_EQ", "workingScheduleId": 7}, {"ticker": "FOOx_EQ", "workingScheduleId": 9}]
T212_EXCHANGES = [{"name": "SIX Swiss Exchange", "workingSchedules": [{"id": 7}]},
                  {"name": "Elsewhere", "workingSchedules": [{"id": 9}]}]


def t212_signed_in(stack, **answers):
    from t212_broker_fakes import recording_api

    module = t212link()
    api_class = recording_api(**answers)
    api_class.made = type("Forgetful", (list,), {"append": lambda self, item: None})()
    api_class.calls = type("Forgetful", (list,), {"append": lambda self, item: None})()
    stack.enter_context(pytest.MonkeyPatch.context()).setattr(module, "Trading212API", api_class)
    broker = module.BrokerTrading212()
    return broker, api_class


@case("t212 __init__: a new broker")
def _(native, fake, stack):
    return Check(lambda: t212link().BrokerTrading212(), fresh=True)


@case("t212 authenticate_with_token: signed in")
def _(native, fake, stack):
    broker, _ = t212_signed_in(stack)
    key, secret = text("key"), text("secret")
    return Check(lambda: broker.authenticate_with_token(api_key=key, api_secret=secret, environment="demo"),
                 watched=(broker, key, secret))


for _label, _keywords, _raises in [
    ("no secret", {"api_key": "key"}, ValueError),
    ("unknown environment", {"api_key": "key", "api_secret": "s", "environment": "paper"}, ValueError),
    ("environment whose repr raises", {"api_key": "key", "api_secret": "s", "environment": Raising("eq")}, Oops),
    ("truth of the key raises", {"api_key": Raising("bool"), "api_secret": "s"}, Oops),
]:

    def _make(native, fake, stack, keywords=_keywords, raises=_raises):
        broker, _ = t212_signed_in(stack)
        return Check(lambda: broker.authenticate_with_token(**keywords), raises=raises,
                     watched=(broker, *keywords.values()))

    case(f"t212 authenticate_with_token: {_label}")(_make)


@case("t212 authenticate_with_token: the key check fails, the API closed")
def _(native, fake, stack):
    def refuse(self):
        raise PermissionError(text("wrong key"))  # a new one each time: a raised one keeps its traceback

    broker, _ = t212_signed_in(stack, account_summary=refuse)
    return Check(lambda: broker.authenticate_with_token(api_key="k", api_secret="s"), raises=PermissionError,
                 watched=(broker,))


@case("t212 authenticate_with_username_password and authenticate_with_email_password: refused")
def _(native, fake, stack):
    broker = t212link().BrokerTrading212()

    def call():
        for method in (broker.authenticate_with_username_password, broker.authenticate_with_email_password):
            with contextlib.suppress(NotImplementedError):
                method(username="jane")
        raise NotImplementedError

    return Check(call, raises=NotImplementedError, watched=(broker,))


@case("t212 logout_with_username_password: signed in, then out")
def _(native, fake, stack):
    broker, _ = t212_signed_in(stack)

    def call():
        broker.authenticate_with_token(api_key="k", api_secret="s")
        broker.logout_with_username_password()
        broker.logout_with_username_password()

    return Check(call, watched=(broker,))


@case("t212 get_current_stock_holdings: venues from the tickers and from the metadata")
def _(native, fake, stack):
    broker, _ = t212_signed_in(stack, positions_reply=t212_positions("AAPL_US_EQ", "NESNz_EQ"),
                               instruments_reply=T212_INSTRUMENTS, exchanges_reply=T212_EXCHANGES)
    broker.authenticate_with_token(api_key="k", api_secret="s")
    return Check(broker.get_current_stock_holdings, watched=(broker,), fresh=True)


@case("t212 get_current_stock_holdings: not signed in")
def _(native, fake, stack):
    broker = t212link().BrokerTrading212()
    return Check(broker.get_current_stock_holdings, raises=AttributeError, watched=(broker,))


class T212Ticker(str):
    """A ticker of a str subclass: the transcription runs."""


for _label, _make_positions, _metadata, _raises in [
    ("fast routine", lambda: t212_positions("ADYENa_EQ", "VUSA_LSE_EQ", "AAPL_US_EQ", "X"), False, None),
    ("fast routine with metadata", lambda: t212_positions("NESNz_EQ", "FOOx_EQ", "BARy_EQ"), True, None),
    ("transcription", lambda: t212_positions(T212Ticker("ADYENa_EQ"), T212Ticker("NESNz_EQ")), True, None),
    ("fast routine, quantity no number", lambda: t212_positions("SAPd_EQ", quantity="x"), False, ValueError),
    ("transcription, quantity no number", lambda: t212_positions(T212Ticker("SAPd_EQ"), quantity="x"), False,
     ValueError),
    ("instrument missing", lambda: [{"quantity": 1}], False, KeyError),
    ("ticker None", lambda: t212_positions(None), False, AttributeError),
    ("listing of three", lambda: t212_positions(T212Ticker("SAPq_EQ")), "three", ValueError),
    ("positions not iterable", lambda: 5, False, TypeError),
    ("quantity's float raises", lambda: t212_positions("SAPd_EQ", quantity=Raising()), False, TypeError),
]:

    def _make(native, fake, stack, make_positions=_make_positions, metadata=_metadata, raises=_raises):
        broker = t212link().BrokerTrading212()
        held = make_positions()
        if metadata == "three":
            stack.enter_context(pytest.MonkeyPatch.context()).setitem(t212link().VENUES, "q", (1, 2, 3))
        instruments, exchanges = (T212_INSTRUMENTS, T212_EXCHANGES) if metadata else (None, None)
        return Check(lambda: broker._map_positions(held, instruments, exchanges), raises=raises,
                     watched=(broker, held), fresh=raises is None)

    case(f"t212 _map_positions: {_label}")(_make)


# ------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("name", list(CASES))
def test_repeated_calls_leave_nothing_behind(name, native, monkeypatch):
    fake = QuietDegiro()
    fake.install(monkeypatch, native.dutchlink)
    with contextlib.ExitStack() as stack:
        check = CASES[name](native, fake, stack)
        assert_no_leak(check)


def test_every_operation_has_a_case(native):
    covered = " ".join(CASES)
    operations = ["create_broker", "harmonic_mean", "contract"]
    operations += [name for name, value in vars(native.dutchlink.BrokerDeGiro).items() if callable(value)]
    assert [name for name in operations if name not in covered] == []
    t212_operations = [name for name, value in vars(t212link().BrokerTrading212).items() if callable(value)]
    t212_covered = " ".join(name for name in CASES if name.startswith("t212"))
    assert [name for name in t212_operations if name.strip("_") not in t212_covered] == []


@pytest.mark.parametrize("kind", ["reference", "object", "block"])
def test_the_check_sees_a_leak_of_one_per_call(kind):
    if kind == "block" and sys.getallocatedblocks() == 0:
        pytest.skip("the interpreter counts no blocks when it allocates with the C library (PYTHONMALLOC=malloc)")
    kept, watched = [], object()
    leaks = {
        "reference": lambda: kept.append(watched),
        "object": lambda: kept.append([]),
        "block": lambda: kept.append(text("a leaked string")),
    }
    with pytest.raises(AssertionError):
        assert_no_leak(Check(leaks[kind], watched=(watched,)))


# --- a whole interpreter life -----------------------------------------------------------------

LIFE = """
import json, pathlib, sys
sys.path.insert(0, {sandbox!r})
from velmora.brokers import Brokers
from velmora.compiled import harmonic_mean
from velmora.selector import BrokerFactory

from degiro_connector.trading.api import SAMPLE_ACCOUNT_FILE
sample = json.loads(SAMPLE_ACCOUNT_FILE.read_text())
broker = BrokerFactory.create_broker(Brokers.DEGIRO)
broker.authenticate_with_username_password(username=sample["username"], password=sample["password"])
holdings = json.loads(broker.get_current_stock_holdings())
broker.logout_with_username_password()
failures = []
for attempt in (
    lambda: BrokerFactory.create_broker("NYSE"),
    lambda: BrokerFactory.create_broker(),
    lambda: broker.authenticate_with_username_password(username=sample["username"], password="wrong"),
    lambda: broker.authenticate_with_username_password(password="x"),
    lambda: broker.authenticate_with_token(token="t"),
    lambda: broker._map_holdings_with_info([{{"internal_id": "1"}}], {{}}, []),
    lambda: harmonic_mean([1.0, 0.0]),
    lambda: harmonic_mean((1.0,)),
):
    try:
        attempt()
    except Exception as error:
        failures.append(error)
print(len(holdings), [type(error).__name__ for error in failures], harmonic_mean([1.0, 2.0, 4.0]))
# Left for the shutdown: a cycle through the broker, a bound native method and
# the class, and exceptions whose tracebacks hold frames.
broker.itself, broker.method = broker, broker.get_current_stock_holdings
"""


def test_a_whole_interpreter_life_under_the_debug_memory_hooks():
    """-X dev installs the allocators' debug hooks (overruns, frees of foreign memory, calls without the GIL)."""
    result = subprocess.run(
        [sys.executable, "-X", "dev", "-W", "error", "-c", textwrap.dedent(LIFE.format(sandbox=str(ROOT / "sandbox")))],
        capture_output=True, text=True, cwd=ROOT / "tests", timeout=300,
        env={**os.environ, "PYTHONMALLOC": os.environ.get("PYTHONMALLOC", "debug")},
    )
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.split("[")[0].strip() != "0"
    assert result.stdout.rstrip().endswith(
        "['ValueError', 'TypeError', 'ConnectionError', 'ValueError', 'NotImplementedError', 'KeyError', "
        "'ZeroDivisionError', 'TypeError'] 1.7142857142857142"
    )
