import abc
import builtins
import inspect
import json

import degiro_connector.core.helpers.pb_handler
import degiro_connector.trading.api
import degiro_connector.trading.models.trading_pb2 as trading_pb2
import pytest
import velmora.utils

from fakes import call
from twin import docstrings
from reference import body_names, error_text, exception_of, python_function

ACCOUNT = 87654321
SIGN_IN = {"username": "jane", "password": "secret"}
MISSING_CREDENTIALS = "Both 'username' and 'password' must be provided."
VARIADIC = inspect.CO_VARARGS | inspect.CO_VARKEYWORDS
REFUSALS = {
    "authenticate_with_email_password": "DEGIRO does not support authentication with email and password.",
    "authenticate_with_token": "DEGIRO does not support authentication with tokens.",
}

# method -> (signature, code variable names: parameters, then locals)
METHODS = {
    "__init__": ("(self)", ("self",)),
    "_create_and_connect_api": (
        "(self, username, password, **sign_in_options)",
        ("self", "username", "password", "sign_in_options", "trading_api", "e"),
    ),
    "authenticate_with_username_password": (
        "(self, **kwargs) -> 'None'",
        (
            "self", "kwargs", "username", "password", "option", "sign_in_options", "trading_api",
            "client_details_table", "first_session",
        ),
    ),
    "authenticate_with_email_password": ("(self, **kwargs)", ("self", "kwargs")),
    "authenticate_with_token": ("(self, **kwargs)", ("self", "kwargs")),
    "logout_with_username_password": ("(self, **kwargs)", ("self", "kwargs")),
    "get_current_stock_holdings": ("(self)", ("self", "request_list", "update")),
    "_aggregated_active_holdings": (
        "(self, all_holdings)",
        (
            "self",
            "all_holdings",
            "active_holdings",
            "active_holding_ids",
            "holding",
            "active_holdings_info",
            "products_config",
            "exchange_info",
        ),
    ),
    "_create_new_active_holding": ("(self, id, size)", ("self", "id", "size")),
    "_get_stock_info": ("(self, ids)", ("self", "ids", "request", "products_info")),
    "_map_holdings_with_info": (
        "(self, holdings, holdings_info, exchanges_info)",
        (
            "self",
            "holdings",
            "holdings_info",
            "exchanges_info",
            "exchange_mic_to_suffix_dict",
            "holding",
            "holding_info",
            "exchange_index",
            "update_holding",
            "values",
            "key",
            "detail",
            "exchange",
            "to_ticker",
            "ticker_name",
            "exchange_mic",
            "exchange_country",
        ),
    ),
    "_get_ticker_with_suffix": (
        "(self, ticker_name, exchange_mic, exchange_country, exchange_mic_to_suffix_dict)",
        ("self", "ticker_name", "exchange_mic", "exchange_country", "exchange_mic_to_suffix_dict", "suffix"),
    ),
    "_can_cast_to_int": ("(self, value)", ("self", "value")),
}


def parameter_list(name):
    """The parameter list text of a method, as its signature shows it."""
    return METHODS[name][0].partition(")")[0].lstrip("(")


class Oops(Exception):
    pass


class RaisingBool:
    def __bool__(self):
        raise Oops("truth of the password tested")


class CustomTextConnectionError(ConnectionError):
    def __str__(self):
        return "custom text"


@pytest.fixture
def kept_api():
    """What ``trading_api`` held before a call; failed calls must leave it."""
    return object()


@pytest.fixture
def used_broker(broker, kept_api):
    broker.int_account = 999
    broker.trading_api = kept_api
    return broker


def two_step_sign_in_calls(degiro, first_int_account):
    return [
        call("Credentials", username="jane", password="secret", int_account=first_int_account),
        call("DegiroAPI", degiro.credentials[0]),
        call("api1.connect"),
        call("api1.get_client_details"),
        call("api1.logout"),
        call("Credentials", username="jane", password="secret", int_account=ACCOUNT),
        call("DegiroAPI", degiro.credentials[1]),
        call("api2.connect"),
    ]


