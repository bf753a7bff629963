"""``velmora transactions``, ``cash``, ``dividends`` and ``performance``, run as a user runs them.

In a subprocess through the published client library, as in test_cli.py: with
``--sample`` the replies come from the package's sample history, and a real
account is read at the fake DEGIRO on 127.0.0.1 through cli_over_http.py. The
README's examples of these commands are checked by test_cli.py with the others.
"""

import csv
import datetime
import io
import json
import math
import re

import pytest

from test_cli import ACCOUNT, connector_layer_in_use, over_http, signed_out, velmora_command
from fake_degiro_history import sample_history
from fake_degiro_server import FakeDegiroServer
from velmora.history.periods import default_period
from velmora.history.records import CashMovement, DividendPayment, Performance, ProductResult, Transaction, YearFigures

PERIOD = ["--from", "2025-12-15", "--to", "2026-12-15"]


@pytest.fixture(autouse=True)
def published_library(request):
    if request.node.get_closest_marker("old_library") is None and not connector_layer_in_use():
        pytest.skip("the history commands need degiro-connector 3.0.36 or later")


@pytest.mark.parametrize(
    ("command", "keys", "count"),
    [("transactions", Transaction, 16), ("cash", CashMovement, 93), ("dividends", DividendPayment, 14)],
)
def test_json_and_csv_give_one_record_per_row(command, keys, count):
    as_json = velmora_command(command, "--sample", "--json")
    as_csv = velmora_command(command, "--sample", "--csv")

    assert (as_json.returncode, as_json.stderr, as_csv.returncode, as_csv.stderr) == (0, "", 0, "")
    records = json.loads(as_json.stdout)
    assert isinstance(records, list) and len(records) == count
    assert all(list(record) == list(keys.__annotations__) for record in records)
    rows = list(csv.reader(io.StringIO(as_csv.stdout)))
    assert rows[0] == list(keys.__annotations__) and len(rows) == count + 1
    assert "e-" not in as_csv.stdout.lower().replace("e-mail", "")


def test_dividends_of_a_year_and_of_a_year_without_any():
    year = velmora_command("dividends", "--sample", "--year", "2026", "--json")
    none = velmora_command("dividends", "--sample", "--year", "2020")

    assert len(json.loads(year.stdout)) == 14
    assert (none.returncode, none.stdout.splitlines()[0]) == (0, "No dividends.")


def test_performance_json_holds_the_return_and_its_parts():
    result = velmora_command("performance", "--sample", "--json")

    assert (result.returncode, result.stderr) == (0, "")
    performance = json.loads(result.stdout)
    assert (performance["from_date"], performance["to_date"]) == ("2025-12-15", "2026-12-15")
    assert (performance["deposits"], performance["withdrawals"], performance["end_value"]) == (33000.0, -1200.0, 37609.13)
    assert performance["xirr"] == pytest.approx(0.213842, abs=1e-6)
    assert performance["realised_pl"] == 429.23


def test_a_period_that_starts_after_the_first_deposit_has_no_return_and_says_why():
    result = velmora_command("performance", "--sample", "--from", "2026-02-01")

    assert result.returncode == 0
    assert "XIRR          - (the account's value on 2026-02-01 is not known" in result.stdout


@pytest.mark.parametrize(
    ("command", "args", "said"),
    [
        ("transactions", ["--from", "2026-13-01"],
         "argument --from: not an ISO date: '2026-13-01' (there is no month 13)"),
        ("cash", ["--to", "31-01-2026"],
         "argument --to: not an ISO date (YYYY-MM-DD, such as 2026-01-31): '31-01-2026'"),
        ("cash", ["--from", "2026-02-01", "--to", "2026-01-01"],
         "the period starts (2026-02-01) after it ends (2026-01-01)"),
        ("dividends", ["--from", "0001-01-01"],
         "the period cannot start before 2000-01-01, when DEGIRO held no accounts: 0001-01-01 is too early"),
        ("performance", ["--to", "1999-12-31"],
         "the period cannot end before 2000-01-01, when DEGIRO held no accounts: 1999-12-31 is too early"),
        # The sample account's today is 2026-12-15.
        ("transactions", ["--year", "1999"], "the year must be from 2000 to 2026, not 1999"),
        ("cash", ["--year", "2027"], "the year must be from 2000 to 2026, not 2027"),
        ("dividends", ["--year", "twenty"], "argument --year: not a year (such as 2026): 'twenty'"),
        ("performance", ["--year", "2026", "--to", "2026-06-30"], "argument --to: not allowed with argument --year"),
        ("transactions", ["--year", "2026", "--from", "2026-06-01"],
         "argument --from: not allowed with argument --year"),
    ],
    ids=["no such month", "not ISO", "reversed period", "before 2000", "ends before 2000", "year before 2000",
         "year not begun", "not a year", "year and --to", "year and --from"],
)
def test_every_date_error_is_a_usage_error(command, args, said):
    result = velmora_command(command, *args, "--sample")

    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.startswith(f"usage: velmora {command} ")
    assert result.stderr.endswith(f"\nvelmora {command}: error: {said}\n")


