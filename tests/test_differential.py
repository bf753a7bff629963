"""The native broker against its plain-Python twin on generated, realistic
portfolios: the same JSON text and the same calls seen by the client library.

The fuzz tests feed arbitrary values; these feed what DEGIRO plausibly sends
(text ids, float numbers, cash rows, closed positions, exchanges present and
missing, exchanges without a MIC code or a city, duplicated and shuffled
exchange lists), in sizes where the native
shortcuts matter.
"""

import builtins
import copy
import json
import weakref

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


# --- user code in the middle of the call ------------------------------------------------------
# The same generated accounts, with objects of a caller's own that run code
# while the records are completed: finalizers and weakref callbacks of values
# a write replaces, keys that collide with the names looked up (in the
# broker's own dict, the module globals, builtins), a product entry whose
# read runs code. That code changes what later steps read. The native
# shortcuts must notice, and natively the same code must run as often and in
# the same order as in the twin.

HOOK_SITES = ("finalizer", "weakref callback", "instance key", "globals key", "builtins key", "product read")
HOOK_ACTIONS = ("swap exchange ids", "drop an exchange", "move the product", "rebind int", "nothing")


class Hook:
    """Runs its action at its `at`-th firing; every firing is logged."""

    def __init__(self, site, action, at, world):
        self.site, self.action, self.at, self.world = site, action, at, world

    def fire(self):
        world = self.world
        world["log"].append(self.site)
        self.at -= 1
        if self.at != 0:
            return
        world["log"].append(self.action)
        exchanges, products, module = world["exchanges"], world["products"], world["module"]
        if self.action == "swap exchange ids" and len(exchanges) >= 2:
            exchanges[0]["id"], exchanges[-1]["id"] = exchanges[-1]["id"], exchanges[0]["id"]
        elif self.action == "drop an exchange" and exchanges:
            exchanges.pop(0)
        elif self.action == "move the product" and products:
            next(iter(products.values()))["exchangeId"] = str(exchanges[-1]["id"]) if exchanges else "1"
        elif self.action == "rebind int":
            module.int = lambda value, _int=int: _int(value) + 1


class FreedValue:
    def __init__(self, hook):
        self.hook = hook

    def __del__(self):
        self.hook.fire()


class WatchedValue:
    pass


class CollidingKey:
    def __init__(self, text, hook):
        self.text, self.hook, self.armed = text, hook, False

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        if self.armed:
            self.hook.fire()
        return False


class ProductReadHook(dict):
    def __init__(self, *args, hook, **kwargs):
        super().__init__(*args, **kwargs)
        self.hook = hook

    def __getitem__(self, key):
        if key == "exchangeId":
            self.hook.fire()
        return super().__getitem__(key)


hook_plans = st.lists(
    st.tuples(st.sampled_from(HOOK_SITES), st.sampled_from(HOOK_ACTIONS), st.integers(1, 3), st.integers(0, 5)),
    min_size=1, max_size=3,
)


def mapping_with_hooks(modules, rows, products, exchanges, plans):
    """_map_holdings_with_info of the account with the planned hooks; the records or the error, and the log."""
    broker = modules.dutchlink.BrokerDeGiro()
    products = copy.deepcopy(products)
    world = {"log": [], "exchanges": copy.deepcopy(exchanges), "products": products, "module": modules.dutchlink}
    records = [broker._create_new_active_holding(row["id"], row["size"]) for row in rows if row["id"] in products]
    undo, keep = [], []
    keys, placed = [], set()
    for site, action, at, where in plans:
        hook = Hook(site, action, at, world)
        if site == "finalizer" and records:
            records[where % len(records)]["isin"] = FreedValue(hook)
        elif site == "weakref callback" and records:
            value = WatchedValue()
            keep.append(weakref.ref(value, lambda _, hook=hook: hook.fire()))
            records[where % len(records)]["company"] = value
        elif site == "product read" and products:
            product_id = list(products)[where % len(products)]
            products[product_id] = ProductReadHook(products[product_id], hook=hook)
        elif site in ("instance key", "globals key", "builtins key") and site not in placed:
            # One key per namespace, stored ahead of the name it collides
            # with, so that every lookup of that name compares it, whatever
            # the layout of the namespace (which differs between the native
            # module and the twin).
            placed.add(site)
            name = "_get_ticker_with_suffix" if site == "instance key" else "int"
            key = CollidingKey(name, hook)
            keys.append(key)
            namespace = {"instance key": vars(broker), "globals key": vars(modules.dutchlink),
                         "builtins key": vars(builtins)}[site]
            found = namespace.pop(name, int if site == "globals key" else None)
            namespace[key] = None
            if found is not None:
                namespace[name] = found
            undo.append(lambda key=key, namespace=namespace: namespace.pop(key))
    try:
        for key in keys:
            key.armed = True
        try:
            result = json.dumps(broker._map_holdings_with_info(records, products, world["exchanges"]),
                                default=lambda obj: type(obj).__name__)
        except Exception as error:  # the same failure is the same outcome
            result = f"{type(error).__name__}: {error}"
        finally:
            for key in keys:
                key.armed = False
    finally:
        for step in undo:
            step()
        vars(modules.dutchlink).pop("int", None)
    return result, world["log"]


@settings(suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(portfolio=portfolios(), exchanges=exchange_lists(), plans=hook_plans)
def test_user_code_running_mid_call_gives_the_same_records_and_calls(native, plain_python, portfolio, exchanges,
                                                                      plans, monkeypatch):
    rows, products = portfolio
    outcomes = []
    for modules in (native, plain_python):
        monkeypatch.setattr(modules.dutchlink, "get_exchange_mic_to_suffix_dict",
                            lambda: {"XAMS": "AS", "XPAR": "PA", "XETR": "DE"})
        outcomes.append(mapping_with_hooks(modules, rows, products, exchanges, plans))
    assert outcomes[0] == outcomes[1]
