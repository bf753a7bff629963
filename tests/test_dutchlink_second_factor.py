"""The sign-in's second factor and its options, as the broker hands them to the client library.

The broker passes a second factor (an authenticator's setup key or a one-time
code) and the options of the wait for an approval in the DEGIRO app on to
``Credentials``, only when given; it keeps the first session when the user let
it in with any second factor; and a client details request that the library
answers with None fails at once with a message that says so, the first session
signed out. The library itself is the recording fake.
"""

import pytest

from fakes import call

ACCOUNT = 87654321
SIGN_IN = {"username": "jane", "password": "secret"}
NO_CLIENT_DETAILS = (
    "DEGIRO did not answer the client details request (the session may have expired, "
    "or DEGIRO could not be reached): sign in again"
)


def hook(prompt):
    pass


def first_api_sign_in(degiro, options):
    return [
        call("Credentials", username="jane", password="secret", int_account=None, **options),
        call("DegiroAPI", degiro.credentials[0]),
        call("api1.connect"),
        call("api1.get_client_details"),
    ]


@pytest.mark.parametrize(
    ("given", "handed_on"),
    [
        ({"totp_secret_key": "JBSWY3DPEHPK3PXP"}, {"totp_secret_key": "JBSWY3DPEHPK3PXP"}),
        ({"one_time_password": "012345"}, {"one_time_password": "012345"}),
        ({"one_time_password": 12345}, {"one_time_password": 12345}),
        (
            # Given in another order, with the unset ones None: handed on in a fixed order, without them.
            {"request_timeout": 5, "on_approval_request": hook, "one_time_password": None, "approval_timeout": 60,
             "totp_secret_key": "K", "email": "jane@example.com"},
            {"totp_secret_key": "K", "approval_timeout": 60, "on_approval_request": hook, "request_timeout": 5},
        ),
    ],
    ids=["setup key", "code as text", "code as int", "all options"],
)
def test_sign_in_options_reach_the_credentials(broker, degiro, given, handed_on):
    broker.authenticate_with_username_password(**SIGN_IN, int_account=ACCOUNT, **given)

    assert degiro.calls == [
        call("Credentials", username="jane", password="secret", int_account=ACCOUNT, **handed_on),
        call("DegiroAPI", degiro.credentials[0]),
        call("api1.connect"),
    ]
    assert list(dict(degiro.calls[0].kwargs)) == ["username", "password", "int_account", *handed_on]
    assert broker.trading_api is degiro.apis[0]


@pytest.mark.parametrize(
    ("options", "approved_in_app"),
    [
        ({"one_time_password": "012345"}, None),
        ({}, True),
        ({"one_time_password": "012345"}, False),
        ({"totp_secret_key": "K"}, None),
        ({"totp_secret_key": "K", "approval_timeout": 9}, False),
    ],
    ids=["one-time code", "approved in the app", "code, not approved", "setup key", "setup key and options"],
)
def test_a_session_the_user_let_in_is_kept(broker, degiro, options, approved_in_app):
    degiro.client_details = {"data": {"intAccount": ACCOUNT}}
    degiro.approved_in_app = approved_in_app

    broker.authenticate_with_username_password(**SIGN_IN, **options)

    assert degiro.calls == first_api_sign_in(degiro, options)  # no sign-out, no second sign-in
    assert broker.trading_api is degiro.apis[0]
    assert broker.int_account == ACCOUNT
    assert degiro.apis[0].credentials.int_account == ACCOUNT  # the library's requests name the account


@pytest.mark.parametrize(
    ("options", "approved_in_app"),
    [({}, None), ({}, False), ({"approval_timeout": 9, "request_timeout": 5}, False)],
    ids=["password alone", "not approved in the app", "options without a second factor"],
)
def test_other_sign_ins_fetch_the_account_number_with_a_first_session(broker, degiro, options, approved_in_app):
    degiro.client_details = {"data": {"intAccount": ACCOUNT}}
    degiro.approved_in_app = approved_in_app

    broker.authenticate_with_username_password(**SIGN_IN, **options)

    assert degiro.calls == [
        *first_api_sign_in(degiro, options),
        call("api1.logout"),
        call("Credentials", username="jane", password="secret", int_account=ACCOUNT, **options),
        call("DegiroAPI", degiro.credentials[1]),
        call("api2.connect"),
    ]
    assert broker.trading_api is degiro.apis[1]


class Oops(Exception):
    pass


def test_an_api_object_that_fails_to_say_how_it_signed_in(broker, degiro, monkeypatch):
    degiro.client_details = {"data": {"intAccount": ACCOUNT}}
    broker.trading_api = kept = object()

    def approved_in_app(api):
        raise Oops("approved_in_app")

    monkeypatch.setattr(type(degiro.api()), "approved_in_app", property(approved_in_app), raising=False)
    degiro.apis.clear()
    with pytest.raises(Oops):
        broker.authenticate_with_username_password(**SIGN_IN)

    assert broker.trading_api is kept


@pytest.mark.parametrize("options", [{}, {"one_time_password": "012345"}])
def test_client_details_answered_with_none(broker, degiro, options):
    degiro.client_details = None
    broker.trading_api = kept = object()

    with pytest.raises(ConnectionError) as caught:
        broker.authenticate_with_username_password(**SIGN_IN, **options)

    assert type(caught.value) is ConnectionError
    assert caught.value.args == (NO_CLIENT_DETAILS,)
    assert degiro.calls == [*first_api_sign_in(degiro, options), call("api1.logout")]  # the session is ended
    assert broker.trading_api is kept
    assert broker.int_account is None


def test_an_option_that_names_a_credential_fails_like_python(broker, degiro):
    def python_call():
        degiro.Credentials(username="jane", password="secret", int_account=None, **{"int_account": 1})

    with pytest.raises(TypeError) as expected:
        python_call()
    degiro.calls.clear()

    with pytest.raises(TypeError) as caught:
        broker._create_and_connect_api("jane", "secret", int_account=1)

    assert str(caught.value) == str(expected.value)
    assert degiro.calls == []
