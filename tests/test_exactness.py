"""The native modules behave as Python does while user code runs in the middle
of a call: finalizers, keys of a caller's type that collide with the names
looked up, hooks that rebind globals, handlers of the caller's own.

Each class of fault is a table of cases. Every case runs against the native
modules and the twin, each on inputs of its own, and the two must agree on
the outcome and on the calls the user code saw, in order.
"""

import builtins
import gc
import os
import subprocess
import sys
import textwrap
import weakref

import pytest
from conftest import ROOT, load_modules

NATIVE = load_modules("velmora")
TWIN = load_modules("twin")


class Oops(Exception):
    pass


def picture(obj):
    """Records and errors compared by what they hold."""
    if isinstance(obj, BaseException):
        chain, error = [], obj
        while error is not None and len(chain) < 4:
            chain.append((type(error).__name__, str(error), error.__cause__ is not None))
            error = error.__context__
        return ("raised", chain)
    if isinstance(obj, list):
        return [picture(item) for item in obj]
    if isinstance(obj, dict):
        return [(key, value if isinstance(value, (str, int, float, type(None))) else type(value).__name__)
                for key, value in obj.items()]
    return obj


def both(run):
    """run(modules, log) for native and twin; the outcomes and logs must agree."""
    pictures = []
    for modules in (NATIVE, TWIN):
        log = []
        try:
            outcome = picture(run(modules, log))
        except Exception as error:  # the same failure is the same outcome
            outcome = picture(error)
        gc.collect()
        pictures.append((outcome, log))
    native, twin = pictures
    assert native == twin
    return twin


def exchanges():
    return [
        {"id": 1, "name": "One", "city": "A", "country": "NL", "micCode": "XAMS"},
        {"id": 2, "name": "Two", "city": "B", "country": "FR", "micCode": "XPAR"},
    ]


def product(exchange_id):
    return {"isin": "I", "symbol": "S", "name": "N", "exchangeId": exchange_id, "currency": "EUR"}


def record(product_id, **values):
    return {"internal_id": product_id, "isin": None, "ticker": None, "ticker_suffix": None, "company": None,
            "exchange_id": None, "exchange_name": None, "exchange_city": None, "exchange_country": None,
            "currency": None, "quantity": 1.0, **values}


@pytest.fixture(autouse=True)
def suffixes(monkeypatch):
    for modules in (NATIVE, TWIN):
        monkeypatch.setattr(modules.dutchlink, "get_exchange_mic_to_suffix_dict",
                            lambda: {"XAMS": "AS", "XPAR": "PA"})


# --- a finalizer runs when a record is written --------------------------------------------


class SwapsIdsWhenFreed:
    """A value whose finalizer swaps the ids of the two exchanges."""

    def __init__(self, exchange_list, log):
        self.exchange_list, self.log = exchange_list, log

    def __del__(self):
        self.log.append("freed")
        first, second = self.exchange_list
        first["id"], second["id"] = second["id"], first["id"]


def finalizer_in_record(exchange_list, log, keep):
    return {"isin": SwapsIdsWhenFreed(exchange_list, log)}


def weakref_callback_in_record(exchange_list, log, keep):
    class Plain:
        pass

    value = Plain()

    def swap(_):
        log.append("called back")
        first, second = exchange_list
        first["id"], second["id"] = second["id"], first["id"]

    keep.append(weakref.ref(value, swap))
    return {"company": value}


@pytest.mark.parametrize("values", [finalizer_in_record, weakref_callback_in_record],
                         ids=["finalizer", "weakref-callback"])
def test_code_run_by_freeing_a_replaced_value_is_seen_by_the_next_search(values):
    def run(modules, log):
        keep = []
        exchange_list = exchanges()
        holdings = [record("1", **values(exchange_list, log, keep)), record("2")]
        info = {"1": product("1"), "2": product("1")}
        broker = modules.dutchlink.BrokerDeGiro()
        result = broker._map_holdings_with_info(holdings, info, exchange_list)
        return [entry["exchange_name"] for entry in result]

    outcome, log = both(run)
    assert outcome == ["One", "Two"]  # the second record sees the swapped ids
    assert log in (["freed"], ["called back"])


# --- keys of a caller's type that collide with a name looked up -----------------------------


class Colliding:
    """A key that hashes like `text`: looking `text` up compares this key."""

    def __init__(self, text, log, action=None):
        self.text, self.log, self.action, self.armed = text, log, action, False

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        if self.armed:
            self.log.append(f"compared with {other!r}")
            if self.action is not None:
                self.action()
                self.action = None
        return False


def swap_ids(exchange_list):
    def swap():
        first, second = exchange_list
        first["id"], second["id"] = second["id"], first["id"]

    return swap


def in_instance_dict(modules, broker, key):
    vars(broker)[key] = "collides"
    return lambda: vars(broker).pop(key)


def in_globals(modules, broker, key):
    vars(modules.dutchlink)[key] = "collides"
    return lambda: vars(modules.dutchlink).pop(key)


