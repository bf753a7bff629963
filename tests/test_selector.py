import builtins
import inspect
import types

import pytest
import velmora.brokers
from velmora.brokers import Brokers

from twin import docstrings
from reference import body_names, error_text, python_function


class Formatted:
    """An identifier that renders itself through ``__format__`` and records the format specification it gets."""

    def __init__(self):
        self.format_specs = []

    def __format__(self, format_spec):
        self.format_specs.append(format_spec)
        return "custom identifier"


class Oops(Exception):
    pass


class RaisingEq:
    def __eq__(self, other):
        raise Oops("eq")


class RaisingBool:
    def __bool__(self):
        raise Oops("bool")


class EqResultWithRaisingBool:
    def __eq__(self, other):
        return RaisingBool()


class RaisingFormat:
    def __format__(self, format_spec):
        raise Oops("format")


class StubbornText(str):
    """Text equal to "DEGIRO" whose own comparison says otherwise."""

    __hash__ = str.__hash__

    def __eq__(self, other):
        return False


class EqualsEverything:
    def __eq__(self, other):
        return 1  # any true value accepts


@pytest.fixture
def factory(impl):
    return impl.selector.BrokerFactory


def test_module_namespace(impl):
    selector = impl.selector

    assert body_names(selector) == ["BrokerBase", "BrokerDeGiro", "Brokers", "BrokerFactory", "__test__"]
    assert selector.BrokerBase is impl.contract.BrokerBase
    assert selector.BrokerDeGiro is impl.dutchlink.BrokerDeGiro
    assert selector.Brokers is velmora.brokers.Brokers
    assert type(selector.__test__) is dict and selector.__test__ == {}


def test_factory_class_shape(impl, factory):
    assert factory.__bases__ == (object,)
    assert type(factory) is type
    assert factory.__name__ == factory.__qualname__ == "BrokerFactory"
    assert factory.__module__ == impl.selector.__name__
    assert factory.__doc__ == docstrings.BROKER_FACTORY
    assert [name for name in vars(factory) if not name.startswith("__")] == ["create_broker"]
    stored = vars(factory)["create_broker"]
    assert type(stored) is staticmethod
    assert stored.__func__ is factory.create_broker
    assert vars(factory()) == {}


def test_create_broker_function_attributes(impl, factory):
    function = factory.create_broker

    assert function.__name__ == "create_broker"
    assert function.__qualname__ == "BrokerFactory.create_broker"
    assert function.__module__ == impl.selector.__name__
    assert function.__doc__ == docstrings.CREATE_BROKER
    assert function.__defaults__ is None and function.__kwdefaults__ is None
    assert list(function.__annotations__.items()) == [("broker_name", "Brokers"), ("return", "BrokerBase")]
    assert str(inspect.signature(function)) == "(broker_name: 'Brokers') -> 'BrokerBase'"
    assert function.__code__.co_varnames == ("broker_name",)
    assert function.__code__.co_argcount == 1


@pytest.mark.parametrize(
    "create",
    [
        lambda factory: factory.create_broker(Brokers.DEGIRO),
        lambda factory: factory.create_broker(broker_name=Brokers.DEGIRO),
        lambda factory: factory().create_broker(Brokers.DEGIRO),
        lambda factory: factory().create_broker(broker_name=Brokers.DEGIRO),
        lambda factory: factory.create_broker("DEGIRO"),  # Brokers is a StrEnum
        lambda factory: factory.create_broker(EqualsEverything()),
    ],
    ids=["class", "class-keyword", "instance", "instance-keyword", "plain-text", "custom-eq"],
)
def test_degiro_gives_a_new_signed_out_broker(impl, factory, create):
    first, second = create(factory), create(factory)

    assert type(first) is impl.dutchlink.BrokerDeGiro
    assert isinstance(first, impl.contract.BrokerBase)
    assert first is not second
    assert (first.int_account, first.trading_api) == (None, None)


@pytest.mark.parametrize(
    ("identifier", "message"),
    [
        ("NYSE", "Unsupported broker: NYSE"),
        ("degiro", "Unsupported broker: degiro"),
        (" DEGIRO", "Unsupported broker:  DEGIRO"),
        ("", "Unsupported broker: "),
        (None, "Unsupported broker: None"),
        (7, "Unsupported broker: 7"),
        (1.5, "Unsupported broker: 1.5"),
        (["DEGIRO"], "Unsupported broker: ['DEGIRO']"),
        (StubbornText("DEGIRO"), "Unsupported broker: DEGIRO"),  # the identifier's __eq__ decides
    ],
)
def test_other_identifiers_are_rejected(factory, identifier, message):
    with pytest.raises(ValueError) as caught:
        factory.create_broker(identifier)

    assert type(caught.value) is ValueError
    assert caught.value.args == (message,)


