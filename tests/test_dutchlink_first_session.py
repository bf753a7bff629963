"""The first session of a sign-in without an account number, as the broker handles it.

When reading the account number fails or is interrupted, the first session is
signed out before the error goes up, and a failure of that sign-out is logged,
not raised. With a setup key, an API object that cannot take the number after
connecting signs in once more only after the next code window has begun, so
that DEGIRO never gets a code twice. The library is the recording fake.
"""

import logging

import pytest

from fakes import call
from velmora.connector import first_session

SIGN_IN = {"username": "jane", "password": "secret"}
ACCOUNT = 87654321
SIGNED_IN = ["Credentials", "DegiroAPI", "api1.connect", "api1.get_client_details"]


class Oops(Exception):
    pass


@pytest.fixture
def kept_api(broker):
    broker.trading_api = kept = object()
    return kept


def details_raising(error):
    def set_up(degiro):
        degiro.errors["get_client_details"] = error

    return set_up


def details_answering(reply):
    def set_up(degiro):
        degiro.client_details = reply

    return set_up


READ_FAILURES = {
    "request raises": (details_raising(Oops("details")), Oops),
    "Ctrl-C": (details_raising(KeyboardInterrupt()), KeyboardInterrupt),
    "answered None": (details_answering(None), ConnectionError),
    "no data": (details_answering({}), KeyError),
    "no intAccount": (details_answering({"data": {"id": 1}}), KeyError),
}


@pytest.mark.parametrize("options", [{}, {"totp_secret_key": "K"}, {"one_time_password": "012345"}],
                         ids=["password", "setup key", "code"])
@pytest.mark.parametrize("failure", READ_FAILURES)
def test_a_failed_read_of_the_number_signs_the_first_session_out(broker, degiro, kept_api, failure, options):
    set_up, raised = READ_FAILURES[failure]
    set_up(degiro)

    with pytest.raises(raised) as caught:
        broker.authenticate_with_username_password(**SIGN_IN, **options)

    assert degiro.names() == [*SIGNED_IN, "api1.logout"]
    assert broker.trading_api is kept_api and broker.int_account is None
    if failure == "request raises":
        assert caught.value is degiro.errors["get_client_details"]  # the very error, not a new one


def test_a_failed_sign_out_is_logged_and_the_first_error_goes_up(broker, degiro, kept_api, caplog):
    degiro.client_details = {}
    degiro.errors["logout"] = Oops("the session could not be ended")
    caplog.set_level(logging.WARNING, logger="velmora")

    with pytest.raises(KeyError) as caught:
        broker.authenticate_with_username_password(**SIGN_IN)

    assert caught.value.args == ("data",)
    assert [(record.name, record.levelname, record.getMessage()) for record in caplog.records] == [
        ("velmora", "WARNING", "signing out the first session after the account number could not be read failed "
         "too: Oops: the session could not be ended"),
    ]


def test_ctrl_c_during_that_sign_out_goes_up_with_the_first_error_as_its_context(broker, degiro, kept_api):
    degiro.client_details = {"data": {}}
    degiro.errors["logout"] = interrupt = KeyboardInterrupt()

    with pytest.raises(KeyboardInterrupt) as caught:
        broker.authenticate_with_username_password(**SIGN_IN)

    assert caught.value is interrupt
    assert isinstance(caught.value.__context__, KeyError)
    assert broker.trading_api is kept_api


@pytest.fixture
def waits(monkeypatch):
    """The waits for a code window, recorded instead of slept; the clock stands 10 s into a window."""
    slept = []
    monkeypatch.setattr(first_session, "clock", lambda: 1_800_000_010.25)
    monkeypatch.setattr(first_session, "sleep", slept.append)
    return slept


@pytest.fixture
def apis_without_credentials(impl, degiro, monkeypatch):
    """API objects that cannot take the account number after connecting (no ``credentials``)."""

    def api_without_credentials(*args, **kwargs):
        api = degiro.DegiroAPI(*args, **kwargs)
        del api.credentials
        return api

    monkeypatch.setattr(impl.dutchlink, "DegiroAPI", api_without_credentials)


def test_a_setup_key_signs_in_again_only_in_the_next_code_window(broker, degiro, waits, apis_without_credentials):
    degiro.client_details = {"data": {"intAccount": ACCOUNT}}

    broker.authenticate_with_username_password(**SIGN_IN, totp_secret_key="K")

    assert degiro.calls[len(SIGNED_IN):] == [
        call("api1.logout"),
        call("Credentials", username="jane", password="secret", int_account=ACCOUNT, totp_secret_key="K"),
        call("DegiroAPI", degiro.credentials[1]),
        call("api2.connect"),
    ]
    assert waits == [19.75 + first_session.PAST_THE_EDGE]  # to the window's end, and a little past it
    assert broker.trading_api is degiro.apis[1]


def test_with_credentials_to_take_the_number_nothing_waits(broker, degiro, waits):
    degiro.client_details = {"data": {"intAccount": ACCOUNT}}

    broker.authenticate_with_username_password(**SIGN_IN, totp_secret_key="K")

    assert degiro.names() == SIGNED_IN
    assert waits == []
    assert degiro.apis[0].credentials.int_account == ACCOUNT
