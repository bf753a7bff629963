"""The native modules behave as Python does while user code runs in the middle
of a call: finalizers, keys of a caller's type that collide with the names
looked up, hooks that rebind globals, handlers of the caller's own.

Each class of fault is a table of cases. Every case runs against the native
modules and the twin, each on inputs of its own, and the two must agree on
the outcome and on the calls the user code saw, in order.
"""

import builtins
import copy
import gc
import multiprocessing
import os
import pickle
import signal
import subprocess
import sys
import textwrap
import time
import types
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

    # How many times the key is compared is the interpreter's business (a dict lookup starts over when a
    # comparison may have changed the dict, and the specialising interpreter skips lookups it has cached),
    # so the twin's count is not fixed: the outcome must agree, and each must have compared the key.
    outcomes, logs = [], []
    for modules in (NATIVE, TWIN):
        log = []
        try:
            outcomes.append(picture(run(modules, log)))
        except Exception as error:  # the same failure is the same outcome
            outcomes.append(picture(error))
        gc.collect()
        logs.append(set(log))
    assert outcomes[0] == outcomes[1]
    assert logs[0] == logs[1] == {f"compared with {name!r}"}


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


# --- the eligibility check of the exchange search runs no code of a caller's ------------------


class LoggedProperty:
    """A descriptor in a subclass's namespace that logs each read of the ticker method."""

    def __init__(self, log):
        self.log = log

    def __get__(self, instance, owner=None):
        self.log.append("read")
        return lambda *args: "T"


def ticker_as_property(modules, log):
    class Broker(modules.dutchlink.BrokerDeGiro):
        @property
        def _get_ticker_with_suffix(self):
            log.append("read")
            return lambda *args: "T"

    return Broker()


def ticker_as_descriptor(modules, log):
    class Broker(modules.dutchlink.BrokerDeGiro):
        _get_ticker_with_suffix = LoggedProperty(log)

    return Broker()


def ticker_raising_keyboard_interrupt(modules, log):
    class Broker(modules.dutchlink.BrokerDeGiro):
        @property
        def _get_ticker_with_suffix(self):
            log.append("read")
            raise KeyboardInterrupt

    return Broker()


@pytest.mark.parametrize("make_broker", [ticker_as_property, ticker_as_descriptor, ticker_raising_keyboard_interrupt])
@pytest.mark.parametrize("count", [0, 1, 3])
def test_ticker_method_is_read_once_per_listed_record_and_never_by_the_check(make_broker, count):
    def run(modules, log):
        broker = make_broker(modules, log)
        holdings = [record(str(i)) for i in range(count)]
        info = {str(i): product("1") for i in range(count)}
        try:
            result = broker._map_holdings_with_info(holdings, info, exchanges())
        except KeyboardInterrupt:
            return "KeyboardInterrupt"
        return [entry["ticker_suffix"] for entry in result]

    outcome, log = both(run)
    assert log == ["read"] * (min(count, 1) if make_broker is ticker_raising_keyboard_interrupt else count)


def test_ticker_method_in_the_instance_dict_is_called(impl):
    broker = impl.dutchlink.BrokerDeGiro()
    broker._get_ticker_with_suffix = lambda *args: "own"
    [holding] = broker._map_holdings_with_info([record("1")], {"1": product("1")}, exchanges())
    assert holding["ticker_suffix"] == "own"


# --- the sign-in: evaluation order, keyword dicts, rebound names -------------------------------


class Recorder:
    """An API object of the client library that logs what is read from it."""

    def __init__(self, log, approved=True):
        self.log, self.approved = log, approved
        self.credentials_object = types.SimpleNamespace()

    def connect(self):
        self.log.append("connect")

    def get_client_details(self):
        return {"data": {"intAccount": 42}}

    def logout(self):
        self.log.append("logout")

    @property
    def credentials(self):
        self.log.append("api.credentials")
        return self.credentials_object

    @property
    def approved_in_app(self):
        self.log.append("api.approved_in_app")
        return self.approved


def signing_broker(modules, log, **api_options):
    apis = []

    def make_api(credentials):
        apis.append(Recorder(log, **api_options))
        return apis[-1]

    modules.dutchlink.DegiroAPI = make_api
    modules.dutchlink.Credentials = lambda **kwargs: kwargs

    class Broker(modules.dutchlink.BrokerDeGiro):
        @property
        def int_account(self):
            log.append("self.int_account")
            return self.__dict__.get("number")

        @int_account.setter
        def int_account(self, value):
            self.__dict__["number"] = value

    return Broker(), apis


