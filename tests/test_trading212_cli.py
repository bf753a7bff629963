"""``--broker trading212`` on the command line: the options, the key, errors, and both accounts in one view."""

import base64
import copy
import importlib.util
import json
import re

import pytest

from fake_degiro_server import FakeDegiroServer
from fake_trading212_server import FakeTrading212Server
from test_cli import ACCOUNT, connector_layer_in_use, library_valuation, over_http, velmora_command
from test_cli_terminal import no_command_outlives_its_test, on_terminal, screen_lines  # noqa: F401  (its fixture)

KEY_VARIABLES = {"T212_API_KEY": "key-1", "T212_API_SECRET": "secret-1"}


def needs_degiros_layer():
    """Trading 212's side needs nothing of DEGIRO's client library; DEGIRO's side needs a current release."""
    if not connector_layer_in_use():
        pytest.skip("DEGIRO's side of the view needs degiro-connector 3.0.36 or later")


@pytest.mark.parametrize(
    ("args", "said"),
    [
        (["holdings", "--broker", "trading212", "--user", "you"],
         "velmora holdings: error: --user is DEGIRO's: not for --broker trading212 alone\n"),
        (["transactions", "--broker", "trading212", "--int-account", "7", "--approval-timeout", "9"],
         "error: --int-account and --approval-timeout are DEGIRO's: not for --broker trading212 alone\n"),
        (["summary", "--demo"],
         "velmora summary: error: --demo is Trading 212's practice environment: give it with --broker trading212\n"),
        (["holdings", "--broker", "trading212", "--broker", "trading212"],
         "error: --broker trading212 is given twice\n"),
        (["cash", "--broker", "trading212", "--broker", "degiro"],
         "velmora cash: error: --broker is given once here: both accounts in one view are for holdings and summary\n"),
        (["holdings", "--broker", "trading 212"], "argument --broker: invalid choice: 'trading 212'"),
        (["holdings", "--broker", "trading212", "--api-key", "k"], "unrecognized arguments: --api-key k\n"),
    ],
    ids=["DEGIRO's user", "DEGIRO's options", "demo without Trading 212", "twice", "twice where once",
         "no such broker", "a key on the command line"],
)
def test_options_that_do_not_go_together_are_usage_errors_told_before_anything_is_asked(args, said):
    result = velmora_command(*args, **KEY_VARIABLES)

    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.startswith(f"usage: velmora {args[0]}")
    assert said in result.stderr


@pytest.mark.parametrize("command", ["holdings", "summary", "transactions", "performance", "report"])
@pytest.mark.parametrize(
    ("variables", "said"),
    [
        ({}, "velmora: error: no Trading 212 API key: set T212_API_KEY and T212_API_SECRET, or run at a terminal\n"),
        ({"T212_API_KEY": "key-1"},
         "velmora: error: no Trading 212 API secret: set T212_API_KEY and T212_API_SECRET, or run at a terminal\n"),
    ],
    ids=["no key", "no secret"],
)
def test_without_a_key_and_a_terminal_the_command_says_so_in_one_line(command, variables, said):
    if command == "report" and importlib.util.find_spec("matplotlib") is None:
        pytest.skip("without matplotlib the report says so before it asks for anything")
    result = velmora_command(command, "--broker", "trading212", **variables)

    assert (result.returncode, result.stdout, result.stderr) == (1, "", said)


@pytest.mark.parametrize("command", ["holdings", "summary", "transactions", "cash", "dividends", "performance"])
def test_each_help_explains_the_broker_the_practice_environment_and_the_key_variables(command):
    described = " ".join(velmora_command(command, "--help").stdout.split())

    for explained in ("--broker {degiro,trading212}", "--demo", "T212_API_KEY, T212_API_SECRET",
                      "VELMORA_TRADING212_URL", "asked for at a terminal, without echo"):
        assert explained in described, explained
    assert ("given twice, both accounts in one view" in described) == (command in ("holdings", "summary"))