def test_rejection_formats_the_identifier_with_an_empty_format_spec(factory):
    identifier = Formatted()

    with pytest.raises(ValueError, match="^Unsupported broker: custom identifier$"):
        factory.create_broker(identifier)
    assert identifier.format_specs == [""]


@pytest.mark.parametrize(
    ("identifier", "text"),
    [(RaisingEq(), "eq"), (EqResultWithRaisingBool(), "bool"), (RaisingFormat(), "format")],
)
def test_errors_while_comparing_or_formatting_propagate(factory, identifier, text):
    with pytest.raises(Oops, match=f"^{text}$"):
        factory.create_broker(identifier)


def test_broker_construction_errors_propagate(impl, factory, monkeypatch):
    error = Oops("constructor")

    def failing_constructor():
        raise error

    monkeypatch.setattr(impl.selector, "BrokerDeGiro", failing_constructor)

    with pytest.raises(Oops) as caught:
        factory.create_broker(Brokers.DEGIRO)
    assert caught.value is error


def test_names_are_resolved_at_each_call(impl, factory, monkeypatch):
    made = []
    replacement_broker = object()

    def replacement_class(*args, **kwargs):
        made.append((args, kwargs))
        return replacement_broker

    monkeypatch.setattr(impl.selector, "Brokers", types.SimpleNamespace(DEGIRO="IBKR"))
    monkeypatch.setattr(impl.selector, "BrokerDeGiro", replacement_class)

    assert factory.create_broker("IBKR") is replacement_broker
    assert made == [((), {})]
    with pytest.raises(ValueError, match="^Unsupported broker: DEGIRO$"):
        factory.create_broker(Brokers.DEGIRO)


def test_names_fall_back_to_builtins(impl, factory, monkeypatch):
    monkeypatch.delattr(impl.selector, "Brokers")
    monkeypatch.setattr(builtins, "Brokers", types.SimpleNamespace(DEGIRO="FROM-BUILTINS"), raising=False)

    assert type(factory.create_broker("FROM-BUILTINS")) is impl.dutchlink.BrokerDeGiro


def test_unbound_brokers_name(impl, factory, monkeypatch):
    monkeypatch.delattr(impl.selector, "Brokers")

    with pytest.raises(NameError) as caught:
        factory.create_broker("DEGIRO")
    assert str(caught.value) == "name 'Brokers' is not defined"


def test_unbound_broker_class_matters_only_for_accepted_identifiers(impl, factory, monkeypatch):
    monkeypatch.delattr(impl.selector, "BrokerDeGiro")

    with pytest.raises(NameError) as caught:
        factory.create_broker(Brokers.DEGIRO)
    assert str(caught.value) == "name 'BrokerDeGiro' is not defined"
    with pytest.raises(ValueError, match="^Unsupported broker: NYSE$"):
        factory.create_broker("NYSE")


def test_brokers_without_degiro_attribute(impl, factory, monkeypatch):
    monkeypatch.setattr(impl.selector, "Brokers", types.SimpleNamespace())

    with pytest.raises(AttributeError, match="DEGIRO"):
        factory.create_broker("DEGIRO")


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((), {}),
        ((Brokers.DEGIRO, Brokers.DEGIRO), {}),
        ((), {"broker": Brokers.DEGIRO}),
        ((Brokers.DEGIRO,), {"broker_name": Brokers.DEGIRO}),
        ((), {"broker_name": Brokers.DEGIRO, "extra": 1}),
    ],
)
@pytest.mark.parametrize("through", ["class", "instance"])
def test_wrong_argument_lists_fail_like_python_functions(factory, args, kwargs, through):
    create = factory.create_broker if through == "class" else factory().create_broker
    reference = python_function("BrokerFactory.create_broker", "broker_name")

    assert error_text(create, *args, **kwargs) == error_text(reference, *args, **kwargs)


def test_native_rejection_uses_the_value_error_held_since_import(native, rebound_builtin, monkeypatch):
    class Impostor(Exception):
        pass

    monkeypatch.setattr(native.selector, "ValueError", Impostor, raising=False)
    raised = None
    with rebound_builtin("ValueError", Impostor) as original:
        try:
            native.selector.BrokerFactory.create_broker("NYSE")
        except BaseException as error:  # noqa: B036  (whatever it is, check it below)
            raised = error

    assert type(raised) is original
    assert raised.args == ("Unsupported broker: NYSE",)


# --- the class bound to BrokerDeGiro, called as Python calls a class


class Counting(type):
    calls = 0

    def __call__(cls, *args, **kwargs):
        Counting.calls += 1
        return super().__call__(*args, **kwargs)


