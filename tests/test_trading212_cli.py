"""``--broker trading212`` on the command line: the options, the key, errors, and both accounts in one view."""

import copy
import json
import re

import pytest

from test_cli import library_valuation, velmora_command

KEY_VARIABLES = {"T212_API_KEY": "key-1", "T212_API_SECRET": "secret-1"}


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
        (["export", "ghostfolio", "--broker", "trading212"],
         "velmora export ghostfolio: error: the export reads DEGIRO's history rows; --broker trading212 is not "
         "supported here\n"),
        (["holdings", "--broker", "trading 212"], "argument --broker: invalid choice: 'trading 212'"),
        (["holdings", "--broker", "trading212", "--api-key", "k"], "unrecognized arguments: --api-key k\n"),
    ],
    ids=["DEGIRO's user", "DEGIRO's options", "demo without Trading 212", "twice", "twice where once",
         "export", "no such broker", "a key on the command line"],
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
    assert titles == ["Broker", "Currency", "Positions", "Cash", "Total value", "Unrealised P/L", "Realised P/L",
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
