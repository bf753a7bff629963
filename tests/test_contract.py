import abc
import inspect
import types

import pytest

from reference import body_names, error_text, is_bound_method_of, python_function

OPERATIONS = (
    "authenticate_with_email_password",
    "authenticate_with_username_password",
    "authenticate_with_token",
    "logout_with_username_password",
    "get_current_stock_holdings",
)
SIGN_IN_AND_OUT = OPERATIONS[:4]  # the ones taking **kwargs


def make_class(base, name, overridden):
    """A subclass of ``base`` that overrides the given operations with do-nothing methods."""
    body = {op: (lambda self, **kwargs: None) for op in overridden}
    return types.new_class(name, (base,), exec_body=lambda namespace: namespace.update(body))


def reference_base():
    """A Python ABC with the same name and abstract operations."""
    body = {op: abc.abstractmethod(lambda self: None) for op in OPERATIONS}
    return types.new_class("BrokerBase", (abc.ABC,), exec_body=lambda namespace: namespace.update(body))


def complete_broker_class(base):
    class Complete(base):
        def authenticate_with_email_password(self, **kwargs):
            return super().authenticate_with_email_password(**kwargs)

        def authenticate_with_username_password(self, **kwargs):
            return super().authenticate_with_username_password(**kwargs)

        def authenticate_with_token(self, **kwargs):
            return super().authenticate_with_token(**kwargs)

        def logout_with_username_password(self, **kwargs):
            return super().logout_with_username_password(**kwargs)

        def get_current_stock_holdings(self):
            return super().get_current_stock_holdings()

    return Complete


@pytest.fixture
def base(impl):
    return impl.contract.BrokerBase


@pytest.fixture
def complete(base):
    return complete_broker_class(base)()


def test_module_namespace(impl):
    assert body_names(impl.contract) == ["ABC", "abstractmethod", "BrokerBase", "__test__"]
    assert impl.contract.ABC is abc.ABC
    assert impl.contract.abstractmethod is abc.abstractmethod
    assert type(impl.contract.__test__) is dict and impl.contract.__test__ == {}


def test_class_shape(impl, base):
    assert base.__bases__ == (abc.ABC,)
    assert type(base) is abc.ABCMeta
    assert base.__name__ == base.__qualname__ == "BrokerBase"
    assert base.__module__ == impl.contract.__name__
    assert base.__doc__ is None
    assert "__init__" not in vars(base)
    assert [name for name in vars(base) if not name.startswith("_")] == list(OPERATIONS)
    assert base.__abstractmethods__ == frozenset(OPERATIONS)
    assert all(getattr(base, op).__isabstractmethod__ is True for op in OPERATIONS)


def test_base_cannot_be_instantiated(base):
    assert error_text(base) == error_text(reference_base())


@pytest.mark.parametrize("missing", OPERATIONS)
def test_subclass_leaving_one_operation_abstract_fails_only_at_instantiation(base, missing):
    overridden = [op for op in OPERATIONS if op != missing]
    partial = make_class(base, "Partial", overridden)  # defining it is fine

    assert partial.__abstractmethods__ == frozenset({missing})
    assert error_text(partial) == error_text(make_class(reference_base(), "Partial", overridden))


def test_subclass_overriding_everything_is_a_broker(base):
    broker = make_class(base, "Complete", OPERATIONS)()

    assert isinstance(broker, base)
    assert isinstance(broker, abc.ABC)


@pytest.mark.parametrize("op", SIGN_IN_AND_OUT)
def test_sign_in_and_out_bodies_ignore_keywords_and_return_none(base, complete, op):
    keywords = {"username": "u", "password": "p", "int_account": 1}

    assert getattr(complete, op)() is None  # through super()
    assert getattr(complete, op)(**keywords) is None
    assert getattr(base, op)(complete, **keywords) is None
    assert getattr(base, op)(self=complete, **keywords) is None


def test_holdings_body_returns_none(base, complete):
    assert complete.get_current_stock_holdings() is None  # through super()
    assert base.get_current_stock_holdings(complete) is None
    assert base.get_current_stock_holdings(self=complete) is None


@pytest.mark.parametrize(
    ("op", "args", "kwargs"),
    [
        ("get_current_stock_holdings", ("broker",), {"extra": 1}),
        ("get_current_stock_holdings", ("broker", 1), {}),
        ("get_current_stock_holdings", (), {}),
        ("get_current_stock_holdings", ("broker",), {"self": "broker"}),
        ("authenticate_with_email_password", ("broker", "user@example.com"), {}),
        ("authenticate_with_username_password", ("broker", "u", "p"), {}),
        ("authenticate_with_token", (), {"token": "t"}),
        ("logout_with_username_password", ("broker",), {"self": "broker"}),
    ],
)
def test_wrong_argument_lists_fail_like_python_functions(base, complete, op, args, kwargs):
    args = tuple(complete if arg == "broker" else arg for arg in args)
    kwargs = {key: complete if value == "broker" else value for key, value in kwargs.items()}
    parameters = "self, **kwargs" if op in SIGN_IN_AND_OUT else "self"
    reference = python_function(f"BrokerBase.{op}", parameters)

    assert error_text(getattr(base, op), *args, **kwargs) == error_text(reference, *args, **kwargs)


@pytest.mark.parametrize("op", OPERATIONS)
def test_operation_function_attributes(impl, base, op):
    function = vars(base)[op]
    takes_kwargs = op in SIGN_IN_AND_OUT

    assert function.__name__ == op
    assert function.__qualname__ == f"BrokerBase.{op}"
    assert function.__module__ == impl.contract.__name__
    assert function.__doc__ is None
    assert function.__defaults__ is None
    assert function.__kwdefaults__ is None
    assert function.__annotations__ == ({"return": "None"} if takes_kwargs else {})
    assert str(inspect.signature(function)) == ("(self, **kwargs) -> 'None'" if takes_kwargs else "(self)")
    code = function.__code__
    assert code.co_varnames == (("self", "kwargs") if takes_kwargs else ("self",))
    assert code.co_argcount == 1
    assert code.co_posonlyargcount == code.co_kwonlyargcount == 0
    assert bool(code.co_flags & inspect.CO_VARKEYWORDS) is takes_kwargs
    assert not code.co_flags & inspect.CO_VARARGS


@pytest.mark.parametrize("op", OPERATIONS)
def test_operations_bind_like_python_functions(base, complete, op):
    function = vars(base)[op]

    assert getattr(base, op) is function
    bound = function.__get__(complete, type(complete))
    assert is_bound_method_of(bound, function, complete)
    assert bound() is None
    assert "self" not in inspect.signature(bound).parameters


def test_operations_accept_new_attributes(base, monkeypatch):
    function = vars(base)["authenticate_with_token"]
    monkeypatch.setattr(function, "marker", "set", raising=False)

    assert function.marker == "set"
