"""The password reaches the client library's credentials and goes nowhere else.

Every operation runs with a recognisable password, on its success and its
failure paths; the client library's own error texts never contain it. The
password must then not be found on the broker (its attributes, repr and
vars()), in any message the package builds (exception texts and arguments,
down the context chain), nor be held by the package after the call.
"""

import gc
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import velmora

PASSWORD = "".join(["Pw-", "7f3c9e1a", "-secret"])  # made at run time: an object of its own
USER = "jane"


def password_inside(obj, seen=None, depth=0):
    """Whether the password occurs in obj: as text, inside text, or in what a container holds."""
    seen = set() if seen is None else seen
    if id(obj) in seen or depth > 8:
        return False
    seen.add(id(obj))
    if isinstance(obj, str):
        return PASSWORD in obj
    if isinstance(obj, (bytes, bytearray)):
        return PASSWORD.encode() in obj
    if isinstance(obj, dict):
        return any(password_inside(k, seen, depth + 1) or password_inside(v, seen, depth + 1) for k, v in obj.items())
    if isinstance(obj, (list, tuple, set, frozenset)):
        return any(password_inside(item, seen, depth + 1) for item in obj)
    return False


def assert_no_password_in_error(error):
    chain = error
    while chain is not None:
        assert not password_inside(str(chain)), chain
        assert not password_inside(repr(chain)), chain
        assert not password_inside(chain.args), chain
        assert not password_inside(getattr(chain, "__notes__", [])), chain
        assert chain.__cause__ is None or chain.__cause__ is chain.__context__
        chain = chain.__context__


def assert_broker_keeps_no_password(broker):
    assert not password_inside(repr(broker))
    assert not password_inside(str(broker))
    state = vars(broker)
    assert list(state) == ["int_account", "trading_api"]
    # The API object belongs to the client library, which needs the credentials.
    assert not password_inside(state["int_account"])
    assert not any(obj is PASSWORD for obj in gc.get_referents(state))


def run(operation, **kwargs):
    """The exception an operation raises, or None."""
    try:
        operation(**kwargs)
    except Exception as error:
        return error
    return None


@pytest.fixture
def signed_in_broker(broker, degiro):
    broker.authenticate_with_username_password(username=USER, password=PASSWORD)
    degiro.calls.clear()
    return broker


# --- sign-in -----------------------------------------------------------------------------------


def refused(text):
    return lambda degiro: degiro.connect_outcomes.extend([ConnectionRefusedError(text)])


def refused_second(text):
    return lambda degiro: degiro.connect_outcomes.extend([None, ConnectionError(text)])


def failing(operation, error):
    return lambda degiro: degiro.errors.update({operation: error})


def no_client_details(degiro):
    degiro.client_details = {"data": {}}


SIGN_IN_PATHS = {
    "account number given": ({"int_account": 1234}, lambda degiro: None, None),
    "account number fetched": ({}, lambda degiro: None, None),
    "connect refused": ({}, refused("connection refused by host"), ConnectionError),
    "second connect refused": ({}, refused_second("session expired"), ConnectionError),
    "connect fails otherwise": ({}, lambda degiro: degiro.connect_outcomes.append(TimeoutError("timed out")),
                                TimeoutError),
    "client details without the account": ({}, no_client_details, KeyError),
    "logout of the first API object fails": ({}, failing("logout", OSError("broken pipe")), OSError),
    "extra keywords": ({"email": "jane@example.com", "token": "abc"}, lambda degiro: None, None),
}


@pytest.mark.parametrize("path", list(SIGN_IN_PATHS))
def test_sign_in_paths(broker, degiro, path):
    extra, prepare, raises = SIGN_IN_PATHS[path]
    prepare(degiro)

    error = run(broker.authenticate_with_username_password, username=USER, password=PASSWORD, **extra)

    if raises is not None:
        assert isinstance(error, raises)
    if error is not None:
        assert_no_password_in_error(error)
    assert_broker_keeps_no_password(broker)
    # The library got the password, through the credentials and nowhere else.
    credentials = [entry for entry in degiro.calls if entry.name == "Credentials"]
    assert credentials and all(dict(entry.kwargs)["password"] is PASSWORD for entry in credentials)
    others = [entry for entry in degiro.calls if entry.name != "Credentials"]
    assert not password_inside([(entry.args, entry.kwargs) for entry in others])


@pytest.mark.parametrize(
    "kwargs",
    [{"password": PASSWORD}, {"username": "", "password": PASSWORD}, {"username": USER, "password": ""}],
    ids=["no user name", "empty user name", "empty password"],
)
def test_missing_credentials(broker, degiro, kwargs):
    error = run(broker.authenticate_with_username_password, **kwargs, int_account=PASSWORD)

    assert type(error) is ValueError
    assert_no_password_in_error(error)
    assert degiro.calls == []