def sample_json(command, *args):
    result = velmora_command(command, "--sample", "--json", *args)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize("command", ["transactions", "cash", "dividends", "performance"])
def test_the_four_commands_take_the_same_period_options(command):
    whole = sample_json(command, *PERIOD)
    summer = sample_json(command, "--from", "2026-06-01", "--to", "2026-09-30")
    year = sample_json(command, "--year", "2026")

    if command == "performance":
        # --year ends at the sample account's today, 2026-12-15.
        assert [(read["from_date"], read["to_date"]) for read in (summer, year)] == [
            ("2026-06-01", "2026-09-30"), ("2026-01-01", "2026-12-15")]
        assert year["products"] == whole["products"]  # every trade of the sample is of 2026
        assert [product["ticker_suffix"] for product in summer["products"]] == ["VGSIF", "BY6", "IWDA.AS"]
    else:
        assert summer == [record for record in whole if "2026-06-01" <= record["date"] <= "2026-09-30"] != []
        assert year == [record for record in whole if record["date"].startswith("2026")] != []


@pytest.fixture
def degiro_server():
    with FakeDegiroServer(ACCOUNT) as server:
        yield server


@pytest.mark.parametrize("command", ["transactions", "cash", "dividends", "performance"])
def test_a_real_account_reads_what_the_sample_shows(degiro_server, command):
    """The fake DEGIRO serves the sample year, capping each range at 90 days as DEGIRO does."""
    result = over_http(degiro_server, *PERIOD, "--user", "demo", "--json", command=command,
                       DEGIRO_PASSWORD=ACCOUNT["password"])
    sample = velmora_command(command, "--sample", *PERIOD, "--json")

    assert (result.returncode, result.stderr) == (0, "")
    read = json.loads(result.stdout)
    if command == "performance":
        # The fake's today is the machine's, not the sample's day: the return is for another period.
        read = {key: value for key, value in read.items() if key not in ("xirr", "xirr_note", "start_value", "end_value")}
        expected = {key: value for key, value in json.loads(sample.stdout).items() if key in read}
        assert read == expected
    else:
        assert read == json.loads(sample.stdout)
    assert signed_out(degiro_server)


def transaction_row(number, day, quantity, price, type_id=101, fee=0.0, product=5462588):
    """A row of DEGIRO's transactions in euros, as the sample history's rows are."""
    total = -quantity * price
    return {"id": number, "productId": product, "date": f"{day}T09:00:00+02:00",
            "buysell": "B" if quantity > 0 else "S", "price": price, "quantity": quantity, "total": total,
            "totalInBaseCurrency": total, "fxRate": 0,
            "feeInBaseCurrency": fee, "autoFxFeeInBaseCurrency": 0.0, "totalPlusFeeInBaseCurrency": total + fee,
            "totalPlusAllFeesInBaseCurrency": total + fee, "transactionTypeId": type_id}