# --- module and class ---------------------------------------------------------


def test_module_namespace(impl):
    dutchlink = impl.dutchlink

    assert body_names(dutchlink) == [
        "json",
        "pb_handler",
        "DegiroAPI",
        "Credentials",
        "ProductsInfo",
        "Update",
        "BrokerBase",
        "get_exchange_mic_to_suffix_dict",
        "BrokerDeGiro",
        "__test__",
    ]
    assert dutchlink.json is json
    assert dutchlink.pb_handler is degiro_connector.core.helpers.pb_handler
    assert dutchlink.DegiroAPI is degiro_connector.trading.api.API
    assert dutchlink.Credentials is trading_pb2.Credentials
    assert dutchlink.ProductsInfo is trading_pb2.ProductsInfo
    assert dutchlink.Update is trading_pb2.Update
    assert dutchlink.BrokerBase is impl.contract.BrokerBase
    assert dutchlink.get_exchange_mic_to_suffix_dict is velmora.utils.get_exchange_mic_to_suffix_dict
    assert type(dutchlink.__test__) is dict and dutchlink.__test__ == {}


def test_class_shape(impl):
    cls = impl.dutchlink.BrokerDeGiro

    assert cls.__bases__ == (impl.contract.BrokerBase,)
    assert type(cls) is abc.ABCMeta
    assert cls.__name__ == cls.__qualname__ == "BrokerDeGiro"
    assert cls.__module__ == impl.dutchlink.__name__
    assert cls.__doc__ is None
    assert cls.__abstractmethods__ == frozenset()
    assert [name for name in vars(cls) if name in METHODS] == list(METHODS)
    own_names = [name for name in vars(cls) if not name.startswith("__") and name != "_abc_impl"]
    assert own_names == [name for name in METHODS if name != "__init__"]


@pytest.mark.parametrize("name", METHODS)
def test_method_attributes(impl, name):
    signature, variable_names = METHODS[name]
    method = vars(impl.dutchlink.BrokerDeGiro)[name]

    assert method.__name__ == name
    assert method.__qualname__ == f"BrokerDeGiro.{name}"
    assert method.__module__ == impl.dutchlink.__name__
    assert method.__doc__ == (None if name.startswith("_") else getattr(docstrings, name.upper()))
    assert method.__defaults__ is None and method.__kwdefaults__ is None
    expected_annotations = {"return": "None"} if name == "authenticate_with_username_password" else {}
    assert method.__annotations__ == expected_annotations
    assert str(inspect.signature(method)) == signature
    code, reference = method.__code__, python_function(name, parameter_list(name)).__code__
    assert code.co_varnames == variable_names
    assert code.co_argcount == reference.co_argcount
    assert code.co_posonlyargcount == code.co_kwonlyargcount == 0
    assert code.co_flags & VARIADIC == reference.co_flags & VARIADIC


def test_new_broker_is_signed_out(broker):
    assert list(vars(broker).items()) == [("int_account", None), ("trading_api", None)]


def test_initialiser_calls_no_other_initialiser(impl):
    class Mixin:
        def __init__(self):
            raise AssertionError("initialiser further along the MRO was called")

    class Combined(impl.dutchlink.BrokerDeGiro, Mixin):
        pass

    assert vars(Combined()) == {"int_account": None, "trading_api": None}


