"""Drive velmora's DEGIRO broker through the current client library, over HTTP to a fake DEGIRO on 127.0.0.1.

Meant for a fresh interpreter whose import path does not hold the stand-in of
``sandbox/``, so that ``degiro_connector`` is the release installed from PyPI
and ``velmora.dutchlink`` binds velmora's own layer over it. The first argument
names the implementation: ``velmora`` (the native modules) or ``twin``.

Each scenario signs in one way from ``BrokerFactory`` on, reads the holdings
(or, in one, values the portfolio) and signs out where the sign-in succeeds, and records what happened: the error
chain, what the server was sent, what was logged and announced, and where the
password or the authenticator's setup key showed up. One JSON document with
every scenario's record goes to stdout. When no current release is installed,
it prints why and exits with UNAVAILABLE.
"""

from __future__ import annotations

import importlib
import importlib.util
import io
import json
import logging
import socket
import sys
import time
from pathlib import Path

UNAVAILABLE = 3

SAMPLE_ACCOUNT_FILE = Path(__file__).resolve().parents[1] / "src" / "velmora" / "sample" / "account.json"
SETUP_KEY = "JBSWY3DPEHPK3PXP" + "QWERTY234567ABCD"  # 32 base32 characters, as DEGIRO shows them
POLL_SECONDS = 0.02  # instead of DEGIRO's five seconds
SHORT_TIMEOUT = 0.5
ONE_TIME_CODE = "012345"
WRONG_ACCOUNT = 1234567


def library_unavailable() -> str | None:
    spec = importlib.util.find_spec("degiro_connector")
    if spec is None:
        return "no degiro_connector installed"
    if "sandbox" in Path(spec.origin or "").parts:
        sys.exit("the offline stand-in is on the import path, not the published library: clear PYTHONPATH")
    if importlib.util.find_spec("degiro_connector.trading.models.credentials") is None:
        return "the installed degiro_connector is an old release, without the current sign-in"
    if importlib.util.find_spec("degiro_connector.core.helpers.pb_handler") is not None:
        return "the installed degiro_connector still has its protobuf messages, which velmora uses as they are"
    return None


class Records(logging.Handler):
    """Every record, at every level, as a handler would write it: the message, then any exception text."""

    def __init__(self) -> None:
        super().__init__(logging.DEBUG)
        self.setFormatter(logging.Formatter("%(message)s"))
        self.lines: list[tuple[str, str, str]] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.lines.append((record.name, record.levelname, self.format(record)))


def closed_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def error_chain(error: BaseException | None) -> list[list[str]]:
    chain = []
    while error is not None:
        chain.append([f"{type(error).__module__}.{type(error).__qualname__}", str(error)])
        error = error.__context__
    return chain


def texts_of(error: BaseException | None) -> list[str]:
    found = []
    while error is not None:
        found += [str(error), repr(error), repr(error.args)]
        error = error.__context__
    return found


def scenario(name, sign_in="password", **settings):
    return {"name": name, "sign_in": sign_in, **settings}


SCENARIOS = [
    scenario("password"),
    scenario("password, account number given", int_account=True),
    scenario("approval in the app", "in-app", hook=True),
    scenario("approval in the app, account number given", "in-app", int_account=True),
    scenario("approval never given", "in-app", approve_after_polls=None, approval_timeout=0.2, hook=True),
    scenario("setup key", "totp", totp_secret_key=SETUP_KEY.lower()[:16] + " " + SETUP_KEY[16:]),
    scenario("one-time code as text", "totp", one_time_password="text"),
    scenario("one-time code as int", "totp", one_time_password="int"),
    scenario("no code for an authenticator account", "totp"),
    scenario("wrong password", password="not-the-password"),
    scenario("wrong one-time code", "totp", one_time_password="wrong"),
    scenario("captcha", "captcha"),
    scenario("maintenance", "maintenance"),
    scenario("SMS code", "sms"),
    scenario("no network", closed=True),
    scenario("no answer", "silent", request_timeout=SHORT_TIMEOUT),
    scenario("sign-in stalled after the headers", trickle_route="LOGIN", trickle_seconds=5.0,
             request_timeout=SHORT_TIMEOUT),
    scenario("portfolio trickled", int_account=True, trickle_route="UPDATE", trickle_seconds=0.2,
             request_timeout=1.0),
    scenario("client details refused", client_details_fail=True),
    scenario("client details without the account number", client_details_without_number=True),
    scenario("setup key, client details refused", "totp", totp_secret_key=SETUP_KEY, client_details_fail=True),
    scenario("wrong account number", int_account=WRONG_ACCOUNT),
    scenario("one-time code used twice", "totp", one_time_password="text", int_account=True, again=True),
    scenario("no logging configured", "in-app", int_account=WRONG_ACCOUNT, no_logging=True),
    scenario("valuation", int_account=True, valuation=True),
    scenario("answers compressed, in chunks", gzip_chunked=True),
]


