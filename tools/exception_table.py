"""Prints the README's table of exceptions: what each call raises, and when.

    python tools/exception_table.py            # print the table
    python tools/exception_table.py --write    # rewrite it in README.md

Every row carries a case that makes the call fail in that way, run against the
offline stand-in of the client library in sandbox/. tests/test_readme.py runs
each case against the package and checks that it raises exactly the exception
the row states, and that README.md holds the table as printed here, so the
documented exceptions cannot drift from the code.
"""

from __future__ import annotations

import contextlib
import functools
import sys
import types
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

ROOT = Path(__file__).resolve().parents[1]
README = ROOT / "README.md"
BEGIN = "<!-- exception-table:begin -->"
END = "<!-- exception-table:end -->"

if str(ROOT / "sandbox") not in sys.path:
    sys.path.insert(0, str(ROOT / "sandbox"))  # the stand-in client library and its sample account

SAMPLE_USER = "demo"
SAMPLE_PASSWORD = "offline-demo-password"

Case = Callable[[types.SimpleNamespace], Any]


@dataclass(frozen=True)
class Row:
    call: str  # empty: the same call as the row before
    exception: type[BaseException]
    message: str | None  # None: the message varies (the type is what is stated)
    when: str
    case: Case
    prefix: bool = False  # the message starts with `message`; the rest comes from elsewhere
    tail: str = ""  # shown after the ellipsis of a prefix

    def shown(self) -> str:
        if self.message is None:
            return f"`{self.exception.__name__}`"
        rest = f"…{self.tail}" if self.prefix else ""
        return f'`{self.exception.__name__}("{self.message}{rest}")`'

    def states(self, error: BaseException) -> bool:
        """Whether `error` is exactly what this row says."""
        if type(error) is not self.exception or self.message is None:
            return type(error) is self.exception
        text = str(error)
        return text.startswith(self.message) if self.prefix else text == self.message


# --- the cases ----------------------------------------------------------------


def new_broker(modules: types.SimpleNamespace) -> Any:
    return modules.dutchlink.BrokerDeGiro()


def signed_in(modules: types.SimpleNamespace) -> Any:
    broker = new_broker(modules)
    broker.authenticate_with_username_password(username=SAMPLE_USER, password=SAMPLE_PASSWORD)
    return broker


@contextlib.contextmanager
def failing(*requests: str) -> Iterator[None]:
    """The stand-in's requests fail on DEGIRO's side: logged, answered with None."""
    from degiro_connector.trading.api import API

    API.failing_requests = frozenset(requests)
    try:
        yield
    finally:
        API.failing_requests = frozenset()


@contextlib.contextmanager
def api_answering(modules: types.SimpleNamespace, **replies: Callable[..., Any]) -> Iterator[None]:
    """The broker module's API class replaced by the stand-in's, with some operations answering otherwise."""
    from degiro_connector.trading.api import API

    module = modules.dutchlink
    saved = module.DegiroAPI
    module.DegiroAPI = type("API", (API,), replies)
    try:
        yield
    finally:
        module.DegiroAPI = saved


def quietly(function: Case) -> Case:
    """Runs a case with the stand-in's logging of failed requests silenced."""

    @functools.wraps(function)
    def run(modules: types.SimpleNamespace) -> Any:
        import logging

        logger = logging.getLogger("degiro_connector.trading.api")
        disabled, logger.disabled = logger.disabled, True
        try:
            return function(modules)
        finally:
            logger.disabled = disabled

    return run


def unsupported_broker(modules: types.SimpleNamespace) -> Any:
    return modules.selector.BrokerFactory.create_broker("x")


def empty_password(modules: types.SimpleNamespace) -> Any:
    return new_broker(modules).authenticate_with_username_password(username=SAMPLE_USER, password="")


def wrong_password(modules: types.SimpleNamespace) -> Any:
    return new_broker(modules).authenticate_with_username_password(username=SAMPLE_USER, password="wrong")


@quietly
def client_details_unanswered(modules: types.SimpleNamespace) -> Any:
    with failing("get_client_details"):
        return signed_in(modules)


def client_details_without_account(modules: types.SimpleNamespace) -> Any:
    with api_answering(modules, get_client_details=lambda self: {"data": {}}):
        return signed_in(modules)


def email_sign_in(modules: types.SimpleNamespace) -> Any:
    return new_broker(modules).authenticate_with_email_password(email="you@example.com", password="secret")


def token_sign_in(modules: types.SimpleNamespace) -> Any:
    return new_broker(modules).authenticate_with_token(token="token")


def holdings_before_sign_in(modules: types.SimpleNamespace) -> Any:
    return new_broker(modules).get_current_stock_holdings()


@quietly
def holdings_after_sign_out(modules: types.SimpleNamespace) -> Any:
    broker = signed_in(modules)
    broker.logout_with_username_password()
    return broker.get_current_stock_holdings()


@quietly
def product_details_unanswered(modules: types.SimpleNamespace) -> Any:
    broker = signed_in(modules)
    with failing("get_products_info"):
        return broker.get_current_stock_holdings()


@quietly
def product_configuration_unanswered(modules: types.SimpleNamespace) -> Any:
    broker = signed_in(modules)
    with failing("get_products_config"):
        return broker.get_current_stock_holdings()


def reply_without_exchanges(modules: types.SimpleNamespace) -> Any:
    with api_answering(modules, get_products_config=lambda self, raw=False: {"countries": []}):
        return signed_in(modules).get_current_stock_holdings()