@pytest.mark.parametrize(
    ("name", "args", "kwargs"),
    [
        ("__init__", (1,), {}),
        ("__init__", (), {"int_account": 1}),
        ("authenticate_with_username_password", ("jane", "secret"), {}),
        ("authenticate_with_username_password", ("jane",), SIGN_IN),
        ("authenticate_with_email_password", ("jane@example.com", "secret"), {}),
        ("authenticate_with_token", ("token",), {}),
        ("logout_with_username_password", (1,), {}),
        ("_create_and_connect_api", ("jane",), {}),
        ("_create_and_connect_api", ("jane", "secret"), {"password": "secret"}),
        ("_create_and_connect_api", (), {"username": "jane", "pasword": "secret"}),
        # CPython 3.13 adds the closest parameter name to the message; these
        # cover its case flips, `self` as a candidate, text that cannot be
        # encoded, and names too far from any parameter.
        ("_map_holdings_with_info", ([], {}, []), {"Holdings": []}),
        ("_map_holdings_with_info", ([], {}, []), {"slef": None}),
        ("_map_holdings_with_info", ([], {}, []), {"höldings": []}),
        ("_map_holdings_with_info", ([], {}, []), {"hold\udcffings": []}),
        ("_map_holdings_with_info", ([], {}), {"exchange_info": []}),
        ("_can_cast_to_int", (1,), {"values": 1}),
        ("_get_ticker_with_suffix", (), {"exchange_mic_to_suffix_dictionary": {}}),
    ],
)
def test_wrong_argument_lists_fail_like_python_functions(broker, degiro, name, args, kwargs):
    reference = python_function(f"BrokerDeGiro.{name}", parameter_list(name))

    assert error_text(getattr(broker, name), *args, **kwargs) == error_text(reference, broker, *args, **kwargs)
    assert vars(broker) == {"int_account": None, "trading_api": None}
    assert degiro.calls == []


def test_calling_the_class_with_an_argument(impl):
    reference = python_function("BrokerDeGiro.__init__", "self")

    assert error_text(impl.dutchlink.BrokerDeGiro, 1) == error_text(reference, object(), 1)


# --- sign-in with user name and password -------------------------------------


@pytest.mark.parametrize(
    "kwargs",
    [
        {"username": "jane", "password": ""},
        {"username": "jane", "password": None},
        {"username": "jane", "password": 0},
        {"username": "jane"},
        {"password": "secret"},
        {"username": "", "password": "secret"},
        {"username": [], "password": "secret"},
        {},
        {"username": "jane", "password": "", "int_account": ACCOUNT},
        {"username": "", "password": RaisingBool()},  # a falsy user name settles it
    ],
)
def test_missing_credentials_are_refused_before_any_library_call(used_broker, kept_api, degiro, kwargs):
    with pytest.raises(ValueError) as caught:
        used_broker.authenticate_with_username_password(**kwargs)

    assert type(caught.value) is ValueError
    assert caught.value.args == (MISSING_CREDENTIALS,)
    assert used_broker.int_account == kwargs.get("int_account")  # reset even on failure
    assert used_broker.trading_api is kept_api
    assert degiro.calls == []


def test_password_is_tested_for_truth(broker, degiro):
    with pytest.raises(Oops):
        broker.authenticate_with_username_password(username="jane", password=RaisingBool())


@pytest.mark.parametrize("account", [ACCOUNT, "87654321", 1.5])
@pytest.mark.parametrize("extra", [{}, {"email": "jane@example.com", "token": "K", "totp_secret_key": None}])
def test_given_account_number_signs_in_with_one_api_object(broker, degiro, account, extra):
    assert broker.authenticate_with_username_password(**SIGN_IN, int_account=account, **extra) is None

    assert degiro.calls == [
        call("Credentials", username="jane", password="secret", int_account=account),
        call("DegiroAPI", degiro.credentials[0]),
        call("api1.connect"),
    ]
    assert broker.int_account is account
    assert broker.trading_api is degiro.apis[0]


@pytest.mark.parametrize("given", [{}, {"int_account": None}, {"int_account": 0}], ids=["absent", "None", "zero"])
def test_missing_account_number_is_fetched_with_a_first_api_object(broker, degiro, given):
    account = int("87654321")  # an object of its own, to check it is stored as returned
    degiro.client_details = {"data": {"intAccount": account, "username": "jane"}}

    assert broker.authenticate_with_username_password(**SIGN_IN, **given) is None

    assert degiro.calls == two_step_sign_in_calls(degiro, given.get("int_account"))
    assert broker.int_account is account
    assert broker.trading_api is degiro.apis[1]