def test_a_split_over_http_realises_nothing_and_an_empty_sale_after_a_close_is_read(degiro_server):
    """DEGIRO books ASML's split 1:4 as two rows; later 6 of the 24 are sold, and Heineken gets an empty sale."""
    history = sample_history()
    history["transactions"] += [
        transaction_row(493000101, "2026-06-10", -6, 700.0),  # the 6 ASML bought at 655.18 (3,931.08) go out at 700
        transaction_row(493000102, "2026-06-10", 24, 175.0),  # and come back as 24 at 175
        transaction_row(493000103, "2026-09-01", -6, 180.0, type_id=0, fee=-2.0),
        transaction_row(493000104, "2026-11-20", 0, 0.0, type_id=0, product=1137040),  # Heineken, closed on 2026-11-03
    ]
    degiro_server.history = history

    performance = over_http(degiro_server, *PERIOD, "--user", "demo", "--json", command="performance",
                            DEGIRO_PASSWORD=ACCOUNT["password"])
    table = over_http(degiro_server, *PERIOD, "--user", "demo", command="transactions",
                      DEGIRO_PASSWORD=ACCOUNT["password"])

    assert (performance.returncode, performance.stderr, table.returncode, table.stderr) == (0, "", 0, "")
    results = {product["ticker_suffix"]: product for product in json.loads(performance.stdout)["products"]}
    # The 24 ASML still cost 3,931.08, 163.795 each: 6 sold at 180 realise 1,080 - 982.77 = 97.23; the fees of
    # the buy and the sale, 2.00 each, are realised too: 93.23. None of the split's own 268.92 (4,200 - 3,931.08).
    assert {key: results["ASML.AS"][key] for key in ("bought", "sold", "trading_pl", "fees", "realised_pl")} == {
        "bought": 30.0, "sold": 12.0, "trading_pl": 97.23, "fees": -4.0, "realised_pl": 93.23}
    # Heineken's result is the same as without the empty sale: 30 x (92.30 - 78.50) - 4.00.
    assert results["HEIA.AS"]["realised_pl"] == 410.0
    # 429.23 without the split, less ASML's -2.00, plus its 93.23.
    assert json.loads(performance.stdout)["realised_pl"] == 524.46
    assert "2026-06-10  sell (split)         6  ASML.AS" in table.stdout
    assert "2026-06-10  buy (split)         24  ASML.AS" in table.stdout
    assert signed_out(degiro_server)


def test_performance_csv_carries_the_products_the_years_and_the_period():
    as_csv = velmora_command("performance", "--sample", "--csv")
    as_json = json.loads(velmora_command("performance", "--sample", "--json").stdout)

    assert (as_csv.returncode, as_csv.stderr) == (0, "")
    rows = list(csv.DictReader(io.StringIO(as_csv.stdout)))
    keys = [*ProductResult.__annotations__, *YearFigures.__annotations__, *Performance.__annotations__]
    assert set(rows[0]) == {"record", *keys} - {"products", "years"}
    assert list(rows[0])[0] == "record" and list(rows[0])[-1] == "base_currency"
    assert [row["record"] for row in rows] == ["product"] * 14 + ["year", "period"]
    products = {row["ticker_suffix"]: row for row in rows if row["record"] == "product"}
    assert (products["IWDA.AS"]["realised_pl"], products["HEIA.AS"]["realised_pl"]) == ("70.15", "410.0")
    [year] = [row for row in rows if row["record"] == "year"]
    assert (year["year"], year["dividends"], year["dividends_unknown"], year["fees"], year["fees_unknown"]) == (
        "2026", "104.71", "1", "-65.52", "0")
    [period] = [row for row in rows if row["record"] == "period"]
    assert (period["from_date"], period["to_date"], period["realised_pl"], period["realised_pl_unknown"]) == (
        "2025-12-15", "2026-12-15", "429.23", "0")
    assert (period["deposits"], period["withdrawals"], period["start_value"], period["end_value"]) == (
        "33000.0", "-1200.0", "0.0", "37609.13")
    assert float(period["xirr"]) == as_json["xirr"] and period["xirr_note"] == ""


def test_a_total_over_parts_not_known_says_so_in_the_table_json_and_csv():
    """From 2026-09-01 on, the IWDA and Heineken sales sold what was bought before: their results are not known."""
    table = velmora_command("performance", "--sample", "--from", "2026-09-01")
    as_json = json.loads(velmora_command("performance", "--sample", "--from", "2026-09-01", "--json").stdout)
    as_csv = list(csv.DictReader(io.StringIO(velmora_command("performance", "--sample", "--from", "2026-09-01",
                                                             "--csv").stdout)))

    assert table.returncode == 0
    assert "Realised P/L  0.00 EUR*\n" in table.stdout
    assert table.stdout.endswith("\n* without 2 products whose result is not known (-)\n")
    # 2026's dividends leave out the tax correction DEGIRO did not convert.
    assert "2026         33.34*     -3.00\n* without 1 payment not converted to EUR\n" in table.stdout
    assert (as_json["realised_pl"], as_json["realised_pl_unknown"]) == (0.0, 2)
    assert [(year["dividends_unknown"], year["fees_unknown"]) for year in as_json["years"]] == [(1, 0)]
    assert [row["realised_pl_unknown"] for row in as_csv if row["record"] == "period"] == ["2"]
    assert [row["dividends_unknown"] for row in as_csv if row["record"] == "year"] == ["1"]


