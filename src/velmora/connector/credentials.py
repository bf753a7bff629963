"""``Credentials``: who signs in, with which second factor, and how long the sign-in may wait.

The user name, the password and the second factor go into the client library's
own credentials model, which its requests read; nothing else here keeps them.
No secret shows in a repr or in a message: not the password, the
authenticator's setup key, the one-time code nor the in-app token the sign-in
waits with. Values are checked before the model sees them, so that a wrong one
is refused without being echoed.
"""

from __future__ import annotations

import base64
import binascii
import math
from collections.abc import Callable
from typing import Any

from degiro_connector.trading.models.credentials import Credentials as LibraryCredentials
from pydantic import ConfigDict, Field

DEFAULT_APPROVAL_TIMEOUT = 120.0  # seconds to wait for an approval in the DEGIRO app
DEFAULT_REQUEST_TIMEOUT = 30.0  # seconds for DEGIRO to answer one HTTP request
CODE_DIGITS = 6


class HiddenSecretsCredentials(LibraryCredentials):
    """The library's credentials, with the secrets kept out of reprs and errors.

    The one-time code is text: the library's int field drops a leading zero, and
    it sends the code as ``str()`` of the field, so text reaches DEGIRO unchanged.
    """

    model_config = ConfigDict(hide_input_in_errors=True)

    password: str = Field(repr=False)
    totp_secret_key: str | None = Field(default=None, repr=False)
    one_time_password: str | None = Field(default=None, repr=False)  # type: ignore[assignment]  # text, see above
    # Set while a sign-in waits for the approval in the DEGIRO app: it stands for the user until then.
    in_app_token: str | None = Field(default=None, repr=False)


class Credentials:
    def __init__(
        self,
        *,
        username: str,
        password: str,
        int_account: int | str | None = None,
        totp_secret_key: str | None = None,
        one_time_password: str | int | None = None,
        approval_timeout: float = DEFAULT_APPROVAL_TIMEOUT,
        on_approval_request: Callable[[str], object] | None = None,
        request_timeout: float = DEFAULT_REQUEST_TIMEOUT,
    ) -> None:
        for name, value in (("username", username), ("password", password)):
            if not isinstance(value, str):
                raise TypeError(f"{name} must be text, not {type(value).__name__}")
        if totp_secret_key is not None and one_time_password is not None:
            raise ValueError("give either totp_secret_key or one_time_password, not both")
        if on_approval_request is not None and not callable(on_approval_request):
            raise TypeError("on_approval_request must be callable")
        self.library_credentials = HiddenSecretsCredentials(
            username=username,
            password=password,
            int_account=int(int_account) if isinstance(int_account, str) else int_account,
            totp_secret_key=None if totp_secret_key is None else setup_key(totp_secret_key),
            one_time_password=None if one_time_password is None else code_text(one_time_password),
        )
        self.approval_timeout = seconds("approval_timeout", approval_timeout)
        self.on_approval_request = on_approval_request
        self.request_timeout = seconds("request_timeout", request_timeout)

    def __repr__(self) -> str:
        library = self.library_credentials
        if library.one_time_password is not None:
            second_factor = "one-time code"
        elif library.totp_secret_key is not None:
            second_factor = "authenticator setup key"
        else:
            second_factor = "none"
        return (
            f"Credentials(username={library.username!r}, int_account={library.int_account!r}, "
            f"second factor: {second_factor})"
        )


def setup_key(secret: Any) -> str:
    """The authenticator app's setup key as base32 text, as DEGIRO shows it (spaces and case do not matter)."""
    if not isinstance(secret, str):
        raise TypeError(f"totp_secret_key must be text, not {type(secret).__name__}")
    key = "".join(secret.split()).upper()
    try:
        base64.b32decode(key + "=" * (-len(key) % 8))
    except (binascii.Error, ValueError):
        raise ValueError(
            "totp_secret_key is not an authenticator setup key (base32 text, the key DEGIRO shows when the "
            "authenticator app is set up)"
        ) from None
    if not key:
        raise ValueError("totp_secret_key is empty")
    return key


def code_text(code: Any) -> str:
    """A one-time code as the six digits DEGIRO expects; an int gets back the leading zeros it lost."""
    if isinstance(code, bool) or not isinstance(code, (int, str)):
        raise TypeError(f"one_time_password must be text or an int, not {type(code).__name__}")
    if isinstance(code, int):
        if code < 0:
            raise ValueError("one_time_password must be the digits of the code")
        return f"{code:0{CODE_DIGITS}d}"
    text = "".join(code.split())
    if not (text.isascii() and text.isdigit()):
        raise ValueError("one_time_password must be the digits of the code")
    return text


def seconds(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not (value > 0 and math.isfinite(value)):
        raise ValueError(f"{name} must be a positive number of seconds")
    return float(value)