def test_signing_in_again_fetches_the_account_number_again(broker, degiro):
    degiro.client_details = {"data": {"intAccount": ACCOUNT}}
    broker.authenticate_with_username_password(**SIGN_IN)
    first_stored = broker.trading_api
    degiro.calls.clear()

    broker.authenticate_with_username_password(**SIGN_IN)

    assert [entry.name for entry in degiro.calls] == [
        "Credentials",
        "DegiroAPI",
        "api3.connect",
        "api3.get_client_details",
        "api3.logout",
        "Credentials",
        "DegiroAPI",
        "api4.connect",
    ]
    assert degiro.calls[0].kwargs[2] == ("int_account", None)
    assert broker.trading_api is degiro.apis[3]
    assert first_stored is degiro.apis[1]  # replaced without being logged out


def test_connecting_is_done_through_the_instance_attribute(broker, degiro):
    made = []

    def connect_override(*args, **kwargs):
        made.append((args, kwargs))
        return degiro.api()

    broker._create_and_connect_api = connect_override
    broker.authenticate_with_username_password(**SIGN_IN)

    assert made == [(("jane", "secret"), {})] * 2
    assert degiro.names() == ["api1.get_client_details", "api1.logout"]
    assert broker.trading_api is degiro.apis[1]


def test_create_and_connect_passes_its_arguments_through_and_stores_nothing(broker, degiro):
    username, password = object(), object()
    broker.int_account = "42"

    api = broker._create_and_connect_api(username, password)

    assert api is degiro.apis[0]
    assert degiro.calls == [
        call("Credentials", username=username, password=password, int_account="42"),
        call("DegiroAPI", degiro.credentials[0]),
        call("api1.connect"),
    ]
    assert vars(broker) == {"int_account": "42", "trading_api": None}


class PlainCredentials:
    def __init__(self, **fields):
        pass


def credentials_function(**fields):
    pass


class Named:
    """A callable whose name the interpreter reads through __getattribute__, each part as `parts` says."""

    def __init__(self, **parts):
        self.parts = parts

    def __getattribute__(self, name):
        parts = object.__getattribute__(self, "parts")
        if name in parts:
            if isinstance(parts[name], BaseException):
                raise parts[name]
            return parts[name]
        return object.__getattribute__(self, name)

    def __call__(self, **fields):
        pass

    def __str__(self):
        return "a named callable"


@pytest.mark.parametrize(
    "credentials",
    [
        PlainCredentials,
        credentials_function,
        dict,
        Named(__qualname__="Q", __module__="somewhere"),
        Named(__qualname__="Q", __module__="builtins"),
        Named(__qualname__="Q", __module__=None),
        Named(__qualname__=AttributeError("no name")),
        Named(__qualname__=KeyError("unreadable name")),
        Named(__qualname__="Q", __module__=KeyError("unreadable module")),
    ],
    ids=lambda credentials: getattr(credentials, "__name__", None) or repr(object.__getattribute__(credentials, "parts")),
)
def test_an_option_repeating_a_credentials_field_fails_as_that_call_would(impl, broker, degiro, monkeypatch,
                                                                          credentials):
    monkeypatch.setattr(impl.dutchlink, "Credentials", credentials)
    broker.int_account = 5
    expected = exception_of(lambda: credentials(username="jane", password="secret", int_account=5,
                                                **{"int_account": 6}))

    with pytest.raises(type(expected)) as caught:
        broker._create_and_connect_api("jane", "secret", int_account=6)

    assert str(caught.value) == str(expected)
    assert degiro.calls == []