class Other:
    pass


def class_kinds(impl):
    """Classes of every kind that a call of a class treats its own way, by name."""
    from abc import ABC, abstractmethod

    native_init = impl.dutchlink.BrokerDeGiro.__init__

    class Abstract(ABC):
        @abstractmethod
        def read(self): ...

    class ReturnsValue:
        def __init__(self):
            self.made = True
            return 7  # noqa: PLE0101

    class RaisesInInit:
        def __init__(self):
            raise Oops("init")

    class NewGivesAnother:
        def __new__(cls):
            return Other()

        def __init__(self):
            raise AssertionError("not called: __new__ gave another type's object")

    class NewGivesSubclass:
        def __new__(cls):
            return object.__new__(Subclass)

    class Subclass(NewGivesSubclass):
        def __init__(self):
            self.seen = "subclass init"

    class WithMetaclassCall(metaclass=Counting):
        def __init__(self):
            self.made = True

    class StaticInit:
        __init__ = staticmethod(lambda: None)  # called without the object, as Python does

    class CallableInit:
        class Init:
            def __call__(self, *args):
                raise Oops(f"called with {len(args)} arguments")

        __init__ = Init()

    class BuiltinDescriptorInit:
        __init__ = list.append  # a method descriptor of another type

    class DictSubclass(dict):
        def __init__(self):
            super().__init__(made=True)

    class SubclassOfTheBroker(impl.dutchlink.BrokerDeGiro):
        pass

    class NativeInitReplaced(impl.dutchlink.BrokerDeGiro):
        pass

    NativeInitReplaced.__init__ = lambda self: setattr(self, "replaced", True)

    class SlotsOnly:
        __slots__ = ("int_account", "trading_api")
        __init__ = native_init

    return {cls.__name__: cls for cls in (
        Abstract, ReturnsValue, RaisesInInit, NewGivesAnother, NewGivesSubclass, WithMetaclassCall, StaticInit,
        CallableInit, BuiltinDescriptorInit, DictSubclass, SubclassOfTheBroker, NativeInitReplaced, SlotsOnly,
    )}


def outcome(make):
    try:
        made = make()
    except Exception as error:  # noqa: BLE001  (compared below, whatever it is)
        return "raised", type(error).__name__, str(error)
    state = made if isinstance(made, dict) else {name: getattr(made, name) for name in dir(made)
                                                 if not name.startswith("__") and not callable(getattr(made, name))}
    return "made", type(made).__name__, state


@pytest.mark.parametrize("kind", [
    "Abstract", "ReturnsValue", "RaisesInInit", "NewGivesAnother", "NewGivesSubclass", "WithMetaclassCall",
    "StaticInit", "CallableInit", "BuiltinDescriptorInit", "DictSubclass", "SubclassOfTheBroker",
    "NativeInitReplaced", "SlotsOnly",
])
def test_the_class_bound_to_the_name_is_called_as_python_calls_it(impl, factory, monkeypatch, kind):
    cls = class_kinds(impl)[kind]
    expected = outcome(cls)
    Counting.calls = 0
    monkeypatch.setattr(impl.selector, "BrokerDeGiro", cls)

    assert outcome(lambda: factory.create_broker(Brokers.DEGIRO)) == expected
    assert Counting.calls == (1 if kind == "WithMetaclassCall" else 0)


# --- Brokers.DEGIRO, read anew whenever the class it is read from has changed


def change_the_class(names):
    names["cls"].DEGIRO = "CHANGED"


def change_a_base(names):
    names["base"].DEGIRO = "CHANGED"


def change_the_metaclass(names):
    names["meta"].DEGIRO = property(lambda cls: "CHANGED")  # a data descriptor of the metaclass comes first


@pytest.mark.parametrize("change", [change_the_class, change_a_base, change_the_metaclass])
def test_the_identifier_is_read_anew_when_its_class_changes(impl, factory, monkeypatch, change):
    class Meta(type):
        pass

    class Base(metaclass=Meta):
        DEGIRO = "FIRST"

    class Identifiers(Base):
        pass

    names = {"meta": Meta, "base": Base, "cls": Identifiers}
    monkeypatch.setattr(impl.selector, "Brokers", Identifiers)
    for _ in range(3):  # read more than once before the change
        assert type(factory.create_broker("FIRST")) is impl.dutchlink.BrokerDeGiro

    change(names)
    expected = Identifiers.DEGIRO

    assert expected != "FIRST"
    assert type(factory.create_broker(expected)) is impl.dutchlink.BrokerDeGiro
    with pytest.raises(ValueError, match="^Unsupported broker: FIRST$"):
        factory.create_broker("FIRST")
