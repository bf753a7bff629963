"""The ``velmora`` command at the edges: at a terminal, with its output closed, full or narrow, and its messages.

Where a terminal matters the command runs in a pseudo-terminal (terminal.py) of
80 columns; elsewhere its output is a pipe, a file or nothing at all. Real
accounts are the fake DEGIRO on 127.0.0.1, as in test_cli.py.
"""

import copy
import csv
import gc
import io
import json
import os
import re
import subprocess
import sys

import pytest
from wcwidth import wcswidth

from fake_degiro_server import FakeDegiroServer
from terminal import Terminal, child_defaults
from test_cli import (
    ACCOUNT, EXPECTED_JSON, ONE_TIME_CODE, OVER_HTTP, ROOT, closed_port, command_environment, connector_layer_in_use,
    money, sign_in_requests, signed_out, velmora_command,
)

CJK_NAME = "比亚迪股份有限公司 BYD Company Limited H Shares"
FORMULA_NAME = '=HYPERLINK("http://example.invalid","Apple Inc")'
SHORT_SETUP_KEY = "JBSWY3DPEHPK3PXP"  # 80 bits
STATUS_ERASE = "\x1b[K"
COLOUR = re.compile(r"\x1b\[[0-9;]*m")  # Python 3.14's argparse colours the help at a terminal


@pytest.fixture(autouse=True)
def published_library():
    if not connector_layer_in_use():
        pytest.skip("the command's tests need degiro-connector 3.0.36 or later")


STARTED = []


@pytest.fixture(autouse=True)
def no_command_outlives_its_test():
    yield
    while STARTED:
        STARTED.pop().close()  # kills a command a failed test left running


def terminal_environment(**variables):
    env = command_environment(**variables)
    for sized in ("COLUMNS", "LINES"):  # the terminal's own size counts
        env.pop(sized, None)
    return env


def on_terminal(*args, server=None, columns=80, **variables):
    """The command in an 80-column terminal; the sample account unless a fake DEGIRO is given."""
    if server is None:
        argv = [sys.executable, "-m", "velmora", *args]
    else:
        argv = [sys.executable, str(OVER_HTTP), *args]
        variables["VELMORA_FAKE_DEGIRO"] = server.base_url
    terminal = Terminal(argv, terminal_environment(**variables), cwd=ROOT / "tests", columns=columns)
    STARTED.append(terminal)
    return terminal


def screen_lines(shown):
    """The lines as the terminal leaves them: a carriage return starts the line anew, an erase empties it."""
    return [line.split("\r")[-1].replace(STATUS_ERASE, "") for line in shown.split("\r\n")]


def table_lines(shown):
    lines = screen_lines(shown)
    start = next(at for at, line in enumerate(lines) if line.startswith("Company"))
    end = lines.index("", start) if "" in lines[start:] else len(lines)
    return lines[start:end]


@pytest.fixture
def degiro_server():
    with FakeDegiroServer(ACCOUNT) as server:
        yield server


@pytest.fixture
def renamed_account():
    """The sample account with two products renamed: a CJK name and a spreadsheet formula."""
    account = copy.deepcopy(ACCOUNT)
    products = account["products"]
    by_name = {product["name"]: product for product in products.values()}
    by_name["BYD Co Ltd"]["name"] = CJK_NAME
    by_name["Apple Inc"]["name"] = FORMULA_NAME
    with FakeDegiroServer(account) as server:
        yield server


# --- help at the terminal's width


@pytest.mark.parametrize("command", ["", "holdings", "summary", "transactions", "cash", "dividends", "performance",
                                     "export", "export portfolio-performance", "export ghostfolio", "report",
                                     "logout"])
@pytest.mark.parametrize("columns", [80, 120])
def test_help_is_wrapped_at_the_terminals_width(command, columns):
    returncode, shown = on_terminal(*command.split(), "--help", columns=columns).finish()
    lines = [COLOUR.sub("", line) for line in screen_lines(shown)]

    assert returncode == 0, shown
    assert max(map(len, lines)) <= columns
    if columns > 80 and command != "logout":
        # The prose takes the width it is given: it is wrapped there, not where it was typed.
        assert max(map(len, lines)) > 80


# --- tables at 80 columns


