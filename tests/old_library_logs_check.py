"""What an old release of the client library (3.0.1 to 3.0.6) logs, over HTTP to the fake DEGIRO on 127.0.0.1.

Meant for a fresh interpreter without the stand-in of ``sandbox/`` on its path,
so that ``degiro_connector`` is the release installed from PyPI, which
``velmora.dutchlink`` (native, or the twin) then uses as it is. Each scenario
signs in with a wrong account number, so that the portfolio request is refused
(the library logs its address, session id in it, at CRITICAL), once as a
program that configured no logging and once with every record kept. One JSON
document goes to stdout; when the installed release is not an old one, it
prints why and exits with UNAVAILABLE.
"""

from __future__ import annotations

import importlib
import importlib.util
import io
import json
import logging
import sys

from over_http_check import SAMPLE_ACCOUNT_FILE, UNAVAILABLE, WRONG_ACCOUNT, Records, error_chain, texts_of


def old_library_unavailable() -> str | None:
    if importlib.util.find_spec("degiro_connector") is None:
        return "no degiro_connector installed"
    if importlib.util.find_spec("degiro_connector.core.helpers.pb_handler") is None:
        return "the installed degiro_connector is a current release, which velmora's layer works over"
    return None


def run(package: str, account: dict, no_logging: bool) -> dict:
    from fake_degiro_server import FakeDegiroServer, point_library_at

    dutchlink = importlib.import_module(f"{package}.dutchlink")
    root = logging.getLogger()
    records = Records()
    stderr = io.StringIO()
    if no_logging:
        root.setLevel(logging.WARNING)  # as a program that configured none: Python's last-resort handler
        sys.stderr = stderr
    else:
        root.addHandler(records)
        root.setLevel(logging.DEBUG)
    server = FakeDegiroServer(account)
    error = None
    with server:
        point_library_at(server)
        broker = dutchlink.BrokerDeGiro()
        try:
            broker.authenticate_with_username_password(
                username=account["username"], password=account["password"], int_account=WRONG_ACCOUNT,
            )
            broker.get_current_stock_holdings()
        except Exception as caught:  # noqa: BLE001  (recorded for the tests to judge)
            error = caught
        requests = [entry["path"] for entry in server.requests]
    root.removeHandler(records)
    sys.stderr = sys.__stderr__
    secrets = [account["password"], *server.issued]
    texts = [text for _, _, text in records.lines] + [stderr.getvalue()]
    return {
        "error": error_chain(error),
        "requests": requests,
        "issued": len(server.issued),
        "stderr": stderr.getvalue(),
        "records": [[name, level] for name, level, _ in records.lines],
        "library_lines": [text for name, _, text in records.lines if name == "velmora.degiro"],
        "secrets_shown": sum(secret in text for secret in secrets for text in texts + texts_of(error)),
    }


def main() -> None:
    reason = old_library_unavailable()
    if reason is not None:
        print(f"old client library not installed: {reason}")
        sys.exit(UNAVAILABLE)
    account = json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))
    package = sys.argv[1]
    report = {
        "no logging configured": run(package, account, no_logging=True),
        "every record kept": run(package, account, no_logging=False),
    }
    json.dump(report, sys.stdout)


if __name__ == "__main__":
    main()