def holdings_without_connection(modules: types.SimpleNamespace) -> Any:
    from degiro_connector.trading.api import API

    broker = signed_in(modules)
    broker.trading_api = API(broker.trading_api.credentials)  # made, never connected
    return broker.get_current_stock_holdings()


def session_expired(modules: types.SimpleNamespace) -> Any:
    def expired(self: Any, request_list: Any, raw: bool = False) -> Any:
        raise TimeoutError("Connection has probably expired.")  # the published library's text

    with api_answering(modules, get_update=expired):
        return signed_in(modules).get_current_stock_holdings()


def logout_before_sign_in(modules: types.SimpleNamespace) -> Any:
    return new_broker(modules).logout_with_username_password()


def wrong_arguments(modules: types.SimpleNamespace) -> Any:
    return new_broker(modules).get_current_stock_holdings("extra")


def mean_of_a_tuple(modules: types.SimpleNamespace) -> Any:
    return modules.compiled.harmonic_mean((1.0, 2.0))


def mean_with_a_zero(modules: types.SimpleNamespace) -> Any:
    return modules.compiled.harmonic_mean([2.0, 0.0])


def mean_of_text(modules: types.SimpleNamespace) -> Any:
    return modules.compiled.harmonic_mean(["2"])


UNANSWERED = "(the session may have expired, or the account number is wrong): sign in again"
SIGN_IN = "`authenticate_with_username_password(**kw)`"
HOLDINGS = "`get_current_stock_holdings()`"
ROWS = [
    Row("`BrokerFactory.create_broker(x)`", ValueError, "Unsupported broker: x",
        "`x` is not equal to `Brokers.DEGIRO` (the text `\"DEGIRO\"` is equal to it; `\"degiro\"` is not)",
        unsupported_broker),
    Row(SIGN_IN, ValueError, "Both 'username' and 'password' must be provided.",
        "a missing or empty user name or password", empty_password),
    Row("", ConnectionError, "Failed to authenticate with Degiro API: ",
        "the client library could not sign in (wrong password, two-factor login required, network); the "
        "library's own error is the exception's `__context__`", wrong_password, prefix=True),
    Row("", ConnectionError,
        "DEGIRO did not answer the client details request (the session may have expired, or DEGIRO could not be "
        "reached): sign in again",
        "the client library answered the request for the account number with `None` (it logs why)",
        client_details_unanswered),
    Row("", KeyError, None, "DEGIRO's client details lack `data` or `intAccount`", client_details_without_account),
    Row("`authenticate_with_email_password(**kw)`", NotImplementedError,
        "DEGIRO does not support authentication with email and password.", "always", email_sign_in),
    Row("`authenticate_with_token(**kw)`", NotImplementedError, "DEGIRO does not support authentication with tokens.",
        "always", token_sign_in),
    Row(HOLDINGS, AttributeError, "'NoneType' object has no attribute 'get_update'",
        "called before signing in (nothing is sent)", holdings_before_sign_in),
    Row("", ConnectionError, f"DEGIRO did not answer the portfolio request {UNANSWERED}",
        "the client library answered the portfolio request with `None` (it logs why): after signing out, with a "
        "wrong `int_account`, an expired session, an HTTP error", holdings_after_sign_out),
    Row("", ConnectionError, f"DEGIRO did not answer the product details request {UNANSWERED}",
        "the same for the product details request", product_details_unanswered),
    Row("", ConnectionError,
        "DEGIRO did not answer the product configuration request (the session may have expired): sign in again",
        "the same for the request of the exchange list", product_configuration_unanswered),
    Row("", KeyError, None, "a reply of DEGIRO lacks a key the holdings need (`portfolio`, `values`, `data`, "
        "`exchanges`, or a position's `value`, `id` or `size`, a product's details, an exchange's `id`)",
        reply_without_exchanges),
    Row("", ConnectionError, "Connection required.", "raised by the client library: the API object is not connected",
        holdings_without_connection),
    Row("", TimeoutError, "Connection has probably expired.",
        "raised by the published client library after 30 minutes without a successful reply", session_expired),
    Row("`logout_with_username_password()`", AttributeError, "'NoneType' object has no attribute 'logout'",
        "called before signing in", logout_before_sign_in),
    Row("wrong arguments to any function", TypeError, None,
        "the same text Python gives for a Python function of that signature", wrong_arguments),
    Row("`harmonic_mean(nums)`", TypeError, "Argument 'nums' has incorrect type (expected list, got ",
        "`nums` is not exactly a `list`", mean_of_a_tuple, prefix=True, tail=")"),
    Row("", ZeroDivisionError, None, "an empty list, a zero element, or reciprocals summing to zero",
        mean_with_a_zero),
    Row("", TypeError, None, "an element that cannot divide 1", mean_of_text),
]


def table() -> str:
    lines = ["| Call | Exception | When |", "|---|---|---|"]
    lines += [f"| {row.call or ''} | {row.shown()} | {row.when} |".replace("|  |", "| |") for row in ROWS]
    return "\n".join(lines)


def readme_with_table(text: str) -> str:
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    return f"{head}{BEGIN}\n{table()}\n{END}{tail}"


if __name__ == "__main__":
    if sys.argv[1:] == ["--write"]:
        README.write_text(readme_with_table(README.read_text(encoding="utf-8")), encoding="utf-8")
    else:
        print(table())
