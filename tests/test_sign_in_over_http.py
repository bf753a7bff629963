"""The road from BrokerFactory to sign-out through the current client library, over real HTTP.

The stand-in in sandbox/ shadows the installed library in this process, so the
road runs in a fresh interpreter (over_http_check.py), once for the native
modules and once for the twin, against a fake DEGIRO on 127.0.0.1
(fake_degiro_server.py) that the library's URL constants point at. There
``velmora.dutchlink`` binds velmora's own layer over degiro-connector 3.0.36 or
later. Each scenario's record is judged here: the holdings text (in one, the
valuation) against what the stand-in gives for the same account, what DEGIRO
was sent, the errors, what was announced, and that the password and the setup
key showed up nowhere.
"""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import velmora
from degiro_connector.trading.api import SAMPLE_ACCOUNT_FILE
from velmora.connector import errors
from over_http_check import ONE_TIME_CODE, UNAVAILABLE

CHECK_SCRIPT = Path(__file__).with_name("over_http_check.py")
PROMPT = "Open the DEGIRO app and approve this sign-in (waiting up to 120 s)."
FAILED = "Failed to authenticate with Degiro API: "
LIBRARY_ERROR = "degiro_connector.core.exceptions.DeGiroConnectionError"


@pytest.fixture(scope="module")
def account():
    return json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))


@pytest.fixture(scope="module", params=["velmora", "twin"], ids=["native", "twin"])
def report(request, tmp_path_factory):
    env = dict(os.environ)
    # The velmora under test and the tests' own modules (the twin, the fake server): never the stand-in.
    env["PYTHONPATH"] = os.pathsep.join([str(Path(velmora.__file__).resolve().parents[1]), str(CHECK_SCRIPT.parent)])
    result = subprocess.run(
        [sys.executable, str(CHECK_SCRIPT), request.param],
        capture_output=True, text=True, env=env, cwd=tmp_path_factory.mktemp("over-http"), timeout=300,
    )
    if result.returncode == UNAVAILABLE:
        pytest.skip(result.stdout.strip())
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.fixture(scope="module")
def standin_holdings(account):
    """The holdings text of the same account through the stand-in, in this process."""
    from velmora.brokers import Brokers
    from velmora.selector import BrokerFactory

    broker = BrokerFactory.create_broker(Brokers.DEGIRO)
    broker.authenticate_with_username_password(username=account["username"], password=account["password"])
    holdings = broker.get_current_stock_holdings()
    broker.logout_with_username_password()
    return holdings


def requests_made(record):
    return [(entry["method"], entry["path"]) for entry in record["requests"]]


def holdings_requests(account, active_ids):
    number = str(account["clientDetails"]["data"]["intAccount"])
    return [
        {"method": "GET", "path": f"/trading/secure/v5/update/{number}", "intAccount": number},
        {"method": "POST", "path": "/product_search/secure/v5/products/info", "intAccount": number,
         "body": active_ids},
        {"method": "GET", "path": "/productsearch/secure/v1/config/dictionary", "intAccount": number},
    ]


def sign_in(path="/login/secure/login", **body):
    return {"method": "POST", "path": path, "password_given": True,
            "body": {"username": "demo", "isPassCodeReset": False, "isRedirectToMobile": False, "queryTarams": {},
                     **body}}


CLIENT_DETAILS = {"method": "GET", "path": "/pa/secure/client"}
LOGOUT = {"method": "PUT", "path": "/trading/secure/logout"}


@pytest.fixture(scope="module")
def active_ids(account):
    return [int(row["id"]) for row in account["portfolio"]["values"] if row["value"] != 0 and row["id"].isdigit()]


def without_query_values(entries):
    """The log without the account numbers of sign-out, which name the session's account as it was then."""
    return [
        {key: value for key, value in entry.items() if not (entry["path"] == LOGOUT["path"] and key == "intAccount")}
        for entry in entries
    ]


def scenarios(report):
    return {name: record for name, record in report.items() if name not in ("refused credentials", "namespace")}