# --- both accounts in one view, from the two accounts' records


def table_rows(text):
    return [re.split(r"\s{2,}", line) for line in text.splitlines()]


@pytest.fixture(scope="module")
def valuation():
    return library_valuation()


def in_pounds(valuation):
    other = copy.deepcopy(valuation)
    other["base_currency"] = "GBP"
    for position in other["positions"]:
        position["base_currency"] = "GBP"
    return other


def test_one_currency_gives_a_row_for_both_accounts_with_their_sums(valuation):
    from velmora.cli import accounts_view

    other = copy.deepcopy(valuation)
    other["total_value"] = 1000.005
    text = accounts_view.render("summary", False, [("degiro", valuation), ("trading212", other)], "table")

    titles, rule, degiro, trading212, both = table_rows(text)
    assert titles == ["Broker", "Cur", "Positions", "Cash", "Total value", "Unrealised P/L", "Realised P/L",
                      "Total P/L"]
    assert degiro[:2] == ["DEGIRO", "EUR"] and trading212[:2] == ["Trading 212", "EUR"]
    assert both[:2] == ["Both accounts", "EUR"]
    # Summed from the figures, rounded once: 37,609.13 + 1,000.005.
    assert both[4] == "38,609.14"
    assert both[2] == "72,672.12" and both[3] == "2,546.14"


def test_two_currencies_give_no_total_and_say_why(valuation):
    from velmora.cli import accounts_view

    accounts = [("trading212", in_pounds(valuation)), ("degiro", valuation)]
    summary = accounts_view.render("summary", False, accounts, "table")
    valued = accounts_view.render("holdings", True, accounts, "table")

    assert [row[:2] for row in table_rows(summary)[2:4]] == [["Trading 212", "GBP"], ["DEGIRO", "EUR"]]
    assert "Both accounts" not in summary
    assert summary.endswith("\nNo total of both accounts: they are kept in EUR and GBP.")
    # Each value beside its own currency, since no title can name one.
    holdings = table_rows(valued.split("\n\n")[0])
    assert holdings[0][:2] == ["Broker", "Company"] and "Value" in holdings[0] and "Value EUR" not in holdings[0]
    value = holdings[0].index("Value")
    assert holdings[2][0] == "Trading 212" and holdings[2][value].endswith(" GBP")
    assert holdings[-1][0] == "DEGIRO" and holdings[-1][value].endswith(" EUR")


def test_json_and_csv_give_each_record_its_broker_first(valuation):
    from velmora.cli import accounts_view

    accounts = [("degiro", valuation), ("trading212", in_pounds(valuation))]
    positions = json.loads(accounts_view.render("holdings", True, accounts, "json"))
    summaries = json.loads(accounts_view.render("summary", False, accounts, "json"))
    csv_lines = accounts_view.render("holdings", True, accounts, "csv").splitlines()

    count = len(valuation["positions"])
    assert [position["broker"] for position in positions] == ["degiro"] * count + ["trading212"] * count
    assert [list(position)[0] for position in positions] == ["broker"] * 2 * count
    assert positions[0] == {"broker": "degiro", **valuation["positions"][0]}
    assert [(summary["broker"], summary["base_currency"]) for summary in summaries] == [
        ("degiro", "EUR"), ("trading212", "GBP")]
    assert "positions" not in summaries[0]
    assert csv_lines[0].startswith("broker,internal_id,") and len(csv_lines) == 1 + 2 * count


# --- a real account, at the fake Trading 212 over HTTP


@pytest.fixture
def trading212():
    with FakeTrading212Server() as server:
        yield server


def key_of(server, environment="live", key=None):
    """The variables that point the command at the fake's environment with ``key`` (default: its full key)."""
    key = key or server.keys[environment]
    return {"VELMORA_TRADING212_URL": server.base_url(environment), "T212_API_KEY": key.key,
            "T212_API_SECRET": key.secret}