@pytest.mark.parametrize(
    ("args", "titles"),
    [
        (["holdings"], ["Company", "Ticker", "Quantity", "Currency", "Exchange"]),
        # Exchange, Type, Break-even, Price and Currency dropped, in the order the help states.
        (["holdings", "--values"], ["Company", "Ticker", "Quantity", "Value EUR", "Unrealised EUR", "Total P/L EUR"]),
    ],
    ids=["holdings", "holdings --values"],
)
def test_at_80_columns_the_table_fits_with_names_shortened_and_columns_dropped(args, titles):
    piped = velmora_command(*args, "--sample").stdout.splitlines()
    terminal = on_terminal(*args, "--sample")
    returncode, shown = terminal.finish()
    lines = table_lines(shown)

    assert returncode == 0, shown
    assert re.split(r"\s{2,}", lines[0]) == titles
    assert max(wcswidth(line) for line in lines) <= 80
    assert len(lines) == len(piped[:piped.index("") if "" in piped else None])
    companies = [re.split(r"\s{2,}", line)[0] for line in lines[2:]]
    piped_companies = [re.split(r"\s{2,}", line)[0] for line in piped[2:]]
    assert any(company.endswith("…") for company in companies)
    assert all(whole.startswith(company.removesuffix("…")) for company, whole in zip(companies, piped_companies))
    # Piped, the same table is whole: every column, no name shortened.
    assert "…" not in "\n".join(piped) and max(map(len, piped)) > 80


@pytest.mark.parametrize("where", ["terminal", "pipe"])
def test_a_cjk_name_is_measured_in_display_cells(renamed_account, where):
    args = ["holdings", "--user", "demo", "--int-account", "31415926"]
    if where == "terminal":
        returncode, shown = on_terminal(*args, server=renamed_account, DEGIRO_PASSWORD=ACCOUNT["password"]).finish()
        lines = table_lines(shown)
    else:
        result = velmora_command(*args, script=OVER_HTTP, VELMORA_FAKE_DEGIRO=renamed_account.base_url,
                                 DEGIRO_PASSWORD=ACCOUNT["password"])
        returncode, lines = result.returncode, result.stdout.splitlines()

    assert returncode == 0
    [cjk_line] = [line for line in lines if line.startswith("比亚迪")]
    assert (CJK_NAME in cjk_line) == (where == "pipe")
    # The ticker column starts at the same display cell on every line, the wide name's included.
    ticker_cells = {wcswidth(line[:line.index(ticker)])
                    for line, ticker in zip(lines[2:], ["ASML.AS", "IWDA.AS", "AIR.PA", "MC.PA", "SAP.DE"])}
    assert ticker_cells == {wcswidth(cjk_line[:cjk_line.index("BY6 ")])}
    if where == "terminal":
        assert max(wcswidth(line) for line in lines) <= 80


# --- prompts at a terminal


def test_the_user_name_is_asked_for_at_a_terminal(degiro_server):
    terminal = on_terminal("holdings", "--json", server=degiro_server)
    terminal.read_until("DEGIRO user name: ")
    terminal.type("demo\n")
    terminal.read_until("DEGIRO password: ")
    terminal.type(ACCOUNT["password"] + "\n")
    returncode, shown = terminal.finish()

    assert returncode == 0, shown
    assert degiro_server.requests[0]["body"]["username"] == "demo"
    assert ACCOUNT["password"] not in shown  # not echoed


@pytest.mark.parametrize(
    ("args", "prompt", "said"),
    [
        ([], "DEGIRO user name: ", "no user name given: type it at the prompt, give --user NAME or set DEGIRO_USERNAME"),
        (["--user", "demo"], "DEGIRO password: ", "no password given: type it at the prompt, or set DEGIRO_PASSWORD"),
    ],
    ids=["user name", "password"],
)
def test_ctrl_d_at_a_prompt_is_no_answer(degiro_server, args, prompt, said):
    terminal = on_terminal("holdings", *args, server=degiro_server)
    terminal.read_until(prompt)
    terminal.type("\x04")
    returncode, shown = terminal.finish()

    assert returncode == 1
    assert screen_lines(shown)[-2:] == [f"velmora: error: {said}", ""]
    assert "Traceback" not in shown and degiro_server.requests == []


