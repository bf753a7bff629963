"""What a sign-in at DEGIRO, or a request after it, raises when it does not succeed.

Every class is a ``ConnectionError``; the client library's own error is the
``__context__`` of each sign-in error. The messages say what happened and what
to do, and never hold the password, the authenticator's setup key or a
session id.
"""


class SignInError(ConnectionError):
    """DEGIRO did not open a session."""


class WrongCredentialsError(SignInError):
    """DEGIRO refused the user name, the password or the one-time code."""


class CaptchaRequiredError(SignInError):
    """DEGIRO wants a captcha solved, which only its website can show."""


class MaintenanceError(SignInError):
    """DEGIRO is down for scheduled maintenance."""


class SecondFactorRequiredError(SignInError):
    """The account signs in with an authenticator app, and no code was given."""


class SmsCodeRequiredError(SignInError):
    """DEGIRO asks for a code sent by SMS, which no release of the client library can send back."""


class NoNetworkError(SignInError):
    """DEGIRO could not be reached at all."""


class SignInTimeoutError(SignInError, TimeoutError):
    """DEGIRO did not answer a request in time."""


class ApprovalTimeoutError(SignInTimeoutError):
    """Nobody approved the sign-in in the DEGIRO app in time."""


class RequestError(ConnectionError):
    """A request after the sign-in failed: the client library gave up and answered None."""


class RequestRefusedError(RequestError):
    """DEGIRO answered a request with an HTTP error; the message names the status and DEGIRO's text."""

    def __init__(self, message: str, status: int, degiro_text: str) -> None:
        super().__init__(message)
        self.status = status
        self.degiro_text = degiro_text


class RequestTimeoutError(RequestError, TimeoutError):
    """DEGIRO did not finish answering a request within the time limit, which the message names."""