def library_read(server, monkeypatch, read, **keywords):
    """What the front door reads from the fake, as the command must print it."""
    key = server.keys["live"]
    monkeypatch.setenv("VELMORA_TRADING212_URL", server.base_url("live"))
    return read(broker="trading212", api_key=key.key, api_secret=key.secret, **keywords)


def test_the_holdings_and_what_they_are_worth_are_the_front_doors_records(trading212, monkeypatch):
    from velmora import read_stock_holdings, read_valuation

    holdings = library_read(trading212, monkeypatch, read_stock_holdings)
    valuation = library_read(trading212, monkeypatch, read_valuation)
    printed = {tuple(args): velmora_command(*args, "--broker", "trading212", **key_of(trading212))
               for args in (["holdings", "--json"], ["holdings", "--values", "--json"], ["summary", "--json"],
                            ["holdings"], ["summary"])}

    assert {args: (result.returncode, result.stderr) for args, result in printed.items()} == {
        args: (0, "") for args in printed}
    assert json.loads(printed["holdings", "--json"].stdout) == holdings
    assert json.loads(printed["holdings", "--values", "--json"].stdout) == valuation["positions"]
    assert json.loads(printed["summary", "--json"].stdout) == {
        key: value for key, value in valuation.items() if key != "positions"}
    table = table_rows(printed["holdings",].stdout)
    assert table[0] == ["Company", "Ticker", "Quantity", "Currency", "Exchange"]
    assert [row[1] for row in table[2:]] == [holding["ticker_suffix"] for holding in holdings]
    assert printed["summary",].stdout.startswith("Positions ")
    # Each request with the key: nothing asked of any other place, nothing left for DEGIRO.
    assert len(holdings) >= 5 and all(entry.key == trading212.keys["live"].key for entry in trading212.requests)


@pytest.mark.parametrize(("command", "read_name"), [
    ("transactions", "read_transactions"), ("cash", "read_cash_movements"), ("dividends", "read_dividends"),
    ("performance", "read_performance"),
])
def test_each_history_command_prints_every_page_the_front_door_reads(trading212, monkeypatch, command, read_name):
    import velmora

    trading212.most_per_page = 8  # pages shorter than asked for, as a server may give: several of each kind
    expected = library_read(trading212, monkeypatch, getattr(velmora, read_name), from_date="2000-01-01")
    endpoint = {"transactions": "orders", "cash": "transactions", "dividends": "dividends",
                "performance": "orders"}[command]
    before = len(trading212.requests_to(f"/equity/history/{endpoint}"))
    result = velmora_command(command, "--broker", "trading212", "--from", "2000-01-01", "--json",
                             **key_of(trading212))

    assert (result.returncode, result.stderr) == (0, "")
    shown = json.loads(result.stdout)
    assert shown == (expected["payments"] if command == "dividends" else expected)
    if command == "dividends":  # each payment of its type as Trading 212 names it: a return of capital is one
        assert sorted(payment["dividend_type"] for payment in shown) == sorted(
            item["type"] for item in trading212.accounts["live"].dividends)
    if command != "performance":
        assert len(shown) > 8
    assert len(trading212.requests_to(f"/equity/history/{endpoint}")) - before > 2


@pytest.mark.parametrize(
    ("environment", "args", "key", "said"),
    [
        ("live", [], "wrong", "velmora: error: "),
        ("live", [], "demo", "this is a key of the practice environment: add --demo\n"),
        ("demo", ["--demo"], "live", "this is a key of the live environment: leave out --demo\n"),
        ("live", [], "no positions", "velmora: error: the API key lacks the permission to read positions"),
    ],
    ids=["wrong key", "practice key", "live key with --demo", "no scope"],
)
def test_a_key_trading212_refuses_is_told_in_one_line_without_the_key(trading212, environment, args, key, said):
    from fake_trading212_server import ApiKey

    given = {"wrong": ApiKey("wrong-key", trading212.keys["live"].secret),
             "demo": trading212.keys["demo"], "live": trading212.keys["live"],
             "no positions": trading212.add_key("live", scopes={"account"})}[key]
    result = velmora_command("holdings", "--broker", "trading212", *args,
                             **key_of(trading212, environment, key=given))

    assert (result.returncode, result.stdout) == (1, "")
    assert said in result.stderr and result.stderr.count("\n") == 1, result.stderr
    assert given.key not in result.stderr and given.secret not in result.stderr