def test_the_sample_accounts_values_and_history_give_each_product_the_same_realised_result():
    """Every product of the sample account was bought within its year of history: both must tell one story."""
    valued = velmora_command("holdings", "--values", "--sample", "--json")
    performance = velmora_command("performance", "--sample", "--json")

    realised_by_history = {product["product_id"]: product["realised_pl"]
                           for product in json.loads(performance.stdout)["products"]}
    realised_by_values = {int(position["internal_id"]): position["realised_pl"]
                          for position in json.loads(valued.stdout)}
    assert len(realised_by_values) == 13
    assert realised_by_values == {product: realised_by_history[product] for product in realised_by_values}
    # IWDA, worked out from the rows: 100 bought at 88.41, 15 sold at 93.22: 15 x 4.81 = 72.15, fees 1.00 + 1.00.
    assert realised_by_values[4586985] == 70.15


SAMPLE_DAY = """
import datetime, json
import velmora
from velmora.history import clock
from velmora.sample import sample_account

with sample_account() as sign_in:
    performance = velmora.read_performance(**sign_in)
    transactions = velmora.read_transactions(**sign_in)
print(json.dumps({"performance": performance, "transactions": len(transactions),
                  "calendar after": clock.today() == datetime.date.today()}))
"""


def test_the_sample_account_from_python_is_read_as_of_the_samples_day():
    import subprocess
    import sys

    from test_cli import command_environment

    result = subprocess.run([sys.executable, "-c", SAMPLE_DAY], capture_output=True, text=True, timeout=300,
                            env=command_environment())
    command = velmora_command("performance", "--sample", "--json")

    assert result.returncode == 0, result.stderr
    shown = json.loads(result.stdout)
    assert (shown["performance"]["from_date"], shown["performance"]["to_date"]) == ("2025-12-15", "2026-12-15")
    assert shown["performance"]["xirr"] == pytest.approx(0.213842, abs=1e-6)  # the README's 21.38 %
    assert shown["performance"] == json.loads(command.stdout)
    assert shown["transactions"] == 16 and shown["calendar after"] is True


def history_requests(server, route):
    return [(day(entry["fromDate"]), day(entry["toDate"])) for entry in server.history_requests
            if entry["route"] == route]


def day(text):
    return datetime.datetime.strptime(text, "%d/%m/%Y").date()


@pytest.mark.parametrize(
    ("command", "args", "first", "routes"),
    [
        ("cash", ["--from", "2000-01-01", "--to", "9999-12-31"], datetime.date(2000, 1, 1), ["ACCOUNT_OVERVIEW"]),
        ("performance", ["--to", "9999-12-31"], None, ["TRANSACTIONS_HISTORY", "ACCOUNT_OVERVIEW"]),
        ("transactions", ["--year", str(datetime.date.today().year)], datetime.date(datetime.date.today().year, 1, 1),
         ["TRANSACTIONS_HISTORY"]),
    ],
    ids=["from 2000 to the end of time", "to the end of time", "this year"],
)
def test_no_period_asks_for_more_than_its_days_need(degiro_server, command, args, first, routes):
    result = over_http(degiro_server, *args, "--user", "demo", "--json", command=command,
                       DEGIRO_PASSWORD=ACCOUNT["password"])
    today = datetime.date.today()
    first = first or default_period(today)[0]  # twelve months before today

    assert (result.returncode, result.stderr) == (0, "")
    for route in routes:
        asked = sorted(history_requests(degiro_server, route))  # sent side by side: in any order
        # One request per 90 days from the first day to today, none past it: 110 from 2000 to December 2026.
        assert len(asked) == math.ceil(((today - first).days + 1) / 90)
        assert asked[0][0] == first and asked[-1][1] == today
        assert all(following == end + datetime.timedelta(days=1) for (_, end), (following, _) in zip(asked, asked[1:]))
    assert signed_out(degiro_server)


DAY = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}")