def in_builtins(modules, broker, key):
    # Stored ahead of the builtin it collides with, so that looking that
    # builtin up meets this key first.
    namespace = vars(builtins)
    found = namespace.pop(key.text)
    namespace[key] = "collides"
    namespace[key.text] = found
    return lambda: namespace.pop(key)


@pytest.mark.parametrize(
    ("place", "name"),
    [(in_instance_dict, "_get_ticker_with_suffix"), (in_globals, "int"), (in_builtins, "int")],
    ids=["instance-dict", "module-globals", "builtins"],
)
def test_colliding_key_is_compared_at_every_lookup_and_its_changes_are_seen(place, name):
    def run(modules, log):
        exchange_list = exchanges()
        holdings = [record("1"), record("2")]
        info = {"1": product("2"), "2": product("2")}
        broker = modules.dutchlink.BrokerDeGiro()
        key = Colliding(name, log, swap_ids(exchange_list))
        remove = place(modules, broker, key)
        key.armed = True
        try:
            result = broker._map_holdings_with_info(holdings, info, exchange_list)
        finally:
            key.armed = False
            remove()
        return [entry["exchange_name"] for entry in result]

    outcome, log = both(run)
    assert log  # the key was compared, as Python compares it


# --- int(x[...]) looks int up before evaluating x[...] ---------------------------------------


class RebindsIntOnRead(dict):
    """A mapping whose `at`-th read of `key` rebinds the broker module's int."""

    def __init__(self, *args, key, at, modules, log, **kwargs):
        super().__init__(*args, **kwargs)
        self.key, self.at, self.modules, self.log = key, at, modules, log

    def __getitem__(self, key):
        if key == self.key:
            self.at -= 1
        if key == self.key and self.at == 0:
            log = self.log

            def counting_int(value):
                log.append(f"int({value!r})")
                return 2

            self.modules.dutchlink.int = counting_int
        return super().__getitem__(key)


def conversion_of_the_position_id(modules, log, broker):
    broker._get_stock_info = lambda ids: log.append(list(ids)) or {"data": {}}
    broker._map_holdings_with_info = lambda *args: args[0]
    broker.trading_api = type("API", (), {"get_products_config": lambda self, raw: {"exchanges": []}})()
    entries = [RebindsIntOnRead({"value": 1.0, "id": "7", "size": 1.0}, key="id", at=3, modules=modules,
                                log=log),
               {"value": 1.0, "id": "8", "size": 1.0}]
    return broker._aggregated_active_holdings(entries)


def conversion_in_the_exchange_search(modules, log, broker):
    info = {"1": RebindsIntOnRead(product("1"), key="exchangeId", at=1, modules=modules, log=log), "2": product("1")}
    return broker._map_holdings_with_info([record("1"), record("2")], info, exchanges())


def conversion_of_the_record_id(modules, log, broker):
    holding = RebindsIntOnRead(record("1"), key="internal_id", at=2, modules=modules, log=log)
    return broker._map_holdings_with_info([holding, record("2")], {"1": product("9"), "2": product("9")}, [])


@pytest.mark.parametrize("case", [conversion_of_the_position_id, conversion_in_the_exchange_search,
                                  conversion_of_the_record_id])
def test_int_is_looked_up_before_its_argument_is_read(case, monkeypatch):
    def run(modules, log):
        monkeypatch.setattr(modules.dutchlink, "int", int, raising=False)
        return case(modules, log, modules.dutchlink.BrokerDeGiro())

    both(run)


# --- raised inside a caller's except block ----------------------------------------------------


def sign_in_without_password(modules):
    modules.dutchlink.BrokerDeGiro().authenticate_with_username_password(username="u")


def sign_in_by_email(modules):
    modules.dutchlink.BrokerDeGiro().authenticate_with_email_password()


def sign_in_by_token(modules):
    modules.dutchlink.BrokerDeGiro().authenticate_with_token()


def unknown_broker(modules):
    modules.selector.BrokerFactory.create_broker("IBKR")


@pytest.mark.parametrize("call", [sign_in_without_password, sign_in_by_email, sign_in_by_token, unknown_broker])
def test_error_raised_in_a_callers_handler_has_the_handled_error_as_context(call):
    def run(modules, log):
        handled = Oops("the caller's")
        try:
            raise handled
        except Oops:
            try:
                call(modules)
            except Exception as error:
                log.append(error.__context__ is handled)
                raise
        return None

    outcome, log = both(run)
    assert log == [True]


# --- the sign-in's `except ConnectionError` -------------------------------------------------------


class FakeAPI:
    error = None

    def __init__(self, credentials):
        pass

    def connect(self):
        raise type(self).error


def connect_failing_with(modules, error):
    FakeAPI.error = error
    modules.dutchlink.DegiroAPI = FakeAPI
    modules.dutchlink.Credentials = lambda **kwargs: kwargs
    return modules.dutchlink.BrokerDeGiro()._create_and_connect_api("u", "p")


def handled_seen_by_str(modules, log):
    class Refused(ConnectionError):
        def __str__(self):
            log.append(sys.exception() is self)
            return "refused"

    return connect_failing_with(modules, Refused())