def test_the_one_time_code_is_asked_for_at_a_terminal_when_degiro_wants_one(degiro_server, tmp_path):
    degiro_server.sign_in = "totp"
    degiro_server.expected_code = ONE_TIME_CODE
    with open(tmp_path / "stdout", "w+", encoding="utf-8") as stdout:
        terminal = Terminal([sys.executable, str(OVER_HTTP), "holdings", "--user", "demo", "--json"],
                            terminal_environment(VELMORA_FAKE_DEGIRO=degiro_server.base_url), cwd=ROOT / "tests",
                            stdout=stdout)
        STARTED.append(terminal)
        terminal.read_until("DEGIRO password: ")
        terminal.type(ACCOUNT["password"] + "\n")
        terminal.read_until("Code of your authenticator app: ")
        terminal.type(ONE_TIME_CODE + "\n")
        returncode, shown = terminal.finish()
        stdout.seek(0)
        printed = stdout.read()

    assert (returncode, printed.strip()) == (0, EXPECTED_JSON), shown
    attempts = [(entry["path"], entry["body"].get("oneTimePassword")) for entry in sign_in_requests(degiro_server)]
    # Asked once: the session with the code is kept, not signed in a second time.
    assert attempts == [("/login/secure/login", None), ("/login/secure/login/totp", ONE_TIME_CODE)]
    assert signed_out(degiro_server)


@pytest.mark.parametrize(
    ("args", "sign_in", "variables", "prompt"),
    [
        ([], "password", {}, "DEGIRO user name: "),
        (["--user", "demo"], "password", {}, "DEGIRO password: "),
        (["--user", "demo"], "totp", {"DEGIRO_PASSWORD": ACCOUNT["password"]}, "Code of your authenticator app: "),
    ],
    ids=["user name", "password", "code"],
)
def test_ctrl_c_at_a_prompt_tells_it_in_one_line_and_exits_130(degiro_server, args, sign_in, variables, prompt):
    degiro_server.sign_in = sign_in
    terminal = on_terminal("holdings", *args, server=degiro_server, **variables)
    terminal.read_until(prompt)
    terminal.type("\x03")
    returncode, shown = terminal.finish()

    assert returncode == 130, shown
    # The prompt's line (with the terminal's "^C" where it echoes), then one line, and nothing more.
    assert [line.removesuffix("^C") for line in screen_lines(shown)] == [prompt, "velmora: interrupted", ""]
    # No session was opened: the only sign-in DEGIRO saw, if any, was refused for want of a code.
    assert all(entry["path"] != "/trading/secure/logout" for entry in degiro_server.requests)


@pytest.fixture
def collector_off():
    """Garbage is collected only when asked for, so that what a test leaves stays until someone collects it."""
    was_on = gc.isenabled()
    gc.disable()
    yield
    if was_on:
        gc.enable()


class Prompted:
    """Stands for stderr at a terminal: notes in ``events`` when a prompt is shown."""

    def __init__(self, events):
        self.events = events

    def write(self, text):
        self.events.append(f"shown {text!r}")

    def flush(self):
        pass


def test_a_prompt_waits_with_no_finalizer_left_for_the_collector_to_run(collector_off, monkeypatch):
    # A Ctrl-C is handled wherever Python happens to be. Inside a finalizer the collector runs it is an
    # error there, printed and dropped, and the prompt would wait on: no finalizer may be due while it waits.
    from velmora.cli.sign_in import ask

    events = []

    class InACycle:
        def __init__(self):
            self.itself = self

        def __del__(self):
            events.append("finalized")

    InACycle()  # garbage now, as a refused sign-in's HTTP session is
    monkeypatch.setattr(sys, "stderr", Prompted(events))
    monkeypatch.setattr(sys, "stdin", io.StringIO(ONE_TIME_CODE + "\n"))

    assert ask("Code of your authenticator app: ", secret=False) == ONE_TIME_CODE
    assert events == ["finalized", "shown 'Code of your authenticator app: '"]


# --- the status line


def test_a_terminal_shows_the_waits_and_counts_the_approval_down(degiro_server):
    degiro_server.sign_in = "in-app"
    degiro_server.approve_after_polls = 120  # about 2.5 s of polls every 0.02 s
    terminal = on_terminal("holdings", "--user", "demo", "--approval-timeout", "90", server=degiro_server,
                           DEGIRO_PASSWORD=ACCOUNT["password"], NO_COLOR="1")
    returncode, shown = terminal.finish()

    assert returncode == 0, shown
    assert "\rSigning in at DEGIRO…" in shown.replace(STATUS_ERASE, "")
    assert "Approve the sign-in in the DEGIRO app: 1:30 left" in shown
    assert "Approve the sign-in in the DEGIRO app: 1:29 left" in shown
    assert "\rReading your account at DEGIRO…" in shown.replace(STATUS_ERASE, "")
    # Each status is erased before the table: what stays on screen is the table alone.
    assert table_lines(shown)[0].startswith("Company") and screen_lines(shown)[0].startswith("Company")
    assert not re.search(r"\x1b\[[0-9;]*m", shown)  # no colour