def test_sign_in_with_positional_credentials(broker, degiro):
    with pytest.raises(TypeError) as caught:
        broker.authenticate_with_username_password(USER, PASSWORD)

    assert_no_password_in_error(caught.value)
    assert_broker_keeps_no_password(broker)


def test_connect_with_unexpected_arguments(broker, degiro):
    for call in (
        lambda: broker._create_and_connect_api(USER, PASSWORD, PASSWORD),
        lambda: broker._create_and_connect_api(USER, username=PASSWORD, password=PASSWORD),
        lambda: broker._create_and_connect_api(USER, PASSWORD, password=PASSWORD),
    ):
        with pytest.raises(TypeError) as caught:
            call()
        assert_no_password_in_error(caught.value)


# --- the other operations ----------------------------------------------------------------------


@pytest.mark.parametrize(
    ("operation", "raises"),
    [
        ("authenticate_with_email_password", NotImplementedError),
        ("authenticate_with_token", NotImplementedError),
        ("logout_with_username_password", None),
    ],
)
def test_other_operations_given_the_password(signed_in_broker, degiro, operation, raises):
    error = run(getattr(signed_in_broker, operation), email="jane@example.com", password=PASSWORD, token=PASSWORD)

    assert type(error) is raises or (error is None and raises is None)
    if error is not None:
        assert_no_password_in_error(error)
    assert_broker_keeps_no_password(signed_in_broker)
    assert not password_inside([(entry.args, entry.kwargs) for entry in degiro.calls])


def test_logout_before_sign_in_given_the_password(broker):
    error = run(broker.logout_with_username_password, password=PASSWORD)

    assert isinstance(error, AttributeError)
    assert_no_password_in_error(error)


@pytest.mark.parametrize("failure", [None, "get_update", "get_products_info", "get_products_config"])
def test_holdings_after_sign_in(signed_in_broker, degiro, failure):
    degiro.update_as_dict = {"portfolio": {"values": [{"id": "1", "size": 2.0, "value": 3.0}]}}
    degiro.products_info = {"data": {"1": {"isin": "X", "symbol": "S", "name": "N", "currency": "EUR",
                                           "exchangeId": "5"}}}
    if failure is not None:
        degiro.errors[failure] = ConnectionError("service unavailable")

    try:
        result = signed_in_broker.get_current_stock_holdings()
    except ConnectionError as error:
        assert failure is not None
        assert_no_password_in_error(error)
    else:
        assert failure is None and not password_inside(result)
    assert_broker_keeps_no_password(signed_in_broker)


def test_package_holds_no_reference_to_the_password(impl, degiro):
    """After every path has run and the library's objects are gone, the count of references is back."""
    password = "".join(["another-", PASSWORD])
    gc.collect()
    before = sys.getrefcount(password)

    broker = impl.dutchlink.BrokerDeGiro()
    for prepare in (lambda degiro: None, refused("refused"), no_client_details):
        prepare(degiro)
        run(broker.authenticate_with_username_password, username=USER, password=password)
    run(broker.authenticate_with_username_password, username="", password=password)
    run(broker.authenticate_with_email_password, password=password)
    run(broker.authenticate_with_token, password=password)
    run(broker.logout_with_username_password, password=password)
    del broker
    degiro.calls.clear()
    degiro.credentials.clear()
    degiro.apis.clear()
    gc.collect()

    assert sys.getrefcount(password) == before


# --- the credentials the current client library is given ----------------------------------------

# Run in a fresh interpreter: the stand-in of sandbox/ shadows the installed library in this one.
CREDENTIALS_TEXTS = """
import json, sys
from velmora.connector.credentials import Credentials

password, code, key, token = sys.argv[1:]
texts = []
for second_factor in ({"one_time_password": code}, {"totp_secret_key": key}):
    credentials = Credentials(username="jane", password=password, **second_factor)
    library = credentials.library_credentials
    library.in_app_token = token  # as while a sign-in waits for the approval in the DEGIRO app
    texts += [repr(credentials), str(credentials), repr(library), str(library)]
json.dump(texts, sys.stdout)
"""


def test_the_credentials_show_no_secret_in_repr_or_str(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(Path(velmora.__file__).resolve().parents[1]))
    probe = subprocess.run([sys.executable, "-c", "import degiro_connector.trading.models.credentials"],
                           capture_output=True, env=env, cwd=tmp_path)
    if probe.returncode != 0:
        pytest.skip("the current client library is not installed")
    code, key, token = "012345", "JBSWY3DPEHPK3PXPQWERTY234567ABCD", "3f9a0c1d2e4b5a6c"
    result = subprocess.run([sys.executable, "-c", CREDENTIALS_TEXTS, PASSWORD, code, key, token],
                            capture_output=True, text=True, env=env, cwd=tmp_path, timeout=60)
    assert result.returncode == 0, result.stderr
    texts = json.loads(result.stdout)

    assert [text for text in texts if any(secret in text for secret in (PASSWORD, code, key, token))] == []
    # What is not secret still shows.
    assert all("jane" in text for text in texts)