def run(package: str, settings: dict, account: dict) -> dict:
    from fake_degiro_server import FakeDegiroServer, point_library_at

    import velmora.connector.sign_in
    from velmora.brokers import Brokers

    velmora.connector.sign_in.APPROVAL_POLL_SECONDS = POLL_SECONDS
    BrokerFactory = importlib.import_module(f"{package}.selector").BrokerFactory
    dutchlink = importlib.import_module(f"{package}.dutchlink")

    records = Records()
    root = logging.getLogger()
    stderr = io.StringIO()
    if settings.get("no_logging"):
        # As a program that configured no logging: only Python's last-resort handler, to stderr.
        root.setLevel(logging.WARNING)
        sys.stderr = stderr
    else:
        root.addHandler(records)
        root.setLevel(logging.DEBUG)
    prompts: list[str] = []
    password = settings.get("password", account["password"])
    keywords = {"username": account["username"], "password": password}
    if settings.get("int_account") is True:
        keywords["int_account"] = account["clientDetails"]["data"]["intAccount"]
    elif settings.get("int_account"):
        keywords["int_account"] = settings["int_account"]
    if "totp_secret_key" in settings:
        keywords["totp_secret_key"] = settings["totp_secret_key"]
    if settings.get("hook"):
        keywords["on_approval_request"] = prompts.append
    for option in ("approval_timeout", "request_timeout"):
        if option in settings:
            keywords[option] = settings[option]

    server = FakeDegiroServer(account, settings["sign_in"])
    server.totp_secret_key = SETUP_KEY
    server.approve_after_polls = settings.get("approve_after_polls", 2)
    server.client_details_fail = settings.get("client_details_fail", False)
    server.client_details_without_number = settings.get("client_details_without_number", False)
    server.trickle_route = settings.get("trickle_route", "UPDATE")
    server.trickle_seconds = settings.get("trickle_seconds", 0.0)
    server.gzip_chunked = settings.get("gzip_chunked", False)
    record: dict = {"holdings": None, "error": []}
    with server:
        point_library_at(server)
        if settings.get("closed"):
            from degiro_connector.core.constants import urls

            urls.LOGIN = f"http://127.0.0.1:{closed_port()}/login/secure/login"
        code = settings.get("one_time_password")
        if code is not None:
            # A code whose first digit is zero shows that none is dropped on the way.
            server.expected_code = ONE_TIME_CODE
            keywords["one_time_password"] = {"text": ONE_TIME_CODE, "int": int(ONE_TIME_CODE), "wrong": "000000"}[code]
        broker = BrokerFactory.create_broker(Brokers.DEGIRO)
        error = None
        started = time.monotonic()
        try:
            broker.authenticate_with_username_password(**keywords)
            record["int_account"] = broker.int_account
            record["approved_in_app"] = broker.trading_api.approved_in_app
            if settings.get("valuation"):
                from velmora.valuation import value_portfolio

                record["valuation"] = value_portfolio(broker)
            else:
                record["holdings"] = broker.get_current_stock_holdings()
            broker.logout_with_username_password()
        except Exception as caught:  # noqa: BLE001  (recorded for the tests to judge)
            error = caught
        record["seconds"] = time.monotonic() - started
        record["error"] = error_chain(error)
        again = None
        if settings.get("again"):
            # The same sign-in once more, as a second program would with the code still on screen.
            try:
                BrokerFactory.create_broker(Brokers.DEGIRO).authenticate_with_username_password(**keywords)
            except Exception as caught:  # noqa: BLE001
                again = caught
            record["error_again"] = error_chain(again)
        record["requests"] = server.requests
        record["credentials_type"] = f"{dutchlink.Credentials.__module__}.{dutchlink.Credentials.__qualname__}"
    root.removeHandler(records)
    sys.stderr = sys.__stderr__
    record["stderr"] = stderr.getvalue()
    record["velmora_log"] = [[level, text] for name, level, text in records.lines if name == "velmora"]
    # What a handler at WARNING, or the last-resort handler, would show besides velmora's own lines.
    record["loud_log"] = [[name, level] for name, level, _ in records.lines
                          if name != "velmora" and logging.getLevelName(level) >= logging.WARNING]
    record["library_log_levels"] = sorted({level for name, level, _ in records.lines if name == "velmora.degiro"})
    record["prompts"] = prompts

    codes_sent = [entry["body"]["oneTimePassword"] for entry in server.requests
                  if isinstance(entry.get("body"), dict) and "oneTimePassword" in entry["body"]]
    secrets = [account["password"], password, SETUP_KEY, settings.get("totp_secret_key", SETUP_KEY),
               *server.issued, *codes_sent]
    shown = {
        "log": [text for _, _, text in records.lines],
        "stderr": [record["stderr"]],
        "error": texts_of(error) + texts_of(again),
        "broker": [repr(broker), repr(vars(broker))],
        "credentials": [repr(dutchlink.Credentials(username="u", password=password, totp_secret_key=SETUP_KEY))],
    }
    record["issued"] = len(server.issued)
    record["secrets_shown_in"] = sorted(
        where for where, texts in shown.items() if any(secret in text for secret in secrets for text in texts)
    )
    return record