def test_verbose_logs_every_request_and_never_the_key(trading212):
    key = trading212.keys["live"]
    result = velmora_command("performance", "--broker", "trading212", "--verbose", **key_of(trading212))

    assert result.returncode == 0, result.stderr
    assert "velmora: log: " in result.stderr and "/equity/history/orders" in result.stderr
    basic = base64.b64encode(f"{key.key}:{key.secret}".encode()).decode()
    for secret in (key.key, key.secret, basic):
        assert secret not in result.stderr and secret not in result.stdout


def test_at_a_terminal_the_key_is_asked_without_echo(trading212):
    variables = key_of(trading212)
    key, secret = variables.pop("T212_API_KEY"), variables.pop("T212_API_SECRET")
    terminal = on_terminal("summary", "--broker", "trading212", **variables)
    terminal.read_until("Trading 212 API key: ")
    terminal.type(key + "\n")
    terminal.read_until("Trading 212 API secret: ")
    terminal.type(secret + "\n")
    returncode, shown = terminal.finish()

    assert returncode == 0, shown
    assert key not in shown and secret not in shown
    assert any(line.startswith("Total value") for line in screen_lines(shown))


def test_a_rate_limit_is_waited_out_with_a_count_down_on_the_terminal(trading212):
    trading212.force_429("/equity/positions", times=1, reset_in=2.5)
    terminal = on_terminal("holdings", "--broker", "trading212", **key_of(trading212))
    returncode, shown = terminal.finish()

    assert returncode == 0, shown
    assert re.search(r"Trading 212 asks to wait before the next request: 0:0[123] left", shown), shown
    assert [entry.status for entry in trading212.requests_to("/equity/positions")] == [429, 200]
    assert "Apple" in shown


def test_the_sample_account_reads_offline_with_any_key():
    holdings = velmora_command("holdings", "--sample", "--broker", "trading212", "--json")
    summary = velmora_command("summary", "--sample", "--broker", "trading212", "--json")

    assert (holdings.returncode, holdings.stderr, summary.returncode, summary.stderr) == (0, "", 0, "")
    records = json.loads(holdings.stdout)
    assert records and all(record["internal_id"].endswith("_EQ") for record in records)
    figures = json.loads(summary.stdout)
    assert figures["total_value"] == pytest.approx(figures["positions_value"] + figures["cash_value"], abs=0.011)


@pytest.fixture
def degiro():
    with FakeDegiroServer(ACCOUNT) as server:
        yield server


def both(degiro, trading212, *args, command="holdings"):
    return over_http(degiro, "--user", "demo", "--broker", "degiro", "--broker", "trading212", *args,
                     command=command, DEGIRO_PASSWORD=ACCOUNT["password"], **key_of(trading212))


def test_both_accounts_in_one_view_over_http(degiro, trading212):
    needs_degiros_layer()
    holdings = both(degiro, trading212)
    summary = both(degiro, trading212, command="summary")
    as_json = both(degiro, trading212, "--json", command="summary")
    degiro_alone = over_http(degiro, "--user", "demo", "--json", command="summary",
                             DEGIRO_PASSWORD=ACCOUNT["password"])

    for result in (holdings, summary, as_json, degiro_alone):
        assert (result.returncode, result.stderr) == (0, "")
    rows = table_rows(holdings.stdout)
    assert rows[0][:3] == ["Broker", "Company", "Ticker"]
    brokers = [row[0] for row in rows[2:]]
    assert brokers == sorted(brokers, key=["DEGIRO", "Trading 212"].index) and set(brokers) == {"DEGIRO", "Trading 212"}
    # Both accounts are kept in EUR: their sum is shown, from the figures each account states.
    figures = json.loads(as_json.stdout)
    assert [entry["broker"] for entry in figures] == ["degiro", "trading212"]
    assert figures[0] == {"broker": "degiro", **json.loads(degiro_alone.stdout)}
    both_row = table_rows(summary.stdout)[-1]
    total = round(sum(entry["total_value"] for entry in figures), 2)
    assert both_row[:2] == ["Both accounts", "EUR"] and both_row[4] == f"{total:,.2f}"


