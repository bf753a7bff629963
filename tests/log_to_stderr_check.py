"""A program that logs everything to stderr, signing in to a fake DEGIRO whose portfolio answers are malformed.

Meant for a fresh interpreter without the stand-in of ``sandbox/`` on its
import path (see over_http_check.py). It calls
``logging.basicConfig(level=logging.DEBUG)`` first, as a program may, then signs
in each way DEGIRO offers (the password, an approval in the app, the
authenticator's setup key, a one-time code), reads the holdings and signs out.
Each portfolio answer carries a header line that is no header, on which urllib3
warns with the request's address (``;jsessionid=`` and ``sessionId=`` in it).
stderr is left to the caller; stdout gets one JSON list of every secret that
stderr must not hold.
"""

from __future__ import annotations

import json
import logging
import sys

from over_http_check import (
    ONE_TIME_CODE, POLL_SECONDS, SAMPLE_ACCOUNT_FILE, SETUP_KEY, UNAVAILABLE, library_unavailable,
)

SIGN_INS = [
    ("password", {}),
    ("in-app", {}),
    ("totp", {"totp_secret_key": SETUP_KEY}),
    ("totp", {"one_time_password": ONE_TIME_CODE}),
]


def main() -> None:
    reason = library_unavailable()
    if reason is not None:
        print(f"current client library not usable: {reason}")
        sys.exit(UNAVAILABLE)
    logging.basicConfig(level=logging.DEBUG)

    from fake_degiro_server import FakeDegiroServer, point_library_at

    import velmora.connector.sign_in
    from velmora.brokers import Brokers
    from velmora.selector import BrokerFactory

    velmora.connector.sign_in.APPROVAL_POLL_SECONDS = POLL_SECONDS
    account = json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))
    secrets = [account["password"], SETUP_KEY, ONE_TIME_CODE]
    for way, second_factor in SIGN_INS:
        server = FakeDegiroServer(account, way)
        server.totp_secret_key = SETUP_KEY
        if "one_time_password" in second_factor:
            server.expected_code = ONE_TIME_CODE
        server.malformed_header_route = "UPDATE"
        with server:
            point_library_at(server)
            broker = BrokerFactory.create_broker(Brokers.DEGIRO)
            broker.authenticate_with_username_password(
                username=account["username"], password=account["password"], **second_factor
            )
            broker.get_current_stock_holdings()
            broker.logout_with_username_password()
        secrets += server.issued
        secrets += [entry["body"]["oneTimePassword"] for entry in server.requests
                    if isinstance(entry.get("body"), dict) and "oneTimePassword" in entry["body"]]
    json.dump(secrets, sys.stdout)


if __name__ == "__main__":
    main()