# Credentials the layer refuses before anything is sent: keyword arguments, by case.
REFUSED_CREDENTIALS = {
    "setup key not base32": {"totp_secret_key": "not a key!" + SETUP_KEY},
    "setup key not text": {"totp_secret_key": b"JBSWY3DPEHPK3PXP"},
    "code not digits": {"one_time_password": "12a456"},
    "code negative": {"one_time_password": -12345},
    "code a bool": {"one_time_password": True},
    "both second factors": {"totp_secret_key": SETUP_KEY, "one_time_password": "012345"},
    "password not text": {"password": b"Pw-secret-bytes"},
    "approval timeout not positive": {"approval_timeout": 0},
    "request timeout infinite": {"request_timeout": float("inf")},
    "hook not callable": {"on_approval_request": "print"},
}


def refused_credentials(Credentials) -> dict:
    """How the layer's Credentials refuses each case: error type, message, and whether a secret is in it."""
    refused = {}
    for case, given in REFUSED_CREDENTIALS.items():
        keywords = {"username": "demo", "password": "Pw-secret", **given}
        try:
            Credentials(**keywords)
        except Exception as error:  # noqa: BLE001  (recorded for the tests to judge)
            secrets = [str(keywords["password"]), str(keywords.get("totp_secret_key"))]
            refused[case] = [type(error).__name__, str(error), any(secret in str(error) for secret in secrets)]
        else:
            refused[case] = None
    return refused


def main() -> None:
    reason = library_unavailable()
    if reason is not None:
        print(f"current client library not usable: {reason}")
        sys.exit(UNAVAILABLE)
    package = sys.argv[1]
    account = json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))
    report = {settings["name"]: run(package, settings, account) for settings in SCENARIOS}
    dutchlink = importlib.import_module(f"{package}.dutchlink")
    report["refused credentials"] = refused_credentials(dutchlink.Credentials)
    report["namespace"] = {
        name: value.__name__ if isinstance(value, type(sys)) else f"{value.__module__}.{value.__qualname__}"
        for name, value in vars(dutchlink).items()
        if name in ("json", "pb_handler", "DegiroAPI", "Credentials", "ProductsInfo", "Update", "BrokerBase")
    }
    json.dump(report, sys.stdout)


if __name__ == "__main__":
    main()
