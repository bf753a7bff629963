"""Print the current stock holdings of a DEGIRO account.

By default this reads the fictitious sample account of the offline stand-in
client library in ``sandbox/``; no account is needed::

    python examples/holdings.py            # a table
    python examples/holdings.py --json     # the raw JSON text

Point it at a real account with ``--user``; the password is asked for without
echo and is never printed or stored::

    python examples/holdings.py --user YOUR_USER_NAME [--int-account NUMBER]

A second factor, as the account has it set up:

- an authenticator app: put its setup key in the environment variable
  DEGIRO_TOTP_SECRET (never on the command line, where other users of the
  machine can see it); without it the program asks for the app's current code
  when DEGIRO wants one;
- approval in the DEGIRO app: the program says when to approve, and waits.
"""

from __future__ import annotations

import argparse
import getpass
import json
import logging
import os
import sys
from pathlib import Path
from typing import Any

from velmora.connector.errors import SecondFactorRequiredError

SETUP_KEY_VARIABLE = "DEGIRO_TOTP_SECRET"
SANDBOX = Path(__file__).resolve().parents[1] / "sandbox"
SAMPLE_ACCOUNT = Path(__file__).resolve().parents[1] / "src" / "velmora" / "sample" / "account.json"

COLUMNS = (("Company", "company"), ("Ticker", "ticker_suffix"), ("Quantity", "quantity"),
           ("Currency", "currency"), ("Exchange", "exchange_name"))


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="Print the current stock holdings of a DEGIRO account.")
    parser.add_argument("--json", action="store_true", help="print the raw JSON text instead of a table")
    parser.add_argument("--user", help="user name of a real account (needs the published client library)")
    parser.add_argument("--int-account", type=int, help="account number; fetched from DEGIRO when left out")
    parser.add_argument("--broker", default="DEGIRO", help="broker identifier (default: DEGIRO)")
    options = parser.parse_args(argv)
    if options.int_account is not None and options.user is None:
        parser.error("--int-account needs --user: the sample account has its own number")
    return options


def sign_in_arguments(options: argparse.Namespace) -> dict[str, Any]:
    """The keyword arguments of the sign-in: the sample account's, or the user's."""
    if options.user is None:
        sample = json.loads(SAMPLE_ACCOUNT.read_text(encoding="utf-8"))
        return {"username": sample["username"], "password": sample["password"]}
    arguments: dict[str, Any] = {
        "username": options.user,
        "password": getpass.getpass("DEGIRO password: "),
        "on_approval_request": announce,
    }
    if options.int_account is not None:
        arguments["int_account"] = options.int_account
    setup_key = os.environ.get(SETUP_KEY_VARIABLE)
    if setup_key:
        arguments["totp_secret_key"] = setup_key
    return arguments


def announce(prompt: str) -> None:
    print(prompt, file=sys.stderr, flush=True)


def wants_a_code(error: BaseException) -> bool:
    """Whether DEGIRO refused the sign-in for want of an authenticator code (the cause is down the context chain)."""
    cause: BaseException | None = error
    while cause is not None:
        if isinstance(cause, SecondFactorRequiredError):
            return True
        cause = cause.__context__
    return False


def sign_in(broker: Any, credentials: dict[str, Any]) -> None:
    try:
        broker.authenticate_with_username_password(**credentials)
    except ConnectionError as error:
        if not wants_a_code(error) or "totp_secret_key" in credentials or not sys.stdin.isatty():
            raise
        code = input("Code of your authenticator app: ").strip()
        broker.authenticate_with_username_password(**credentials, one_time_password=code)


def quantity_text(quantity: Any) -> str:
    if isinstance(quantity, float) and quantity.is_integer():
        return str(int(quantity))
    return str(quantity)


def holdings_table(holdings: list[dict[str, Any]]) -> str:
    rows = [[quantity_text(h[key]) if key == "quantity" else str(h[key] if h[key] is not None else "-")
             for _, key in COLUMNS] for h in holdings]
    headers = [title for title, _ in COLUMNS]
    widths = [max(len(cell) for cell in column) for column in zip(headers, *rows)]
    right_aligned = {2}

    def line(cells: list[str]) -> str:
        return "  ".join(cell.rjust(width) if i in right_aligned else cell.ljust(width)
                         for i, (cell, width) in enumerate(zip(cells, widths))).rstrip()

    return "\n".join([line(headers), line(["-" * width for width in widths]), *map(line, rows)])


def main(argv: list[str]) -> int:
    try:
        return read_and_print(parse_arguments(argv))
    except KeyboardInterrupt:
        return 130  # Ctrl-C, at a prompt or while waiting: no traceback; a signed-in session was signed out


def read_and_print(options: argparse.Namespace) -> int:
    if options.user is None:
        sys.path.insert(0, str(SANDBOX))  # the offline stand-in of the client library
    try:
        from velmora.selector import BrokerFactory
    except ModuleNotFoundError as error:
        if error.name == "degiro_connector":
            print("error: the DEGIRO client library is not installed: pip install degiro-connector",
                  file=sys.stderr)
            return 1
        raise
    # The sign-in's own message (the wait for an approval) is printed by announce(), and
    # its errors say what went wrong; the client library would log each refused attempt too.
    for name in ("velmora", "degiro_connector"):
        logging.getLogger(name).addHandler(logging.NullHandler())
        logging.getLogger(name).propagate = False
    credentials = sign_in_arguments(options)
    try:
        broker = BrokerFactory.create_broker(options.broker)
        sign_in(broker, credentials)
        try:
            holdings_json = broker.get_current_stock_holdings()
        finally:
            broker.logout_with_username_password()
    except (ConnectionError, ValueError, NotImplementedError, TimeoutError) as error:
        print(f"error: {error}", file=sys.stderr)
        return 1
    if options.json:
        print(holdings_json)
    else:
        print(holdings_table(json.loads(holdings_json)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
