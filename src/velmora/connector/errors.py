"""What a sign-in at DEGIRO raises when it does not succeed.

Every class is a ``ConnectionError``; the client library's own error is the
``__context__`` of each. The messages say what happened and what to do, and
never hold the password or the authenticator's setup key.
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