def test_the_broker_module_binds_the_layer_in_the_names_and_order_of_the_library(report):
    assert list(report["namespace"].items())[:6] == [
        ("json", "json"),
        ("pb_handler", "velmora.connector.pb_handler"),
        ("DegiroAPI", "velmora.connector.api.API"),
        ("Credentials", "velmora.connector.credentials.Credentials"),
        ("ProductsInfo", "velmora.connector.models.ProductsInfo"),
        ("Update", "velmora.connector.models.Update"),
    ]


def test_every_scenario_ran_through_the_layer_and_kept_the_secrets(report):
    """No password, setup key, code sent, session id or in-app token in any record (root at DEBUG), error or repr."""
    records = scenarios(report)
    assert {record["credentials_type"] for record in records.values()} == {"velmora.connector.credentials.Credentials"}
    assert {name: record["secrets_shown_in"] for name, record in records.items() if record["secrets_shown_in"]} == {}
    # Secrets DEGIRO handed out were looked for: each scenario that signed in got a session id.
    assert records["password"]["issued"] == 2 and records["approval in the app"]["issued"] == 2


def test_credentials_the_layer_refuses_before_sending_anything(report):
    refused = report["refused credentials"]

    assert {case: outcome[0] for case, outcome in refused.items()} == {
        "setup key not base32": "ValueError",
        "setup key not text": "TypeError",
        "code not digits": "ValueError",
        "code negative": "ValueError",
        "code a bool": "TypeError",
        "both second factors": "ValueError",
        "password not text": "TypeError",
        "approval timeout not positive": "ValueError",
        "request timeout infinite": "ValueError",
        "hook not callable": "TypeError",
    }
    assert [case for case, outcome in refused.items() if outcome[2]] == []  # no secret echoed


def test_password_only_signs_in_twice_and_reads_the_holdings(report, account, standin_holdings, active_ids):
    record = report["password"]

    assert record["error"] == []
    assert record["holdings"] == standin_holdings
    assert record["int_account"] == account["clientDetails"]["data"]["intAccount"]
    assert without_query_values(record["requests"]) == [
        sign_in(), CLIENT_DETAILS, LOGOUT, sign_in(), *holdings_requests(account, active_ids), LOGOUT,
    ]
    assert record["prompts"] == [] and record["velmora_log"] == []


def test_a_given_account_number_signs_in_once(report, account, standin_holdings, active_ids):
    record = report["password, account number given"]

    assert record["holdings"] == standin_holdings
    assert without_query_values(record["requests"]) == [sign_in(), *holdings_requests(account, active_ids), LOGOUT]


@pytest.mark.parametrize("given", [False, True], ids=["number fetched", "number given"])
def test_approval_in_the_app_is_awaited_once(report, account, standin_holdings, active_ids, given):
    record = report["approval in the app, account number given" if given else "approval in the app"]
    token = record["requests"][1]["body"]["inAppToken"]
    poll = sign_in("/login/secure/login/in-app", inAppToken=token)

    assert record["error"] == []
    assert record["holdings"] == standin_holdings
    assert record["approved_in_app"] is True
    # Two answers "waiting" (status 3), then the session; no second sign-in afterwards.
    assert without_query_values(record["requests"]) == [
        sign_in(), poll, poll, poll, *([] if given else [CLIENT_DETAILS]), *holdings_requests(account, active_ids),
        LOGOUT,
    ]
    assert record["velmora_log"] == [["WARNING", PROMPT], ["INFO", "The sign-in was approved in the DEGIRO app."]]
    assert record["prompts"] == ([] if given else [PROMPT])


def test_an_approval_never_given_times_out(report):
    record = report["approval never given"]
    message = (
        "the sign-in was not approved in the DEGIRO app within 0.2 s: sign in again and approve it in the app, "
        "or allow more time with approval_timeout"
    )

    assert record["error"][:3] == [
        ["builtins.ConnectionError", FAILED + message],
        ["velmora.connector.errors.ApprovalTimeoutError", message],
        [LIBRARY_ERROR, "No session id returned."],
    ]
    paths = [path for _, path in requests_made(record)]
    assert paths[0] == "/login/secure/login" and len(paths) > 2
    assert set(paths[1:]) == {"/login/secure/login/in-app"}
    assert record["prompts"] == ["Open the DEGIRO app and approve this sign-in (waiting up to 0.2 s)."]