@pytest.mark.parametrize(
    ("raised", "text"),
    [
        (ConnectionError("No session id returned."), "No session id returned."),
        (
            ConnectionError('2FA is enabled, please provide the "totp_secret".'),
            '2FA is enabled, please provide the "totp_secret".',
        ),
        (ConnectionError(), ""),
        (ConnectionRefusedError(111, "Connection refused"), "[Errno 111] Connection refused"),
        (CustomTextConnectionError("ignored"), "custom text"),
    ],
)
@pytest.mark.parametrize("stage", ["first", "second"])
def test_connection_errors_are_rewrapped(used_broker, kept_api, degiro, raised, text, stage):
    degiro.client_details = {"data": {"intAccount": ACCOUNT}}
    degiro.connect_outcomes = [raised] if stage == "first" else [None, raised]

    with pytest.raises(ConnectionError) as caught:
        used_broker.authenticate_with_username_password(**SIGN_IN)

    error = caught.value
    assert type(error) is ConnectionError
    assert error.args == (f"Failed to authenticate with Degiro API: {text}",)
    assert error.__context__ is raised
    assert error.__cause__ is None
    assert error.__suppress_context__ is False
    assert used_broker.trading_api is kept_api
    if stage == "first":
        assert degiro.names() == ["Credentials", "DegiroAPI", "api1.connect"]
        assert used_broker.int_account is None
    else:
        assert degiro.calls == two_step_sign_in_calls(degiro, None)
        assert used_broker.int_account == ACCOUNT


@pytest.mark.parametrize(
    "raised",
    [TimeoutError("Connection has probably expired."), OSError("network down"), RuntimeError("boom"), KeyError("x")],
)
def test_other_connect_errors_pass_unchanged(used_broker, kept_api, degiro, raised):
    degiro.connect_outcomes = [raised]

    with pytest.raises(type(raised)) as caught:
        used_broker.authenticate_with_username_password(**SIGN_IN, int_account=ACCOUNT)

    assert caught.value is raised
    assert used_broker.trading_api is kept_api


def test_connection_error_name_is_resolved_when_used(impl, broker, degiro, monkeypatch):
    class ModuleConnectionError(Exception):
        pass

    monkeypatch.setattr(impl.dutchlink, "ConnectionError", ModuleConnectionError, raising=False)

    builtin_error = ConnectionError("not the module's class")
    degiro.connect_outcomes = [builtin_error]
    with pytest.raises(ConnectionError) as caught:
        broker._create_and_connect_api("jane", "secret")
    assert caught.value is builtin_error

    module_error = ModuleConnectionError("down")
    degiro.connect_outcomes = [module_error]
    with pytest.raises(ModuleConnectionError) as caught:
        broker._create_and_connect_api("jane", "secret")
    assert type(caught.value) is ModuleConnectionError
    assert caught.value.args == ("Failed to authenticate with Degiro API: down",)
    assert caught.value.__context__ is module_error


@pytest.mark.parametrize("failing", ["Credentials", "DegiroAPI", "get_client_details", "logout"])
def test_other_library_errors_pass_unchanged(impl, used_broker, kept_api, degiro, monkeypatch, failing):
    raised = Oops(failing)
    if failing in ("Credentials", "DegiroAPI"):

        def rejecting(*args, **kwargs):
            raise raised

        monkeypatch.setattr(impl.dutchlink, failing, rejecting)
    else:
        degiro.errors[failing] = raised

    with pytest.raises(Oops) as caught:
        used_broker.authenticate_with_username_password(**SIGN_IN)

    assert caught.value is raised
    assert used_broker.trading_api is kept_api


@pytest.mark.parametrize(
    ("details", "error"),
    [
        ({}, KeyError("data")),
        ({"data": {"id": 1}}, KeyError("intAccount")),
    ],
)
def test_unusable_client_details(used_broker, kept_api, degiro, details, error):
    degiro.client_details = details

    with pytest.raises(type(error)) as caught:
        used_broker.authenticate_with_username_password(**SIGN_IN)

    assert caught.value.args == error.args
    # The first session is signed out before the error goes up.
    assert degiro.names() == ["Credentials", "DegiroAPI", "api1.connect", "api1.get_client_details", "api1.logout"]
    assert used_broker.trading_api is kept_api
    assert used_broker.int_account is None


