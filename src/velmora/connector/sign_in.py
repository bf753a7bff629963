"""Signing in at DEGIRO through the client library, as DEGIRO asks for it today.

DEGIRO answers a sign-in without a code of an authenticator app by asking the
user to approve it in the DEGIRO app (status 12). The sign-in then asks again
about every five seconds, with the token DEGIRO gave, until the user has
approved it (status 3 means not yet) or the time for it is up.

Every other refusal becomes one of the errors of ``velmora.connector.errors``,
raised while the library's error is being handled, so that it is the new
error's ``__context__``. A refusal is never retried: after a few wrong
passwords DEGIRO locks the account behind a captcha.
"""

from __future__ import annotations

import logging
import time
from collections.abc import Callable

import requests
from degiro_connector.core.exceptions import CaptchaRequiredError as LibraryCaptchaRequiredError
from degiro_connector.core.exceptions import DeGiroConnectionError
from degiro_connector.core.exceptions import MaintenanceError as LibraryMaintenanceError
from degiro_connector.trading.api import API as LibraryAPI

from velmora.connector import errors
from velmora.connector.transport import ScheduledMaintenance, TimedSessions

logger = logging.getLogger("velmora")

# How often DEGIRO is asked whether the sign-in was approved, as the client library's own example does.
# Read at each wait, like the clock below, so that tests need not wait as long.
APPROVAL_POLL_SECONDS = 5.0
sleep = time.sleep
monotonic = time.monotonic

STATUS_WAITING_FOR_APPROVAL = 3
STATUS_BAD_CREDENTIALS = 3
STATUS_SECOND_FACTOR_NEEDED = 6
STATUS_SMS_CODE_NEEDED = 7
STATUS_APPROVAL_NEEDED = 12


def connect(
    library_api: LibraryAPI,
    sessions: TimedSessions,
    approval_timeout: float,
    on_approval_request: Callable[[str], object] | None,
    on_secret: Callable[[str], object] = lambda secret: None,
) -> bool:
    """Open a session; True when it had to be approved in the DEGIRO app.

    ``on_secret`` learns the in-app token DEGIRO sends, which must stay out of every log.
    """
    try:
        attempt(library_api, sessions)
        return False
    except DeGiroConnectionError as error:
        if status_of(error) != STATUS_APPROVAL_NEEDED or sessions.failure is not None:
            raise refusal(error, sessions, library_api)  # noqa: B904  (the library's error is the context)
        token = error.error_details.in_app_token
        if token:
            on_secret(token)
        else:
            raise errors.SignInError(  # noqa: B904
                "DEGIRO asked for an approval in its app but sent no token to wait for it with"
            )
    wait_for_approval(library_api, sessions, token, approval_timeout, on_approval_request)
    return True


def wait_for_approval(
    library_api: LibraryAPI,
    sessions: TimedSessions,
    token: str,
    approval_timeout: float,
    on_approval_request: Callable[[str], object] | None,
) -> None:
    prompt = f"Open the DEGIRO app and approve this sign-in (waiting up to {approval_timeout:g} s)."
    logger.warning(prompt)
    if on_approval_request is not None:
        on_approval_request(prompt)
    deadline = monotonic() + approval_timeout
    library_api.credentials.in_app_token = token
    try:
        while True:
            sleep(max(0.0, min(APPROVAL_POLL_SECONDS, deadline - monotonic())))
            try:
                attempt(library_api, sessions)
            except DeGiroConnectionError as error:
                if status_of(error) != STATUS_WAITING_FOR_APPROVAL or sessions.failure is not None:
                    raise refusal(error, sessions, library_api)  # noqa: B904
                if monotonic() >= deadline:
                    raise errors.ApprovalTimeoutError(  # noqa: B904
                        f"the sign-in was not approved in the DEGIRO app within {approval_timeout:g} s: "
                        "sign in again and approve it in the app, or allow more time with approval_timeout"
                    )
                continue
            logger.info("The sign-in was approved in the DEGIRO app.")
            return
    finally:
        # The token is good for this one sign-in only.
        library_api.credentials.in_app_token = None


def attempt(library_api: LibraryAPI, sessions: TimedSessions) -> None:
    sessions.forget()
    library_api.connect()


def status_of(error: DeGiroConnectionError) -> int | None:
    details = error.error_details
    return None if details is None else details.status


def refusal(error: DeGiroConnectionError, sessions: TimedSessions, library_api: LibraryAPI) -> errors.SignInError:
    """The error that says what the refused sign-in means, for the handler of ``error`` to raise."""
    if error.__context__ is None and sessions.failure is not None:
        # The library logs why the request failed and raises anew without it.
        error.__context__ = sessions.failure
    return classify(error, sessions, library_api)


def classify(error: DeGiroConnectionError, sessions: TimedSessions, library_api: LibraryAPI) -> errors.SignInError:
    failure = sessions.failure
    if isinstance(error, LibraryMaintenanceError) or isinstance(failure, ScheduledMaintenance):
        return errors.MaintenanceError("DEGIRO is down for scheduled maintenance: try again later")
    if isinstance(failure, requests.Timeout):
        return errors.SignInTimeoutError(
            f"DEGIRO did not answer the sign-in within {sessions.timeout:g} s: try again later, "
            "or allow more time with request_timeout"
        )
    if isinstance(failure, requests.ConnectionError):
        return errors.NoNetworkError(
            "could not reach DEGIRO: check the network connection"
        )
    if isinstance(error, LibraryCaptchaRequiredError):
        return errors.CaptchaRequiredError(
            "DEGIRO demands a captcha: sign in once on DEGIRO's website, then try again"
        )
    details = error.error_details
    status = status_of(error)
    if status == STATUS_BAD_CREDENTIALS:
        with_code = bool(library_api.credentials.one_time_password or library_api.credentials.totp_secret_key)
        what = "the user name, the password or the one-time code" if with_code else "the user name or the password"
        failures = "" if details.login_failures is None else f" (failed attempts in a row: {details.login_failures})"
        return errors.WrongCredentialsError(
            f"DEGIRO refused {what}{failures}: check them before trying again, "
            "since after a few failures DEGIRO demands a captcha"
        )
    if status == STATUS_SECOND_FACTOR_NEEDED:
        return errors.SecondFactorRequiredError(
            "this account signs in with a code of an authenticator app: pass totp_secret_key (the setup key "
            "of the app) or one_time_password (the code it shows now)"
        )
    if status == STATUS_SMS_CODE_NEEDED:
        return errors.SmsCodeRequiredError(
            "DEGIRO asks for a code it sent by SMS, which no release of the DEGIRO client library supports: "
            "set up an authenticator app for the account, or approval in the DEGIRO app, and sign in with that"
        )
    if details is None:
        return errors.SignInError(f"DEGIRO gave no session, and its answer could not be read: {error}")
    text = f" {details.status_text}" if details.status_text else ""
    return errors.SignInError(f"DEGIRO refused the sign-in (status {status}{text}): {error}")