def test_a_warning_of_the_store_stands_on_a_line_of_its_own(degiro_server, tmp_path):
    # Told while "Signing in at DEGIRO…" is shown: the status is erased first, and drawn again after.
    store = tmp_path / "state" / "velmora" / "sessions.json"
    store.parent.mkdir(parents=True, mode=0o700)
    os.mkfifo(store, 0o600)
    terminal = on_terminal("holdings", "--user", "demo", server=degiro_server, DEGIRO_PASSWORD=ACCOUNT["password"],
                           VELMORA_KEEP_SESSION="1", XDG_STATE_HOME=str(tmp_path / "state"),
                           HOME=str(tmp_path / "home"), PYTHON_KEYRING_BACKEND="keyring.backends.fail.Keyring")
    returncode, shown = terminal.finish()

    assert returncode == 0, shown
    assert screen_lines(shown)[0] == ("velmora: warning: the session store cannot be used, so the session is not "
                                      f"kept but signed out: {store} is not a regular file: remove it")
    assert "\rReading your account at DEGIRO…" in shown.replace(STATUS_ERASE, "")
    assert table_lines(shown)[0].startswith("Company")


def test_piped_stderr_shows_no_status(degiro_server):
    result = velmora_command("holdings", "--user", "demo", "--int-account", "31415926", script=OVER_HTTP,
                             VELMORA_FAKE_DEGIRO=degiro_server.base_url, DEGIRO_PASSWORD=ACCOUNT["password"])

    assert (result.returncode, result.stderr) == (0, "")


# --- output that cannot be written


def test_a_closed_stdout_is_one_error_line():
    result = subprocess.run(
        ["sh", "-c", 'exec "$@" >&-', "sh", sys.executable, "-m", "velmora", "holdings", "--sample"],
        capture_output=True, text=True, env=command_environment(), cwd=ROOT / "tests", timeout=120,
        preexec_fn=child_defaults,
    )

    assert (result.returncode, result.stderr) == (1, "velmora: error: standard output is closed: nothing could be printed\n")


def test_a_full_disk_is_one_error_line():
    with open("/dev/full", "w") as full:
        result = subprocess.run(
            [sys.executable, "-m", "velmora", "holdings", "--values", "--sample"], stdout=full,
            stderr=subprocess.PIPE, text=True, env=command_environment(), cwd=ROOT / "tests", timeout=120,
        )

    assert (result.returncode, result.stderr) == (1, "velmora: error: the output could not be written: No space left on device\n")


def test_an_encoding_that_cannot_show_a_name_is_one_error_line(renamed_account):
    result = velmora_command("holdings", "--user", "demo", script=OVER_HTTP, PYTHONIOENCODING="ascii",
                             VELMORA_FAKE_DEGIRO=renamed_account.base_url, DEGIRO_PASSWORD=ACCOUNT["password"])

    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (
        "velmora: error: the output's encoding (ascii) cannot show '\\u6bd4': set PYTHONIOENCODING=utf-8, "
        "or use a UTF-8 locale\n"
    )


@pytest.mark.parametrize("args", [["holdings", "--csv"], ["holdings", "--values"], ["summary"]])
def test_a_reader_that_went_away_ends_the_command_quietly_with_status_0(args):
    read_end, write_end = os.pipe()
    os.close(read_end)  # the reader is gone before the first byte: every write fails with EPIPE
    try:
        result = subprocess.run(
            [sys.executable, "-m", "velmora", *args, "--sample"], stdout=write_end, stderr=subprocess.PIPE,
            text=True, env=command_environment(), cwd=ROOT / "tests", timeout=120,
        )
    finally:
        os.close(write_end)

    assert (result.returncode, result.stderr) == (0, "")


def test_head_takes_the_first_lines_and_the_command_ends_quietly():
    result = subprocess.run(
        ["bash", "-c", 'set -o pipefail; "$@" | head -n 1', "bash", sys.executable, "-m", "velmora", "holdings",
         "--values", "--sample", "--csv"],
        capture_output=True, text=True, env=command_environment(), cwd=ROOT / "tests", timeout=120,
    )

    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith("internal_id,isin,") and result.stdout.count("\n") == 1


# --- CSV from the command