@pytest.mark.parametrize("name", ["DegiroAPI", "Credentials"])
def test_unbound_library_names(impl, broker, degiro, monkeypatch, name):
    monkeypatch.delattr(impl.dutchlink, name)

    with pytest.raises(NameError) as caught:
        broker.authenticate_with_username_password(**SIGN_IN, int_account=ACCOUNT)

    assert str(caught.value) == f"name '{name}' is not defined"
    assert degiro.calls == []  # DegiroAPI is looked up first, Credentials is called first


def test_library_names_fall_back_to_builtins(impl, broker, degiro, monkeypatch):
    monkeypatch.delattr(impl.dutchlink, "DegiroAPI")
    monkeypatch.setattr(builtins, "DegiroAPI", degiro.DegiroAPI, raising=False)

    broker.authenticate_with_username_password(**SIGN_IN, int_account=ACCOUNT)

    assert broker.trading_api is degiro.apis[0]


# --- refused ways of signing in ----------------------------------------------


@pytest.mark.parametrize("name", REFUSALS)
@pytest.mark.parametrize("kwargs", [{}, {"email": "jane@example.com", "password": "secret"}, {"token": "t", **SIGN_IN}])
def test_email_and_token_sign_in_are_refused(used_broker, kept_api, degiro, name, kwargs):
    with pytest.raises(NotImplementedError) as caught:
        getattr(used_broker, name)(**kwargs)

    assert type(caught.value) is NotImplementedError
    assert caught.value.args == (REFUSALS[name],)
    assert vars(used_broker) == {"int_account": 999, "trading_api": kept_api}
    assert degiro.calls == []


# --- sign-out ------------------------------------------------------------------


def test_logout_logs_the_stored_api_object_out_each_time(broker, degiro):
    broker.authenticate_with_username_password(**SIGN_IN, int_account=ACCOUNT)
    degiro.calls.clear()

    assert broker.logout_with_username_password() is None
    assert broker.logout_with_username_password(username="jane", anything=1) is None

    assert degiro.calls == [call("api1.logout"), call("api1.logout")]
    assert vars(broker) == {"int_account": ACCOUNT, "trading_api": degiro.apis[0]}


def test_logout_before_sign_in(broker):
    with pytest.raises(AttributeError) as caught:
        broker.logout_with_username_password()

    assert str(caught.value) == "'NoneType' object has no attribute 'logout'"


def test_logout_errors_pass_unchanged(broker, degiro):
    broker.trading_api = degiro.api()
    degiro.errors["logout"] = raised = Oops("logout")

    with pytest.raises(Oops) as caught:
        broker.logout_with_username_password()

    assert caught.value is raised
    assert broker.trading_api is degiro.apis[0]


# --- compiled modules only ------------------------------------------------------


def test_native_error_classes_held_since_import(native, rebound_builtin, monkeypatch):
    class Impostor(Exception):
        pass

    broker = native.dutchlink.BrokerDeGiro()
    for name in ("ValueError", "NotImplementedError"):
        monkeypatch.setattr(native.dutchlink, name, Impostor, raising=False)
    raised = {}
    with rebound_builtin("ValueError", Impostor) as value_error:
        with rebound_builtin("NotImplementedError", Impostor) as not_implemented_error:
            for action in ("sign-in", "token", "cast"):
                try:
                    if action == "sign-in":
                        broker.authenticate_with_username_password(username="jane")
                    elif action == "token":
                        broker.authenticate_with_token()
                    else:
                        raised[action] = broker._can_cast_to_int("abc")
                except BaseException as error:  # noqa: B036  (checked below)
                    raised[action] = error

    assert type(raised["sign-in"]) is value_error
    assert type(raised["token"]) is not_implemented_error
    assert raised["cast"] is False