@pytest.fixture
def sign_in_names(monkeypatch):
    """The sign-in's global names, restored afterwards: the whole namespace, in its order too.

    A test that deletes a name and a restore that sets it again would move it to the namespace's end,
    which a later test of the module's names would see.
    """
    namespaces = [vars(modules.dutchlink) for modules in (NATIVE, TWIN)]
    saved = [dict(namespace) for namespace in namespaces]
    for modules, namespace in zip((NATIVE, TWIN), namespaces):
        for name in ("DegiroAPI", "Credentials"):
            monkeypatch.setattr(modules.dutchlink, name, getattr(modules.dutchlink, name))
        for name in ("ConnectionError", "getattr", "next"):
            namespace.pop(name, None)
    yield monkeypatch
    for namespace, names in zip(namespaces, saved):
        now = dict(namespace)
        for name in ("ConnectionError", "getattr", "next"):
            now.pop(name, None)
        namespace.clear()
        # The names as they were, in their order (what another fixture patched, its undo restores later),
        # then what else the test added, for the undo of whoever added it.
        namespace.update({name: now.pop(name, value) for name, value in names.items()})
        namespace.update(now)


def test_kept_session_gets_the_account_number_read_before_its_target(sign_in_names):
    def run(modules, log):
        broker, apis = signing_broker(modules, log)
        broker.authenticate_with_username_password(username="u", password="p")
        return apis[0].credentials_object.int_account

    outcome, log = both(run)
    assert outcome == 42
    assert log[-2:] == ["self.int_account", "api.credentials"]


def test_rebound_getattr_is_looked_up_and_called_at_the_sign_in(sign_in_names):
    def run(modules, log):
        broker, apis = signing_broker(modules, log, approved=False)

        def logging_getattr(obj, name, *default):
            log.append(("getattr", name, default))
            return True

        modules.dutchlink.getattr = logging_getattr
        broker.authenticate_with_username_password(username="u", password="p")
        return len(apis)

    outcome, log = both(run)
    assert outcome == 1  # the rebound getattr said the app approved it: the session is kept
    assert ("getattr", "approved_in_app", (False,)) in log


class Key(str):
    """A keyword name of a str subclass that logs each comparison with it."""

    log: list = []

    def __hash__(self):
        self.log.append(("hash", str(self)))
        return str.__hash__(self)

    def __eq__(self, other):
        self.log.append(("eq", str(self)))
        return str.__eq__(self, other)


def test_keyword_dicts_are_read_as_python_reads_them(sign_in_names):
    def run(modules, log):
        Key.log = log
        broker, apis = signing_broker(modules, [])
        broker.authenticate_with_username_password(**{"username": "u", "password": "p", "int_account": 7,
                                                      Key("totp_secret_key"): "K"})
        log.append("merge")
        broker._create_and_connect_api("u", "p", **{Key("request_timeout"): 5, Key("one_time_password"): 1})
        try:
            broker._create_and_connect_api("u", "p", **{Key("request_timeout"): 5, Key("username"): "v"})
        except TypeError:
            log.append("given twice")

    outcome, log = both(run)
    assert ("eq", "totp_secret_key") in log and "given twice" in log


def test_raise_instantiates_the_class_a_rebound_name_returns(sign_in_names):
    class Refused(ConnectionError):
        pass

    def run(modules, log):
        class API:
            def __init__(self, credentials):
                pass

            def connect(self):
                pass

            def get_client_details(self):
                return None

        modules.dutchlink.DegiroAPI = API
        modules.dutchlink.Credentials = lambda **kwargs: kwargs
        modules.dutchlink.ConnectionError = lambda message: log.append(message[:24]) or Refused
        modules.dutchlink.BrokerDeGiro().authenticate_with_username_password(username="u", password="p")

    outcome, log = both(run)
    assert outcome == ("raised", [("Refused", "", False)])


@pytest.mark.parametrize("name", ["DegiroAPI", "Credentials"])
def test_name_error_of_a_global_lookup_carries_the_name(name, sign_in_names):
    def run(modules, log):
        delattr(modules.dutchlink, name)
        try:
            modules.dutchlink.BrokerDeGiro()._create_and_connect_api("u", "p")
        except NameError as error:
            log.append(error.name)
            raise

    outcome, log = both(run)
    assert log == [name]