def test_a_setup_key_signs_in_once_and_the_session_is_kept(report, account, standin_holdings, active_ids):
    record = report["setup key"]
    code = record["requests"][0]["body"]["oneTimePassword"]

    assert record["error"] == []
    assert record["holdings"] == standin_holdings
    # One code, sent once: the server accepts only the codes of the key it knows, and each only once.
    assert len(code) == 6
    assert without_query_values(record["requests"]) == [
        sign_in("/login/secure/login/totp", oneTimePassword=code), CLIENT_DETAILS,
        *holdings_requests(account, active_ids), LOGOUT,
    ]


def test_the_fake_degiro_refuses_a_code_used_before(report):
    record = report["one-time code used twice"]

    assert record["error"] == []
    assert record["error_again"][1][0] == "velmora.connector.errors.WrongCredentialsError"
    assert [entry.get("body", {}).get("oneTimePassword") for entry in record["requests"]
            if entry["path"].startswith("/login")] == [ONE_TIME_CODE, ONE_TIME_CODE]


@pytest.mark.parametrize("scenario", ["one-time code as text", "one-time code as int"])
def test_a_one_time_code_reaches_degiro_as_text_and_signs_in_once(report, account, standin_holdings, active_ids,
                                                                   scenario):
    record = report[scenario]

    assert record["error"] == []
    assert record["holdings"] == standin_holdings
    assert without_query_values(record["requests"]) == [
        sign_in("/login/secure/login/totp", oneTimePassword=ONE_TIME_CODE), CLIENT_DETAILS,
        *holdings_requests(account, active_ids), LOGOUT,
    ]


SIGN_IN_ERRORS = {
    "wrong password": (
        "WrongCredentialsError", LIBRARY_ERROR,
        "DEGIRO refused the user name or the password (failed attempts in a row: 1): check them before trying "
        "again, since after a few failures DEGIRO demands a captcha",
    ),
    "wrong one-time code": (
        "WrongCredentialsError", LIBRARY_ERROR,
        "DEGIRO refused the user name, the password or the one-time code (failed attempts in a row: 1): check them "
        "before trying again, since after a few failures DEGIRO demands a captcha",
    ),
    "captcha": (
        "CaptchaRequiredError", "degiro_connector.core.exceptions.CaptchaRequiredError",
        "DEGIRO demands a captcha: sign in once on DEGIRO's website, then try again",
    ),
    "maintenance": ("MaintenanceError", LIBRARY_ERROR, "DEGIRO is down for scheduled maintenance: try again later"),
    "no code for an authenticator account": (
        "SecondFactorRequiredError", LIBRARY_ERROR,
        "this account signs in with a code of an authenticator app: pass totp_secret_key (the setup key of the "
        "app) or one_time_password (the code it shows now)",
    ),
    "SMS code": (
        "SmsCodeRequiredError", LIBRARY_ERROR,
        "DEGIRO asks for a code it sent by SMS, which no release of the DEGIRO client library supports: set up an "
        "authenticator app for the account, or approval in the DEGIRO app, and sign in with that",
    ),
    "no network": (
        "NoNetworkError", LIBRARY_ERROR, "could not reach DEGIRO: check the network connection",
    ),
    "no answer": (
        "SignInTimeoutError", LIBRARY_ERROR,
        "DEGIRO did not answer the sign-in within 0.5 s: try again later, or allow more time with request_timeout",
    ),
}


@pytest.mark.parametrize("scenario", SIGN_IN_ERRORS)
def test_refused_sign_ins_say_what_happened_and_are_not_retried(report, scenario):
    kind, library_error, message = SIGN_IN_ERRORS[scenario]
    record = report[scenario]

    assert record["error"][:3] == [
        ["builtins.ConnectionError", FAILED + message],
        [f"velmora.connector.errors.{kind}", message],
        [library_error, record["error"][2][1]],
    ]
    assert record["holdings"] is None
    # One request, never a second attempt; at maintenance, no fetch of DEGIRO's maintenance page either.
    assert len(record["requests"]) == (0 if scenario == "no network" else 1)


@pytest.mark.parametrize(
    ("scenario", "transport_error"),
    [("no network", "requests.exceptions.ConnectionError"), ("no answer", "requests.exceptions.ReadTimeout")],
)
def test_the_failed_request_is_behind_the_library_error(report, scenario, transport_error):
    assert report[scenario]["error"][3][0] == transport_error


