"""The ``velmora`` command, run as a user runs it: in a subprocess, through the published client library.

The subprocess sees the velmora under test and never the stand-in of sandbox/,
so ``--sample`` goes through velmora's connector layer over degiro-connector,
with DEGIRO's replies served from the data in the package. Real accounts are
signed in at the fake DEGIRO on 127.0.0.1 (fake_degiro_server.py), which the
command reaches through cli_over_http.py.
"""

import atexit
import csv
import decimal
import functools
import io
import json
import os
import platform
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from importlib import metadata
from pathlib import Path

import pytest

import three_position_account
import velmora
from conftest import ROOT
from fake_degiro_server import FakeDegiroServer

EXPECTED_JSON = (ROOT / "tests" / "data" / "sample_account_holdings.json").read_text(encoding="utf-8").strip()
ACCOUNT = json.loads((ROOT / "src" / "velmora" / "sample" / "account.json").read_text(encoding="utf-8"))
VELMORA_PATH = str(Path(velmora.__file__).resolve().parents[1])
OVER_HTTP = Path(__file__).with_name("cli_over_http.py")
SETUP_KEY = "JBSWY3DPEHPK3PXPQWERTY234567ABCD"
ONE_TIME_CODE = "012345"  # a leading zero, which must reach DEGIRO
APPROVAL_PROMPT = "Open the DEGIRO app and approve this sign-in (waiting up to 120 s)."
SECRET_VARIABLES = ("DEGIRO_USERNAME", "DEGIRO_PASSWORD", "DEGIRO_TOTP_SECRET")


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# Every request that would leave 127.0.0.1 goes to a proxy that is not there, and fails:
# --sample must never reach the network, and real accounts reach only the fake DEGIRO.
NO_NETWORK = {"HTTP_PROXY": f"http://127.0.0.1:{closed_port()}", "NO_PROXY": "127.0.0.1"}
NO_NETWORK["HTTPS_PROXY"] = NO_NETWORK["HTTP_PROXY"]


# The commands' home and state folders: a kept session never lands in the user's own. The commands
# sign out at the end as one-shot runs, unless a test turns keeping on (test_kept_session.py).
COMMAND_HOME = tempfile.mkdtemp(prefix="velmora-test-home-")
atexit.register(shutil.rmtree, COMMAND_HOME, True)
KEEP_NOTHING = {"HOME": COMMAND_HOME, "VELMORA_KEEP_SESSION": "0",
                **{name: os.path.join(COMMAND_HOME, name.lower()) for name in
                   ("XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")}}