def test_both_sample_accounts_fit_an_80_column_terminal():
    needs_degiros_layer()
    returncode, shown = on_terminal("summary", "--sample", "--broker", "degiro", "--broker", "trading212").finish()
    lines = [line for line in screen_lines(shown) if line.strip()]

    assert returncode == 0, shown
    assert max(map(len, lines)) <= 80
    # Realised P/L goes first, as the narrowest terminal needs; the accounts and their sum stay.
    assert table_rows(lines[0]) == [["Broker", "Cur", "Positions", "Cash", "Total value", "Unrealised P/L",
                                     "Total P/L"]]
    assert [row[0] for row in table_rows("\n".join(lines[2:]))] == ["DEGIRO", "Trading 212", "Both accounts"]


def test_the_export_writes_what_the_library_writes_and_tells_a_row_left_out_as_trading_212s(trading212, tmp_path,
                                                                                          monkeypatch):
    """``velmora export --broker trading212`` over HTTP: the same files as the Python functions, byte for byte."""
    import datetime

    from velmora.export import ghostfolio, portfolio_performance
    from velmora.export.request import bookings_of
    from velmora.t212link import BrokerTrading212

    trading212.accounts["live"].transactions.insert(0, {
        "type": "CASHBACK", "amount": 3.17, "currency": "EUR", "dateTime": "2026-01-05T10:00:00.000Z",
        "reference": "CB-77"})
    period = ["--from", "2020-01-01", "--to", "2026-12-15"]
    document = velmora_command("export", "ghostfolio", "--broker", "trading212", *period, "-o",
                               str(tmp_path / "ghostfolio.json"), **key_of(trading212))
    folder = tmp_path / "pp"
    files = velmora_command("export", "portfolio-performance", "--broker", "trading212", "--strict", *period,
                            "-o", str(folder), **key_of(trading212))

    key = trading212.keys["live"]
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    broker = BrokerTrading212()
    broker.authenticate_with_token(api_key=key.key, api_secret=key.secret, base_url=trading212.base_url("live"))
    try:
        bookings = bookings_of(broker, datetime.date(2020, 1, 1), datetime.date(2026, 12, 15))
    finally:
        broker.logout_with_username_password()
    expected_document, _ = ghostfolio.document(bookings)
    portfolio_performance.write(bookings, tmp_path / "library")

    assert document.returncode == 0, document.stderr
    written = json.loads((tmp_path / "ghostfolio.json").read_text(encoding="utf-8"))
    expected = json.loads(ghostfolio.text(expected_document))
    for whole in (written, expected):
        del whole["meta"]["date"]  # the moment of writing
    assert written == expected and written["activities"]
    told = "velmora: warning: left out 2026-01-05 'CASHBACK CB-77' 3.17 EUR: not classified\n"
    assert document.stderr == told
    # --strict: the files are written, the left-out row fails the command, in the broker's own name.
    assert files.returncode == 1
    assert files.stderr == told + "velmora: error: 1 of Trading 212's rows were left out (--strict); the export was written\n"
    for name in (portfolio_performance.ACCOUNT_FILE, portfolio_performance.PORTFOLIO_FILE):
        assert (folder / name).read_bytes() == (tmp_path / "library" / name).read_bytes()
    assert key.key not in document.stderr + files.stderr