REFUSED_CLIENT_DETAILS = "DEGIRO refused the client details request with HTTP 500: internal error"


@pytest.mark.parametrize(
    ("scenario", "error", "sign_in_path"),
    [
        ("client details refused", ["velmora.connector.errors.RequestRefusedError", REFUSED_CLIENT_DETAILS],
         "/login/secure/login"),
        ("setup key, client details refused",
         ["velmora.connector.errors.RequestRefusedError", REFUSED_CLIENT_DETAILS], "/login/secure/login/totp"),
        ("client details without the account number", ["builtins.KeyError", "'intAccount'"], "/login/secure/login"),
    ],
)
def test_a_failed_read_of_the_account_number_signs_the_first_session_out(report, scenario, error, sign_in_path):
    record = report[scenario]

    assert record["error"] == [error]
    assert requests_made(record) == [("POST", sign_in_path), ("GET", "/pa/secure/client"), LOGOUT_REQUEST]


LOGOUT_REQUEST = ("PUT", "/trading/secure/logout")


def test_a_wrong_account_number_names_degiros_status_and_text(report):
    record = report["wrong account number"]

    assert record["error"] == [
        ["velmora.connector.errors.RequestRefusedError", "DEGIRO refused the portfolio request with HTTP 400: unknown account"],
    ]
    assert issubclass(errors.RequestRefusedError, ConnectionError)


@pytest.mark.parametrize(
    ("scenario", "error"),
    [
        ("portfolio trickled", [
            "velmora.connector.errors.RequestTimeoutError",
            "DEGIRO did not answer the portfolio request within 1 s: try again later, or allow more time with "
            "request_timeout",
        ]),
        ("sign-in stalled after the headers", [
            "builtins.ConnectionError",
            FAILED + "DEGIRO did not answer the sign-in within 0.5 s: try again later, or allow more time with "
            "request_timeout",
        ]),
    ],
)
def test_one_time_limit_bounds_the_whole_answer(report, scenario, error):
    record = report[scenario]

    assert record["error"][0] == error
    assert all(issubclass(kind, TimeoutError) for kind in (errors.RequestTimeoutError, errors.SignInTimeoutError))
    # The server sends a byte every 0.2 s (the portfolio, several kilobytes) or stops after the headers
    # (the sign-in, 5 s a byte): waiting for either would take far longer.
    assert record["seconds"] < 10


def test_answers_compressed_and_in_chunks_are_read_whole(report, standin_holdings):
    record = report["answers compressed, in chunks"]

    assert record["error"] == []
    assert record["holdings"] == standin_holdings


def test_the_library_logs_at_debug_only_through_velmoras_logger(report):
    records = scenarios(report)

    assert {name: record["loud_log"] for name, record in records.items() if record["loud_log"]} == {}
    assert {level for record in records.values() for level in record["library_log_levels"]} == {"DEBUG"}


def test_without_logging_configured_stderr_shows_only_velmoras_prompt(report):
    record = report["no logging configured"]

    # A refused portfolio request and three polls of an approval: no line of the library's.
    assert record["error"][0][0] == "velmora.connector.errors.RequestRefusedError"
    assert record["stderr"] == PROMPT + "\n"


@pytest.fixture(scope="module")
def standin_valuation(account):
    """The valuation of the same account through the stand-in, in this process, as JSON gives it back."""
    from velmora.dutchlink import BrokerDeGiro
    from velmora.valuation import value_portfolio

    broker = BrokerDeGiro()
    broker.authenticate_with_username_password(username=account["username"], password=account["password"])
    valuation = value_portfolio(broker)
    broker.logout_with_username_password()
    return json.loads(json.dumps(valuation))


def test_the_valuation_gives_the_same_figures_in_as_many_requests_as_the_holdings(
    report, account, standin_valuation, active_ids
):
    record = report["valuation"]

    assert record["error"] == []
    assert record["valuation"] == standin_valuation
    assert record["valuation"]["stated_by_degiro"] == ["positions_value", "cash_value", "total_value"]
    assert without_query_values(record["requests"]) == [sign_in(), *holdings_requests(account, active_ids), LOGOUT]
    assert record["velmora_log"] == []