def test_csv_has_one_line_ending_and_no_formula_cells(renamed_account):
    result = velmora_command("holdings", "--values", "--csv", "--user", "demo", script=OVER_HTTP,
                             VELMORA_FAKE_DEGIRO=renamed_account.base_url, DEGIRO_PASSWORD=ACCOUNT["password"])

    assert result.returncode == 0, result.stderr
    raw = result.stdout.encode()
    assert b"\r" not in raw and raw.endswith(b"\n")
    rows = list(csv.DictReader(io.StringIO(result.stdout, newline="")))
    [apple] = [row for row in rows if row["ticker"] == "AAPL"]
    assert apple["company"] == "'" + FORMULA_NAME
    # A negative amount is a number, not text to defuse.
    assert any(row["unrealised_pl"].startswith("-") for row in rows)
    assert float(apple["value"]) > 0


# --- messages in the command's terms


def test_a_bad_setup_key_names_the_variable(degiro_server):
    result = velmora_command("holdings", "--user", "demo", script=OVER_HTTP,
                             VELMORA_FAKE_DEGIRO=degiro_server.base_url, DEGIRO_PASSWORD=ACCOUNT["password"],
                             DEGIRO_TOTP_SECRET="not a key!")

    assert result.returncode == 1
    [line] = result.stderr.splitlines()
    assert line.startswith("velmora: error: DEGIRO_TOTP_SECRET is not an authenticator setup key")
    assert "totp_secret_key" not in line and "not a key" not in line
    assert degiro_server.requests == []


# The fake DEGIRO, in this process, checks the codes with the same short key.
@pytest.mark.filterwarnings("ignore:Loaded a .*-bit OTP secret")
def test_a_short_setup_key_is_one_warning_line(degiro_server):
    degiro_server.sign_in = "totp"
    degiro_server.totp_secret_key = SHORT_SETUP_KEY
    result = velmora_command("holdings", "--user", "demo", "--int-account", "31415926", "--json", script=OVER_HTTP,
                             VELMORA_FAKE_DEGIRO=degiro_server.base_url, DEGIRO_PASSWORD=ACCOUNT["password"],
                             DEGIRO_TOTP_SECRET=SHORT_SETUP_KEY)

    assert result.returncode == 0, result.stderr
    assert result.stderr == (
        "velmora: warning: the setup key in DEGIRO_TOTP_SECRET has only 80 bits, fewer than the 128 an "
        "authenticator key should have: check that it was copied whole\n"
    )


@pytest.mark.parametrize(
    ("way", "args", "said"),
    [
        ("unreachable", [], "could not reach DEGIRO: check the network connection"),
        ("silent", ["--timeout", "0.5"], "DEGIRO did not answer the sign-in within 0.5 s: try again later, "
                                         "or allow more time with --timeout"),
    ],
)
def test_failures_speak_of_options_not_of_python(degiro_server, way, args, said):
    degiro_server.sign_in = "password" if way == "unreachable" else way
    address = f"http://127.0.0.1:{closed_port()}" if way == "unreachable" else degiro_server.base_url
    result = velmora_command("holdings", "--user", "demo", *args, script=OVER_HTTP, VELMORA_FAKE_DEGIRO=address,
                             DEGIRO_PASSWORD=ACCOUNT["password"])

    assert result.returncode == 1
    [line] = result.stderr.splitlines()
    assert said in line
    assert not re.search(r"\(\w*(Error|Exception)\)|request_timeout", line)


def test_verbose_shows_the_log_records_without_secrets(degiro_server):
    degiro_server.sign_in = "in-app"
    result = velmora_command("holdings", "--user", "demo", "-v", script=OVER_HTTP,
                             VELMORA_FAKE_DEGIRO=degiro_server.base_url, DEGIRO_PASSWORD=ACCOUNT["password"])

    assert result.returncode == 0
    records = [line for line in result.stderr.splitlines() if line.startswith("velmora: log: velmora")]
    assert any("approve this sign-in" in record for record in records), result.stderr
    # The client library's records come too, through velmora's redacting logger: no session id, no password.
    assert any(record.startswith("velmora: log: velmora.degiro") for record in records), result.stderr
    assert degiro_server.issued and not any(session in result.stderr for session in degiro_server.issued)
    assert ACCOUNT["password"] not in result.stderr
    # Without -v the same run logs nothing.
    quiet = velmora_command("holdings", "--user", "demo", script=OVER_HTTP,
                            VELMORA_FAKE_DEGIRO=degiro_server.base_url, DEGIRO_PASSWORD=ACCOUNT["password"])
    assert "velmora: log:" not in quiet.stderr