def command_environment(**variables):
    env = {key: value for key, value in os.environ.items()
           if key not in SECRET_VARIABLES and key.upper() not in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY")}
    env.update(KEEP_NOTHING)
    # A cache of DEGIRO's static data of its own for each command, so that none answers from another's.
    env["XDG_CACHE_HOME"] = tempfile.mkdtemp(prefix="cache-", dir=COMMAND_HOME)
    # The velmora under test and the tests' own modules, never the stand-in.
    env["PYTHONPATH"] = os.pathsep.join([VELMORA_PATH, str(Path(__file__).parent)])
    env.update(NO_NETWORK)
    env.update(variables)
    return env


def velmora_command(*args, stdin_text="", script=None, **variables):
    program = [sys.executable, "-m", "velmora"] if script is None else [sys.executable, str(script)]
    return subprocess.run(
        [*program, *args], input=stdin_text, capture_output=True, text=True, timeout=120,
        env=command_environment(**variables), cwd=ROOT / "tests",
    )


@functools.cache
def connector_layer_in_use():
    """Whether the command's velmora goes through its own layer (degiro-connector 3.0.13 or later installed)."""
    probe = subprocess.run(
        [sys.executable, "-c", "import sys; from velmora import connector; sys.exit(0 if connector.in_use() else 3)"],
        capture_output=True, text=True, env=command_environment(), timeout=120,
    )
    assert probe.returncode in (0, 3), probe.stderr
    return probe.returncode == 0


@pytest.fixture(autouse=True)
def published_library(request):
    if request.node.get_closest_marker("old_library") is None and not connector_layer_in_use():
        pytest.skip("the command's tests need degiro-connector 3.0.36 or later")


def library_records():
    """The sample account's records as the library gives them, through the stand-in in this process."""
    from velmora.brokers import Brokers
    from velmora.selector import BrokerFactory

    broker = BrokerFactory.create_broker(Brokers.DEGIRO)
    broker.authenticate_with_username_password(username=ACCOUNT["username"], password=ACCOUNT["password"])
    holdings = broker.get_current_stock_holdings()
    broker.logout_with_username_password()
    return holdings


@functools.cache
def library_valuation_json():
    """The sample account's valuation as ``value_portfolio`` gives it, through the stand-in, as JSON text."""
    from velmora.dutchlink import BrokerDeGiro
    from velmora.valuation import value_portfolio

    broker = BrokerDeGiro()
    broker.authenticate_with_username_password(username=ACCOUNT["username"], password=ACCOUNT["password"])
    valuation = value_portfolio(broker)
    broker.logout_with_username_password()
    return json.dumps(valuation)


def library_valuation():
    return json.loads(library_valuation_json())


def account_part(valuation):
    return {key: value for key, value in valuation.items() if key != "positions"}


def money(amount):
    return f"{amount:,.2f}"


# --- the sample account, in each output format


def test_json_is_the_librarys_holdings_text():
    result = velmora_command("holdings", "--sample", "--json")

    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == library_records() + "\n"
    assert json.loads(result.stdout) == json.loads(EXPECTED_JSON)


def test_csv_reads_back_as_the_librarys_records():
    records = json.loads(library_records())
    result = velmora_command("holdings", "--sample", "--csv")

    assert (result.returncode, result.stderr) == (0, "")
    rows = list(csv.reader(io.StringIO(result.stdout, newline="")))
    assert rows[0] == list(records[0])  # the record keys, in record order
    assert len(rows) == 1 + len(records)
    for row, record in zip(rows[1:], records):
        # A spreadsheet's view: every cell text, a missing detail an empty cell, numbers as Python writes them.
        assert row == ["" if value is None else str(value) for value in record.values()]
        assert float(row[-1]) == record["quantity"] and int(row[0]) == record["internal_id"]


def test_table_lists_every_record():
    records = json.loads(library_records())
    result = velmora_command("holdings", "--sample")

    assert (result.returncode, result.stderr) == (0, "")
    lines = result.stdout.splitlines()
    assert lines[0].split() == ["Company", "Ticker", "Quantity", "Currency", "Exchange"]
    assert set(lines[1]) == {"-", " "}
    assert len(lines) == 2 + len(records)
    for line, record in zip(lines[2:], records):
        assert line.startswith(record["company"])
        assert record["ticker_suffix"] in line.split()
        assert line.rstrip().endswith(record["exchange_name"] or "-")
    # A fund on an exchange without a MIC code: the bare symbol and a quantity with decimals.
    assert lines[-2].split()[-5:] == ["VGSIF", "52.3817", "EUR", "FundShare", "Matching"]


# --- the sample account with its values (holdings --values, summary)


def test_values_json_is_the_valuations_positions():
    positions = library_valuation()["positions"]
    result = velmora_command("holdings", "--values", "--sample", "--json")

    assert (result.returncode, result.stderr) == (0, "")
    printed = json.loads(result.stdout)
    assert printed == positions
    # The holdings record's keys first, then the figures, none rounded.
    records = json.loads(EXPECTED_JSON)
    assert [list(position) for position in printed] == [list(position) for position in positions]
    assert [{key: position[key] for key in records[0]} for position in printed] == records
    # DEGIRO's own figures as DEGIRO gives them.
    assert any(position["value"] != round(position["value"], 2) for position in printed)


def test_values_csv_reads_back_as_the_valuations_positions():
    positions = library_valuation()["positions"]
    result = velmora_command("holdings", "--values", "--sample", "--csv")

    assert (result.returncode, result.stderr) == (0, "")
    rows = list(csv.reader(io.StringIO(result.stdout, newline="")))
    assert rows[0] == list(positions[0])
    assert rows[0][-11:] == ["price", "break_even_price", "value", "unrealised_pl", "realised_pl", "total_pl",
                             "unrealised_pl_today", "realised_pl_today", "total_pl_today", "base_currency",
                             "product_type"]
    assert len(rows) == 1 + len(positions)
    for row, position in zip(rows[1:], positions):
        assert row == ["" if value is None else str(value) for value in position.values()]
        assert float(row[rows[0].index("unrealised_pl")]) == position["unrealised_pl"]


def test_values_table_shows_each_position_rounded_and_the_totals_under_it():
    from velmora.valuation import totals_text

    valuation = library_valuation()
    positions = valuation["positions"]
    result = velmora_command("holdings", "--values", "--sample")

    assert (result.returncode, result.stderr) == (0, "")
    table, totals = result.stdout.split("\n\n")
    assert totals == totals_text(valuation) + "\n"
    lines = table.splitlines()
    assert re.split(r"\s{2,}", lines[0]) == ["Company", "Ticker", "Quantity", "Currency", "Price", "Break-even",
                                             "Value EUR", "Unrealised EUR", "Total P/L EUR", "Type", "Exchange"]
    assert len(lines) == 2 + len(positions)
    for line, position in zip(lines[2:], positions):
        cells = line.split()
        figures = [money(position[key]) for key in ("value", "unrealised_pl", "total_pl")]
        at = cells.index(position["ticker_suffix"])
        assert cells[at + 5:at + 9] == [*figures, position["product_type"] or "-"], line
    # A price in pence, shown to the hundredth as every money figure.
    assert "4,512.00" in lines[2 + [position["currency"] for position in positions].index("GBX")]
    # Without --values, the table stays as it was.
    assert velmora_command("holdings", "--sample").stdout.splitlines()[0].split()[-1] == "Exchange"


def test_summary_prints_the_totals_and_the_cash():
    from velmora.valuation import totals_text

    valuation = library_valuation()
    result = velmora_command("summary", "--sample")

    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == totals_text(valuation) + "\n"
    assert result.stdout.splitlines() == [
        "Positions             36,336.06 EUR",
        "Cash                   1,273.07 EUR",
        "Total value           37,609.13 EUR",
        "Unrealised P/L         5,295.19 EUR",
        "Realised P/L              19.22 EUR",
        "Total P/L              5,314.41 EUR",
        "Unrealised P/L today     207.95 EUR",
        "Realised P/L today         0.00 EUR",
        "Total P/L today          207.95 EUR",
        "Cash in EUR            1,284.57 EUR",
        "Cash in USD              -12.48 USD  (-11.50 EUR)",
    ]


def test_summary_json_is_the_valuation_without_its_positions():
    valuation = library_valuation()
    result = velmora_command("summary", "--sample", "--json")

    assert (result.returncode, result.stderr) == (0, "")
    printed = json.loads(result.stdout)
    assert printed == account_part(valuation)
    assert list(printed) == list(account_part(valuation))
    assert printed["stated_by_degiro"] == ["positions_value", "cash_value", "total_value"]


def readme_command_examples():
    """Each ``$ velmora ...`` example of the README, with the output shown under it."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    for block in re.findall(r"```text\n(\$ velmora [^\n]*)\n(.*?)```", text, flags=re.S):
        yield pytest.param(block[0].split()[2:], block[1], id=block[0].removeprefix("$ "))


@pytest.mark.parametrize(("args", "shown"), list(readme_command_examples()))
def test_the_readmes_examples_are_what_the_command_prints(args, shown):
    result = velmora_command(*args)

    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == shown


def test_the_installed_console_script_reads_the_sample_from_the_installed_package():
    script = Path(sys.executable).with_name("velmora")
    if not script.exists():
        pytest.skip("velmora is not installed in this environment (run from the source tree)")
    result = subprocess.run(
        [str(script), "holdings", "--sample", "--json"], capture_output=True, text=True, timeout=120,
        env=command_environment(), cwd=ROOT / "tests",
    )
    data_file = subprocess.run(
        [sys.executable, "-c", "import importlib.resources as r; print(r.files('velmora.sample') / 'account.json')"],
        capture_output=True, text=True, timeout=120, env=command_environment(), cwd=ROOT / "tests",
    ).stdout.strip()

    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.strip() == EXPECTED_JSON
    # The data shipped with the package, not the source tree's copy.
    assert Path(data_file).is_file() and not Path(data_file).is_relative_to(ROOT / "src")
    # What the sample account is worth, from the package's data as well.
    valuation = library_valuation()
    for args, expected in ((["holdings", "--values"], valuation["positions"]), (["summary"], account_part(valuation))):
        valued = subprocess.run(
            [str(script), *args, "--sample", "--json"], capture_output=True, text=True, timeout=120,
            env=command_environment(), cwd=ROOT / "tests",
        )
        assert (valued.returncode, valued.stderr) == (0, ""), args
        assert json.loads(valued.stdout) == expected, args


# --- usage, and the exit codes of the command line itself


@pytest.mark.parametrize(
    ("args", "variables", "expected_error"),
    [
        (["holdings", "--sample", "--int-account", "31415926"], {}, "--int-account cannot be given with --sample"),
        (["holdings", "--sample", "--user", "demo"], {}, "--user cannot be given with --sample"),
        (["holdings", "--sample", "--json", "--csv"], {}, "not allowed with argument"),
        (["holdings", "--user", "demo", "--int-account", "many"], {}, "--int-account: not a whole number: 'many'"),
        (["holdings", "--user", "demo", "--int-account", "0"], {}, "--int-account: must be a positive whole number"),
        (["holdings", "--user", "demo", "--int-account=-31415926"], {}, "must be a positive whole number"),
        (["holdings", "--user", "demo", "--timeout", "0"], {}, "--timeout: must be a positive number of seconds"),
        (["summary", "--user", "demo", "--approval-timeout", "soon"], {}, "--approval-timeout: not a number"),
        (["holdings", "--user", "demo", "--password", "x"], {}, "unrecognized arguments: --password"),
        ([], {}, "required: COMMAND"),
        (["summary", "--sample", "--user", "demo"], {}, "--user cannot be given with --sample"),
        (["summary", "--sample", "--csv"], {}, "unrecognized arguments: --csv"),
        (["summary", "--sample", "--values"], {}, "unrecognized arguments: --values"),
    ],
    ids=["int-account with sample", "user with sample", "two formats",
         "account not a number", "account zero", "account negative", "timeout zero", "approval timeout not a number",
         "password as an argument", "no command",
         "summary: user with sample", "summary: csv", "summary: values"],
)
def test_usage_errors_exit_2_before_anything_is_asked(args, variables, expected_error):
    # stdin holds a password: a usage error must not read it, nor sign in.
    result = velmora_command(*args, stdin_text="a-password\n", **variables)

    assert result.returncode == 2
    assert result.stdout == ""
    assert "usage: velmora" in result.stderr and expected_error in result.stderr
    assert "Traceback" not in result.stderr and "password:" not in result.stderr


def test_version_and_help():
    version = velmora_command("--version")
    short_version = velmora_command("-V")
    top_help = velmora_command("--help")
    holdings_help = velmora_command("holdings", "--help")
    summary_help = velmora_command("summary", "--help")

    # The versions a bug report needs: velmora's, Python's and the DEGIRO client library's.
    assert (version.returncode, version.stdout) == (0, f"velmora {velmora.__version__} (Python "
                                                       f"{platform.python_version()}, degiro-connector "
                                                       f"{metadata.version('degiro-connector')})\n")
    assert (short_version.returncode, short_version.stdout) == (0, version.stdout)
    assert top_help.returncode == 0 and "holdings" in top_help.stdout and "summary" in top_help.stdout
    assert holdings_help.returncode == 0
    for explained in ("--json", "--csv", "--values", "--user", "--int-account", "--sample", "--timeout",
                      "--approval-timeout", "--verbose", *SECRET_VARIABLES, "130", "| head"):
        assert explained in holdings_help.stdout, explained
    assert summary_help.returncode == 0
    for explained in ("--json", "--user", "--int-account", "--sample", "total value", *SECRET_VARIABLES, "130"):
        assert explained in " ".join(summary_help.stdout.split()), explained
    # Every help ends with examples: the sample account, JSON into jq, CSV into a file, the setup key from
    # the environment.
    for shown in (top_help, holdings_help, summary_help):
        examples = shown.stdout.rsplit("examples:\n", 1)[1]
        assert [line.split()[:2] for line in examples.splitlines() if line.startswith("  velmora")] == [
            ["velmora", "holdings"], ["velmora", "holdings"], ["velmora", "holdings"]]
        for example in ("--sample", "--json | jq", "--csv > holdings.csv", 'DEGIRO_TOTP_SECRET="$('):
            assert example in examples, example


@pytest.mark.parametrize(
    ("args", "usage", "said"),
    [
        (["holding"], "usage: velmora [-h]", "unknown command 'holding' (did you mean holdings?); choose from holdings, "
                                             "summary, transactions, cash, dividends, performance, export, report, "
                                             "logout\n"),
        (["export", "ghostfolo"], "usage: velmora export [-h]", "invalid choice: 'ghostfolo'"),
        (["report", "--sampel"], "usage: velmora report [-h]", "--sampel (did you mean --sample?)"),
        (["summry", "--sample"], "usage: velmora [-h]", "unknown command 'summry' (did you mean summary?)"),
        (["lgout"], "usage: velmora [-h]", "unknown command 'lgout' (did you mean logout?)"),
        (["login"], "usage: velmora [-h]", "unknown command 'login'; choose from holdings,"),
        (["holdings", "--sampel"], "usage: velmora holdings [-h]",
         "velmora holdings: error: unrecognized arguments: --sampel (did you mean --sample?)\n"),
        (["summary", "--sample", "--jsn"], "usage: velmora summary [-h]", "--jsn (did you mean --json?)"),
        (["performance", "--sample", "--form", "2025-01-01"], "usage: velmora performance [-h]",
         "unrecognized arguments: --form (did you mean --from?) 2025-01-01"),
        (["transactions", "--user=demo", "--timout=5"], "usage: velmora transactions [-h]",
         "--timout=5 (did you mean --timeout?)"),
        (["logout", "--usr", "demo"], "usage: velmora logout [-h]", "--usr (did you mean --user?) demo"),
        # A format of the export is no command of its own.
        (["ghostfolio", "--sample"], "usage: velmora [-h]", "unknown command 'ghostfolio'; choose from holdings,"),
        (["export", "ghostfolio", "--sampel"], "usage: velmora export ghostfolio [-h]",
         "velmora export ghostfolio: error: unrecognized arguments: --sampel (did you mean --sample?)\n"),
        (["export", "portfolio-performance", "--sample", "--yaer", "2025"],
         "usage: velmora export portfolio-performance [-h]", "--yaer (did you mean --year?) 2025"),
        (["holdings", "--sample", "--password", "x"], "usage: velmora holdings [-h]",
         "velmora holdings: error: unrecognized arguments: --password x\n"),
        (["--sample", "holdings"], "usage: velmora holdings [-h]",
         "unrecognized arguments: --sample (give it after the command)"),
    ],
    ids=["command", "mistyped export format", "report option", "command with options", "logout", "nothing close",
         "option", "summary option", "history option", "option with its value", "logout option",
         "export format as a command", "export option", "export format option", "nothing close to an option",
         "option before the command"],
)
def test_a_mistyped_command_or_option_is_told_with_its_usage_and_the_closest_one(args, usage, said):
    result = velmora_command(*args)

    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.startswith(usage)
    assert said in result.stderr


@pytest.mark.parametrize("command", ["holdings", "summary", "transactions", "cash", "dividends", "performance"])
def test_each_help_says_the_session_is_kept_and_when_it_is_signed_out(command):
    described = " ".join(velmora_command(command, "--help").stdout.split())

    assert "and sign out" not in described
    assert "keep the session" in described and "with --no-keep-session, sign out" in described


# --- real accounts, at the fake DEGIRO over HTTP


@pytest.fixture
def degiro_server():
    with FakeDegiroServer(ACCOUNT) as server:
        yield server


def sign_in_requests(server):
    return [entry for entry in server.requests if entry["path"].startswith("/login/")]


def signed_out(server):
    return server.requests[-1]["method"] == "PUT" and server.requests[-1]["path"] == "/trading/secure/logout"


def over_http(server, *args, stdin_text="", command="holdings", **variables):
    return velmora_command(command, *args, stdin_text=stdin_text, script=OVER_HTTP,
                           VELMORA_FAKE_DEGIRO=server.base_url, **variables)


NO_USER_NAME = "no user name: give --user NAME or set DEGIRO_USERNAME"


@pytest.mark.parametrize(
    ("command", "args", "variables", "said"),
    [
        ("holdings", [], {}, NO_USER_NAME + " (or --sample for the sample account)"),
        ("holdings", ["--user", ""], {}, NO_USER_NAME + " (or --sample for the sample account)"),
        ("summary", [], {}, NO_USER_NAME + " (or --sample for the sample account)"),
        ("holdings", [], {"DEGIRO_USERNAME": "demo"}, "no password: set DEGIRO_PASSWORD or run at a terminal"),
        ("performance", ["--user", "demo"], {}, "no password: set DEGIRO_PASSWORD or run at a terminal"),
        ("logout", [], {}, NO_USER_NAME),  # logout takes no --sample
        ("holdings", ["--user", "demo"], {"VELMORA_KEEP_SESSION": "1"},
         "no password: set DEGIRO_PASSWORD or run at a terminal"),
    ],
    ids=["no user name", "empty user name", "summary: no user name", "no password", "performance: no password",
         "logout: no user name", "no password, nothing kept"],
)
def test_without_a_terminal_a_missing_user_name_or_password_is_one_line_and_no_prompt(
    degiro_server, command, args, variables, said, tmp_path
):
    # stdin holds a password, which is not read: a pipe is no one to ask. Keeping on, the store is the test's own.
    if variables.get("VELMORA_KEEP_SESSION") == "1":
        variables = {**variables, "XDG_STATE_HOME": str(tmp_path), "PYTHON_KEYRING_BACKEND": "keyring.backends.fail.Keyring"}
    result = over_http(degiro_server, *args, command=command, stdin_text=ACCOUNT["password"] + "\n", **variables)

    # A missing user name and a missing password end alike, as does no answer at a prompt.
    assert (result.returncode, result.stdout, result.stderr) == (1, "", f"velmora: error: {said}\n")
    assert degiro_server.requests == []


def test_setup_key_from_the_environment_makes_the_code(degiro_server):
    degiro_server.sign_in = "totp"
    degiro_server.totp_secret_key = SETUP_KEY
    result = over_http(degiro_server, "--user", "demo", "--int-account", "31415926", "--json",
                       DEGIRO_PASSWORD=ACCOUNT["password"], DEGIRO_TOTP_SECRET=SETUP_KEY.lower())

    assert (result.returncode, result.stdout.strip(), result.stderr) == (0, EXPECTED_JSON, "")
    [totp_sign_in] = sign_in_requests(degiro_server)
    assert totp_sign_in["path"] == "/login/secure/login/totp"
    assert re.fullmatch(r"\d{6}", totp_sign_in["body"]["oneTimePassword"])
    assert signed_out(degiro_server)


def test_in_app_approval_prompt_is_shown_while_waiting(degiro_server):
    degiro_server.sign_in = "in-app"
    result = over_http(degiro_server, "--user", "demo", DEGIRO_PASSWORD=ACCOUNT["password"])

    assert result.returncode == 0, result.stderr
    assert result.stderr == APPROVAL_PROMPT + "\n"
    assert "VGSIF" in result.stdout
    assert [entry["path"] for entry in sign_in_requests(degiro_server)].count("/login/secure/login/in-app") == 3
    assert signed_out(degiro_server)


@pytest.mark.parametrize(
    ("command", "args", "expected"),
    [("holdings", ["--values"], lambda valuation: valuation["positions"]), ("summary", [], account_part)],
    ids=["holdings --values", "summary"],
)
def test_a_real_account_is_valued_over_http(degiro_server, command, args, expected):
    result = over_http(degiro_server, *args, "--user", "demo", "--json", command=command,
                       DEGIRO_PASSWORD=ACCOUNT["password"])

    assert (result.returncode, result.stderr) == (0, "")
    assert json.loads(result.stdout) == expected(library_valuation())
    # One update request, which asked for DEGIRO's own totals too (stated_by_degiro names them).
    assert len([entry for entry in degiro_server.requests if entry["path"].startswith("/trading/secure/v5/update/")]) == 1
    assert signed_out(degiro_server)


# --- what a real account is worth, over HTTP: every figure, to the cent, and DEGIRO's disagreements


def run_for(account, *args, command="holdings"):
    """The command signed in to ``account``, served by a fake DEGIRO of its own."""
    with FakeDegiroServer(account) as server:
        return over_http(server, *args, "--user", account["username"], command=command,
                         DEGIRO_PASSWORD=account["password"])


def test_each_figure_of_the_three_position_account_in_each_format():
    account = three_position_account.ACCOUNT
    positions = run_for(account, "--values", "--json")
    summary = run_for(account, "--json", command="summary")
    spreadsheet = run_for(account, "--values", "--csv")
    table = run_for(account, "--values")

    for result in (positions, summary, spreadsheet, table):
        assert (result.returncode, result.stderr) == (0, "")
    expected = three_position_account.POSITIONS
    printed = json.loads(positions.stdout)
    assert {p["internal_id"]: tuple(p[key] for key in three_position_account.POSITION_KEYS) for p in printed} \
        == expected
    assert json.loads(summary.stdout) == three_position_account.ACCOUNT_FIGURES
    rows = list(csv.DictReader(io.StringIO(spreadsheet.stdout, newline="")))
    assert {int(row["internal_id"]): tuple(row[key] for key in three_position_account.POSITION_KEYS) for row in rows} \
        == {product: tuple(map(str, figures)) for product, figures in expected.items()}
    # The table: unrealised and total P/L of each position, the account's figures under it.
    lines, totals = table.stdout.split("\n\n")
    assert totals == three_position_account.TOTALS_TEXT + "\n"
    shown = {}
    for line, position in zip(lines.splitlines()[2:], printed, strict=True):
        cells = line.split()
        at = cells.index(position["ticker_suffix"])
        shown[position["internal_id"]] = cells[at + 1:at + 9]
    assert shown == {
        # quantity, currency, price, break-even, value, unrealised, total, type
        1001: ["12", "EUR", "43.95", "42.50", "527.40", "17.40", "22.80", "STOCK"],
        2002: ["6", "USD", "118.30", "100.00", "660.11", "120.11", "214.11", "STOCK"],
        3003: ["25", "EUR", "15.1166", "18.34", "377.92", "-80.59", "-80.59", "ETF"],
    }


PROFIT_AND_LOSS = ("unrealised_pl", "realised_pl", "total_pl", "unrealised_pl_today", "realised_pl_today",
                   "total_pl_today")
EXPONENT = re.compile(r"\d[eE][-+]?\d")


def to_the_cent(amount):
    return isinstance(amount, float) and decimal.Decimal(repr(amount)).as_tuple().exponent >= -2 \
        and repr(amount) != "-0.0"


def test_the_figures_velmora_works_out_are_cents_without_noise(degiro_server):
    positions = over_http(degiro_server, "--values", "--user", "demo", "--json", DEGIRO_PASSWORD=ACCOUNT["password"])
    spreadsheet = over_http(degiro_server, "--values", "--user", "demo", "--csv", DEGIRO_PASSWORD=ACCOUNT["password"])
    summary = over_http(degiro_server, "--user", "demo", "--json", command="summary",
                        DEGIRO_PASSWORD=ACCOUNT["password"])

    for result in (positions, spreadsheet, summary):
        assert (result.returncode, result.stderr) == (0, "")
        assert not EXPONENT.search(result.stdout) and "-0.0" not in result.stdout
    printed = json.loads(positions.stdout)
    assert [position["unrealised_pl"] for position in printed if not to_the_cent(position["unrealised_pl"])] == []
    assert all(to_the_cent(position[key]) for position in printed for key in PROFIT_AND_LOSS)
    # ASML: 4274.4 - 3933.08 + 2.0, which floats make 343.3199999999997.
    assert (printed[0]["ticker_suffix"], printed[0]["unrealised_pl"], printed[0]["total_pl"]) == ("ASML.AS", 343.32, 341.32)
    rows = list(csv.DictReader(io.StringIO(spreadsheet.stdout, newline="")))
    assert all(to_the_cent(float(row[key])) and len(row[key].partition(".")[2]) <= 2
               for row in rows for key in PROFIT_AND_LOSS)
    account = json.loads(summary.stdout)
    worked_out = [account[key] for key in PROFIT_AND_LOSS] + list(account["sums"].values()) \
        + [balance[key] for balance in account["cash"] for key in ("amount", "value")]
    assert all(to_the_cent(amount) for amount in worked_out), worked_out


# A penny stock held at a loss of less than half a cent: 200000 x 0.00005 USD x 0.93 = 9.30 EUR;
# plBase -9.304, so a total of -0.004, which shows as 0.00.
PENNY_ROW = {"id": "4004", "positionType": "PRODUCT", "size": 200000, "price": 0.00005, "value": 9.3,
             "plBase": {"EUR": -9.304}, "todayPlBase": {"EUR": -9.3}, "breakEvenPrice": 0.00005002,
             "averageFxRate": 0.93, "realizedProductPl": 0, "realizedFxPl": 0, "todayRealizedProductPl": 0,
             "todayRealizedFxPl": 0}
PENNY_ACCOUNT = {
    **three_position_account.ACCOUNT,
    "portfolio": {"lastUpdated": 43, "values": [*three_position_account.ROWS, PENNY_ROW]},
    "totalPortfolio": {"lastUpdated": 43, "values": {
        **three_position_account.TOTALS, "reportPortfValue": 1574.73, "reportNetliq": 1681.13}},
    "products": {**three_position_account.ACCOUNT["products"], "4004": {
        "id": "4004", "name": "Tiny Minerals Corp", "isin": "US0000004004", "symbol": "TNYM", "productType": "STOCK",
        "currency": "USD", "exchangeId": "663"}},
}


def test_the_table_writes_prices_with_their_digits_and_no_negative_zero():
    table = run_for(PENNY_ACCOUNT, "--values")
    positions = run_for(PENNY_ACCOUNT, "--values", "--json")

    assert (table.returncode, table.stderr) == (0, "")
    assert not EXPONENT.search(table.stdout) and "-0.00" not in table.stdout
    [penny] = [line for line in table.stdout.splitlines() if "TNYM" in line]
    # quantity, currency, price, break-even, value, unrealised, total, type
    assert penny.split()[-9:-1] == ["200000", "USD", "0.00005", "0.00005002", "9.30", "0.00", "0.00", "STOCK"]
    [figures] = [position for position in json.loads(positions.stdout) if position["internal_id"] == 4004]
    assert (figures["price"], figures["break_even_price"]) == (0.00005, 0.00005002)  # DEGIRO's own
    assert [figures[key] for key in PROFIT_AND_LOSS] == [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]
    assert '"total_pl": 0.0,' in positions.stdout


DISAGREEING_ACCOUNT = {
    **three_position_account.ACCOUNT,
    "totalPortfolio": {"lastUpdated": 42, "values": {**three_position_account.TOTALS, "reportNetliq": 1675.0}},
}
DISAGREEMENT = ("velmora: warning: DEGIRO states reportNetliq 1675.00 EUR, but its rows sum to 1671.83 EUR; "
                "keeping DEGIRO's figure\n")


@pytest.mark.parametrize(
    ("command", "args", "shows_total"),
    [
        ("summary", [], lambda out: "Total value           1,675.00 EUR" in out.splitlines()),
        ("summary", ["--json"], lambda out: json.loads(out)["total_value"] == 1675.0),
        ("holdings", ["--values"], lambda out: "Total value           1,675.00 EUR" in out.splitlines()),
        ("holdings", ["--values", "--json"], lambda out: len(json.loads(out)) == 3),
    ],
    ids=["summary", "summary --json", "holdings --values", "holdings --values --json"],
)
def test_degiros_totals_disagreeing_with_its_rows_are_warned_of_in_one_line(command, args, shows_total):
    result = run_for(DISAGREEING_ACCOUNT, *args, command=command)

    assert (result.returncode, result.stderr) == (0, DISAGREEMENT)
    assert shows_total(result.stdout)


def test_the_disagreement_is_told_once_with_verbose_log_records_too():
    result = run_for(DISAGREEING_ACCOUNT, "--verbose", command="summary")

    assert result.returncode == 0
    assert result.stderr.count("reportNetliq 1675.00 EUR") == 1
    assert DISAGREEMENT in result.stderr


@pytest.mark.parametrize(
    ("way", "variables", "stdin_text", "said"),
    [
        ("password", {"DEGIRO_PASSWORD": "not-the-password"}, "", "DEGIRO refused the user name or the password"),
        # The setup key makes codes, none of them the one DEGIRO waits for.
        ("totp", {"DEGIRO_PASSWORD": ACCOUNT["password"], "DEGIRO_TOTP_SECRET": SETUP_KEY}, "",
         "DEGIRO refused the user name, the password or the one-time code"),
        ("totp", {"DEGIRO_PASSWORD": ACCOUNT["password"]}, "012345\n",
         "no code: DEGIRO wants one from your authenticator app; set DEGIRO_TOTP_SECRET to the app's setup key or "
         "run at a terminal"),
        ("sms", {"DEGIRO_PASSWORD": ACCOUNT["password"]}, "", "DEGIRO asks for a code it sent by SMS"),
        ("maintenance", {"DEGIRO_PASSWORD": ACCOUNT["password"]}, "", "scheduled maintenance: try again later"),
    ],
    ids=["wrong password", "wrong code", "no code without a terminal", "sms", "maintenance"],
)
def test_a_failure_exits_1_with_one_line(degiro_server, way, variables, stdin_text, said):
    degiro_server.sign_in = way
    degiro_server.expected_code = ONE_TIME_CODE
    result = over_http(degiro_server, "--user", "demo", stdin_text=stdin_text, **variables)

    assert result.returncode == 1
    assert result.stdout == ""
    # No prompt: stdin is a pipe, no one to answer it.
    [line] = result.stderr.splitlines()
    assert result.stderr == line + "\n"
    assert line.startswith("velmora: error: ") and said in line
    assert ACCOUNT["password"] not in result.stderr
    # A refused sign-in is never retried by itself.
    assert len([entry for entry in sign_in_requests(degiro_server) if "oneTimePassword" not in entry.get("body", {})]) <= 1


@pytest.mark.parametrize(("command", "args"), [("holdings", []), ("holdings", ["--values"]), ("summary", [])],
                         ids=["holdings", "holdings --values", "summary"])
def test_a_wrong_account_number_is_told_and_the_session_signed_out(degiro_server, command, args):
    result = over_http(degiro_server, *args, "--user", "demo", "--int-account", "99999", command=command,
                       DEGIRO_PASSWORD=ACCOUNT["password"])

    assert result.returncode == 1
    # DEGIRO's status and its own text, as the fake DEGIRO answers an account that is not the user's.
    assert result.stderr == "velmora: error: DEGIRO refused the portfolio request with HTTP 400: unknown account\n"
    assert signed_out(degiro_server)


# --- Ctrl-C


def interruptible():
    """In the child: SIGINT as a shell gives it to the commands it starts.

    A test run started in the background (``make test &``, nohup, some CI
    runners) inherits an ignored SIGINT, and a child inherits it in turn; the
    command under test would then never see the Ctrl-C it is sent.
    """
    signal.signal(signal.SIGINT, signal.SIG_DFL)


@pytest.fixture
def started():
    """The commands a test starts; one still running when the test ends is killed and its pipes closed."""
    processes = []
    yield processes
    for process in processes:
        if process.poll() is None:
            process.kill()
        process.communicate()


@pytest.fixture
def start_command(started):
    def start(server, *args, **variables):
        process = subprocess.Popen(
            [sys.executable, str(OVER_HTTP), "holdings", "--user", "demo", *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=command_environment(VELMORA_FAKE_DEGIRO=server.base_url, **variables), cwd=ROOT / "tests",
            preexec_fn=interruptible,
        )
        started.append(process)
        return process

    return start


def start_waiting_for(start_command, server, expected_prompt, **variables):
    """The command, started with its stdin a pipe, once it shows ``expected_prompt`` on stderr and waits."""
    process = start_command(server, **variables)
    shown = b""
    deadline = time.monotonic() + 60
    while expected_prompt.encode() not in shown:
        assert time.monotonic() < deadline and process.poll() is None, shown
        ready, _, _ = select.select([process.stderr], [], [], 1)
        if ready:
            shown += os.read(process.stderr.fileno(), 4096)
    return process, shown


def test_ctrl_c_while_waiting_for_approval_exits_130(start_command, degiro_server):
    degiro_server.sign_in = "in-app"
    degiro_server.approve_after_polls = None
    process, _ = start_waiting_for(start_command, degiro_server, APPROVAL_PROMPT, DEGIRO_PASSWORD=ACCOUNT["password"])
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=60)

    assert (process.returncode, stdout) == (130, b"")
    assert b"Traceback" not in stderr


def test_ctrl_c_with_a_session_open_signs_it_out(start_command, degiro_server):
    degiro_server.update_delay = 30.0  # the portfolio request hangs until the server stops
    process = start_command(degiro_server, "--int-account", "31415926", DEGIRO_PASSWORD=ACCOUNT["password"])
    deadline = time.monotonic() + 60
    while not any(entry["path"].startswith("/trading/secure/v5/update/") for entry in degiro_server.requests):
        assert time.monotonic() < deadline and process.poll() is None
        time.sleep(0.05)
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=60)

    assert (process.returncode, stdout) == (130, b"")
    assert b"Traceback" not in stderr
    assert signed_out(degiro_server)


@pytest.mark.old_library
def test_with_an_old_client_library_the_sample_is_refused_in_one_line():
    if connector_layer_in_use():
        pytest.skip("needs a 3.0.1 to 3.0.6 release of degiro-connector (make test-legacy)")
    result = velmora_command("holdings", "--sample")

    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (
        "velmora: error: the sample account needs degiro-connector 3.0.36 or later, which velmora's connector "
        "layer works over: pip install 'degiro-connector>=3.0.36,<4'\n"
    )