# --- next, a builtin not held: looked up at each search -----------------------------------------


def test_rebound_next_is_looked_up_at_each_search_and_handed_the_search(sign_in_names):
    def run(modules, log):
        def logging_next(search, default):
            found = list(search)  # every matching position, as the generator expression yields them
            log.append(found)
            return found[-1] if found else default

        modules.dutchlink.next = logging_next
        exchange_list = exchanges() + [{"id": 2, "name": "Two again", "city": "C", "country": "FR",
                                        "micCode": "XPAR"}]
        holdings = [record("1"), record("2")]
        result = modules.dutchlink.BrokerDeGiro()._map_holdings_with_info(
            holdings, {"1": product("2"), "2": product("9")}, exchange_list)
        return [entry["exchange_name"] for entry in result]

    outcome, log = both(run)
    assert outcome == ["Two again", None]
    assert log == [[1, 2], []]


def test_search_handed_to_next_turns_a_stop_iteration_into_a_runtime_error(sign_in_names):
    class Stops(int):
        def __eq__(self, other):
            raise StopIteration

        __hash__ = int.__hash__

    def run(modules, log):
        exchange_list = [{"id": Stops(1), "name": "One", "city": "A", "country": "NL", "micCode": "XAMS"}]
        modules.dutchlink.BrokerDeGiro()._map_holdings_with_info([record("1")], {"1": product("1")}, exchange_list)

    outcome, log = both(run)
    assert outcome[1][0] == ("RuntimeError", "generator raised StopIteration", True)


# --- temporaries freed when Python frees them ---------------------------------------------------


class Freed:
    def __init__(self, log, label):
        self.log, self.label = log, label

    def __del__(self):
        self.log.append(f"freed {self.label}")


class FreshEntries(dict):
    """Product details made anew at each read, each logging when it is freed."""

    def __init__(self, *args, log, **kwargs):
        super().__init__(*args, **kwargs)
        self.log, self.reads = log, 0

    def __getitem__(self, key):
        self.reads += 1
        self.log.append(f"read {key}")
        entry = FreshProduct(super().__getitem__(key))
        entry.marker = Freed(self.log, f"{key}#{self.reads}")
        return entry


class FreshProduct(dict):
    pass


def test_per_record_locals_of_the_mapping_live_until_rebound():
    def run(modules, log):
        info = FreshEntries({"1": product("1"), "2": product("1")}, log=log)
        result = modules.dutchlink.BrokerDeGiro()._map_holdings_with_info([record("1"), record("2")], info,
                                                                         exchanges())
        log.append("returned")
        return [entry["exchange_name"] for entry in result]

    both(run)


class FreedWhenDropped(dict):
    """A portfolio entry that logs when it is freed."""

    def __del__(self):
        self.log.append(f"freed {self['id']}")


def test_loop_variable_of_the_aggregation_lives_until_rebound():
    def run(modules, log):
        broker = modules.dutchlink.BrokerDeGiro()
        broker._get_stock_info = lambda ids: log.append("info") or {"data": {}}
        broker._map_holdings_with_info = lambda *args: log.append("map") or args[0]
        broker.trading_api = types.SimpleNamespace(get_products_config=lambda raw: {"exchanges": []})

        def entries():
            for number in ("7", "8"):
                entry = FreedWhenDropped(value=0.0, id=number, size=1.0)
                entry.log = log
                log.append(f"made {number}")
                yield entry
                del entry

        result = broker._aggregated_active_holdings(entries())
        log.append("returned")
        return result

    both(run)


# --- Ctrl-C during a long call ------------------------------------------------------------------


def interrupted_by_ctrl_c(call, delay=0.02):
    """Runs call() while another process sends this one a real SIGINT `delay`
    seconds after the start: "during" when the KeyboardInterrupt came out of
    the call, "after" when it came only once the call had returned."""
    # A run started in the background of a shell inherits SIGINT ignored, and Python then leaves it so:
    # Ctrl-C is what is tested, so the interpreter's own handler is put in place for the call.
    handler = signal.signal(signal.SIGINT, signal.default_int_handler)
    sender = subprocess.Popen(["sh", "-c", f"read go; sleep {delay}; kill -INT {os.getpid()}"],
                              stdin=subprocess.PIPE)
    outcome = "never"
    try:
        try:
            sender.stdin.write(b"go\n")
            sender.stdin.close()
            try:
                call()
            except KeyboardInterrupt:
                outcome = "during"
            while sender.poll() is None:
                time.sleep(0.01)
            time.sleep(0.05)
        except KeyboardInterrupt:
            outcome = "after"
    finally:
        sender.wait()
        signal.signal(signal.SIGINT, handler)
    return outcome