def test_every_command_gives_one_date_form_and_the_exchange_qualified_ticker(degiro_server):
    read = {}
    for command in ("transactions", "cash", "dividends", "performance"):
        result = over_http(degiro_server, *PERIOD, "--user", "demo", "--json", command=command,
                           DEGIRO_PASSWORD=ACCOUNT["password"])
        assert (result.returncode, result.stderr) == (0, "")
        read[command] = json.loads(result.stdout)
    records = [*read["transactions"], *read["cash"], *read["dividends"]]

    days = [record[key] for record in records for key in ("date", "value_date") if record.get(key) is not None]
    days += [read["performance"]["from_date"], read["performance"]["to_date"]]
    assert len(days) == 16 + 2 * 93 + 14 + 2 and all(DAY.fullmatch(text) for text in days)
    # Where DEGIRO states the moment, "time" has it, with its offset from UTC, on the record's day.
    for record in [*read["transactions"], *read["cash"]]:
        moment = datetime.datetime.fromisoformat(record["time"])
        assert moment.utcoffset() is not None and moment.date().isoformat() == record["date"]
    # One product, one ticker, in every command: ASML is ASML.AS, SAP SAP.DE.
    tickers = {}
    for record in [*read["transactions"], *read["dividends"], *read["performance"]["products"]]:
        tickers.setdefault(record["product_id"], set()).add(record["ticker_suffix"])
    assert all(len(names) == 1 for names in tickers.values())
    assert (tickers[5462588], tickers[1158479]) == ({"ASML.AS"}, {"SAP.DE"})
    assert {payment["ticker_suffix"] for payment in read["dividends"]} == {"KO", "ASML.AS", "AAPL", "SAP.DE", "MSFT"}


@pytest.mark.old_library
def test_with_an_old_client_library_the_history_is_refused_in_one_line():
    if connector_layer_in_use():
        pytest.skip("needs a 3.0.1 to 3.0.6 release of degiro-connector (make test-legacy)")
    result = velmora_command("transactions", "--sample")

    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (
        "velmora: error: the account's history needs degiro-connector 3.0.36 or later, which velmora's connector "
        "layer works over: pip install 'degiro-connector>=3.0.36,<4'\n"
    )


FRONT_DOOR = """
import datetime, inspect, json
import velmora
from velmora.sample import sample_account

year = (datetime.date(2025, 12, 15), datetime.date(2026, 12, 15))
with sample_account() as sign_in:
    transactions = velmora.read_transactions(*year, **sign_in)
    dividends = velmora.read_dividends(*year, **sign_in)
    performance = velmora.read_performance(*year, **sign_in)
    movements = velmora.read_cash_movements(*year, **sign_in)
names = ["xirr", "read_transactions", "read_cash_movements", "read_dividends", "read_performance",
         "Transaction", "CashMovement", "DividendPayment", "Dividends", "Performance"]
keyword_only = {
    name: [p.name for p in inspect.signature(getattr(velmora, name)).parameters.values() if p.kind == p.KEYWORD_ONLY]
    for name in names if name.startswith("read_")
}
print(json.dumps({
    "counts": [len(transactions), len(movements), len(dividends["payments"]), len(performance["products"])],
    "documented": [name for name in names if (getattr(velmora, name).__doc__ or "").strip()],
    "keyword_only": keyword_only,
    "xirr": velmora.xirr([(datetime.date(2025, 1, 1), -100.0), (datetime.date(2026, 1, 1), 200.0)]),
}))
"""


def test_the_front_door_reads_the_sample_history_in_one_call_each():
    import subprocess
    import sys

    from test_cli import command_environment

    result = subprocess.run([sys.executable, "-c", FRONT_DOOR], capture_output=True, text=True, timeout=300,
                            env=command_environment())

    assert result.returncode == 0, result.stderr
    shown = json.loads(result.stdout)
    assert shown["counts"] == [16, 93, 14, 14]
    assert len(shown["documented"]) == 10
    assert all(
        names == ["username", "password", "int_account", "totp_secret_key", "one_time_password", "approval_timeout",
                  "on_approval_request", "request_timeout", "broker", "keep_session", "refresh",
                  "api_key", "api_secret", "environment", "on_rate_limit"]
        for names in shown["keyword_only"].values())
    assert shown["xirr"] == pytest.approx(1.0, abs=1e-9)