def handled_seen_by_new_error(modules, log):
    class Recording(ConnectionError):
        def __init__(self, *args):
            log.append(("handled while made", repr(sys.exception())))
            super().__init__(*args)

    caught = Recording("refused")
    modules.dutchlink.ConnectionError = Recording
    return connect_failing_with(modules, caught)


def class_looked_up_before_formatting(modules, log):
    class Rebinds(ConnectionError):
        def __str__(self):
            modules.dutchlink.ConnectionError = TimeoutError
            return "refused"

    return connect_failing_with(modules, Rebinds())


def context_cycle(modules, log):
    class Refused(ConnectionError):
        pass

    earlier = ConnectionError("earlier")
    caught = Refused("refused")
    caught.__context__ = earlier
    # "Making" the new error gives one that is already in the caught one's context chain.
    Refused.__new__ = staticmethod(lambda cls, *args: earlier)
    modules.dutchlink.ConnectionError = Refused
    try:
        return connect_failing_with(modules, caught)
    finally:
        log.append((earlier.__context__ is caught, caught.__context__ is None))


def bound_to(value):
    def case(modules, log):
        modules.dutchlink.ConnectionError = value
        return connect_failing_with(modules, ConnectionRefusedError("refused"))

    case.__name__ = f"bound_to_{value!r}"
    return case


@pytest.mark.parametrize(
    "case",
    [handled_seen_by_str, handled_seen_by_new_error, class_looked_up_before_formatting, context_cycle,
     bound_to((ConnectionError, 5)), bound_to(5), bound_to((OSError, ValueError)), bound_to((ValueError,)),
     bound_to(ConnectionRefusedError)],
    ids=lambda case: case.__name__,
)
def test_connection_error_handler_runs_as_python_runs_it(case, monkeypatch):
    def run(modules, log):
        for name in ("DegiroAPI", "Credentials"):
            monkeypatch.setattr(modules.dutchlink, name, getattr(modules.dutchlink, name))
        monkeypatch.setattr(modules.dutchlink, "ConnectionError", ConnectionError, raising=False)
        return case(modules, log)

    both(run)


# --- the held enumerate, replaced before the import --------------------------------------------

REPLACED_ENUMERATE = """
import builtins, sys
sys.path[:0] = {paths!r}
import json, degiro_connector.trading.api, degiro_connector.core.helpers.pb_handler, velmora.utils
import {package}.contract
real_enumerate = builtins.enumerate
{replacement}
builtins.enumerate = replacement  # from before the broker module's import on
import {package}.dutchlink as broker_module
broker_module.get_exchange_mic_to_suffix_dict = lambda: {{"XPAR": "PA"}}
exchanges = [{{"id": 1, "name": "One", "city": "A", "country": "NL", "micCode": "XAMS"}},
             {{"id": 2, "name": "Two", "city": "B", "country": "FR", "micCode": "XPAR"}}]
product = {{"isin": "I", "symbol": "S", "name": "N", "exchangeId": "2", "currency": "EUR"}}
for exchange_list in (exchanges, tuple(exchanges)):
    try:
        [holding] = broker_module.BrokerDeGiro()._map_holdings_with_info([{{"internal_id": "7"}}], {{"7": product}},
                                                                         exchange_list)
        print(holding["exchange_name"], holding["ticker_suffix"])
    except Exception as error:
        print(type(error).__name__, error)
"""

ENUMERATE_REPLACEMENTS = {
    "lists": "def replacement(items):\n    return ([i, item] for i, item in real_enumerate(items))",
    "a list, not an iterator": "def replacement(items):\n    return [[i, item] for i, item in real_enumerate(items)]",
    "three items": "def replacement(items):\n    return ((i, item, None) for i, item in real_enumerate(items))",
    "one item": "def replacement(items):\n    return ((item,) for item in items)",
    "not iterable": "def replacement(items):\n    return iter([5])",
    "iterators": "def replacement(items):\n    return (iter((i, item)) for i, item in real_enumerate(items))",
}


@pytest.mark.parametrize("replacement", list(ENUMERATE_REPLACEMENTS))
def test_pairs_of_a_replaced_enumerate_are_unpacked_as_python_unpacks_them(replacement):
    outputs = []
    for package in ("velmora", "twin"):
        script = REPLACED_ENUMERATE.format(paths=[str(ROOT / "tests"), str(ROOT / "sandbox")], package=package,
                                           replacement=ENUMERATE_REPLACEMENTS[replacement])
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                                cwd=ROOT / "tests", timeout=120, env=dict(os.environ))
        outputs.append((result.returncode, result.stdout, result.stderr[-300:]))
    native, twin = outputs
    assert twin[0] == 0, twin
    assert native == twin


# --- the function type --------------------------------------------------------------------------


def test_methods_expose_no_address_of_their_code(impl):
    for method in vars(impl.dutchlink.BrokerDeGiro).values():
        if callable(method):
            assert not hasattr(method, "__vectorcalloffset__")
    assert not hasattr(impl.selector.BrokerFactory.create_broker, "__vectorcalloffset__")