def end_mark():
    """The last element of a long list. Dividing by it pops one of its marks
    through a builtin (the list's pop, handed the numerator 1), so that getting
    to the end shows without any Python code running there."""
    marks = [0.5, 0.5]
    mark = type("EndMark", (), {"__rtruediv__": staticmethod(marks.pop)})()
    return mark, marks


def test_ctrl_c_interrupts_harmonic_mean(impl):
    mark, marks = end_mark()
    nums = [1.5] * 15_000_000 + [mark]  # floats, divided natively: no check of the interpreter's on the way

    assert interrupted_by_ctrl_c(lambda: impl.compiled.harmonic_mean(nums)) == "during"
    assert marks == [0.5, 0.5]  # the end was never reached


def many_records(count):
    shared = product("2")
    return [record(str(i)) for i in range(count)], {str(i): shared for i in range(count)}


@pytest.mark.parametrize(("count", "exchange_count", "route"),
                         [(100_000, 2, "fast routine"), (4_000, 200, "transcription")])
def test_ctrl_c_interrupts_the_exchange_search(impl, count, exchange_count, route):
    broker = impl.dutchlink.BrokerDeGiro()
    if route == "transcription":
        # Our own method, but from the instance dict: the check sends the call to the transcription.
        broker._get_ticker_with_suffix = broker._get_ticker_with_suffix
    exchange_list = [{"id": 100 + i, "name": "Other", "city": "X", "country": "DE", "micCode": "XETR"}
                     for i in range(exchange_count - 2)] + exchanges()
    holdings, info = many_records(count)

    assert interrupted_by_ctrl_c(lambda: broker._map_holdings_with_info(holdings, info, exchange_list)) == "during"
    assert holdings[-1]["exchange_name"] is None  # the last record was never reached


# --- functions pickled and copied by reference --------------------------------------------------


def python_function():
    pass


def functions_of(impl):
    broker_class = impl.dutchlink.BrokerDeGiro
    return [impl.compiled.harmonic_mean, broker_class._map_holdings_with_info, broker_class.__init__,
            impl.selector.BrokerFactory.create_broker]


def test_functions_pickle_and_copy_as_python_functions_do(impl):
    for function in functions_of(impl):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert pickle.loads(pickle.dumps(function, protocol)) is function
        assert copy.copy(function) is function
        assert copy.deepcopy(function) is function
        assert copy.deepcopy([function])[0] is function


def test_bound_methods_pickle_with_their_instance(impl):
    broker = impl.dutchlink.BrokerDeGiro()
    broker.int_account = 7
    method = pickle.loads(pickle.dumps(broker._can_cast_to_int))
    assert method.__func__ is impl.dutchlink.BrokerDeGiro._can_cast_to_int
    assert method.__self__.int_account == 7
    assert method("12") is True
    assert copy.deepcopy(broker._can_cast_to_int).__self__ is not broker


def test_functions_have_the_attributes_of_a_python_function(impl):
    module = sys.modules[impl.compiled.harmonic_mean.__module__]
    function = impl.compiled.harmonic_mean
    assert set(dir(python_function)) <= set(dir(function))
    assert function.__globals__ is vars(module)
    assert function.__builtins__ is vars(builtins)
    assert function.__closure__ is None
    assert function.__type_params__ == ()
    function.__type_params__ = ("T",)
    try:
        assert function.__type_params__ == ("T",)
    finally:
        function.__type_params__ = ()
    with pytest.raises(TypeError):
        function.__type_params__ = ["T"]


def test_harmonic_mean_runs_in_a_process_pool(impl):
    context = multiprocessing.get_context("spawn")
    with context.Pool(1) as pool:
        assert pool.map(impl.compiled.harmonic_mean, [[1.0, 4.0, 4.0], [2.0]]) == [2.0, 2.0]
