"""The account's history through the published degiro-connector, over HTTP to the fake DEGIRO.

history_over_http.py runs the scenarios in a fresh interpreter (the stand-in of
sandbox/ would shadow the published library here) and reports what velmora read
and what the fake DEGIRO was asked. The fake answers a range longer than 90
days with its first 90 days alone, as DEGIRO does with its orders history.
"""

import datetime
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import velmora
from over_http_check import UNAVAILABLE

SCRIPT = Path(__file__).with_name("history_over_http.py")
TRANSACTIONS = "/portfolio-reports/secure/v4/transactions"
OVERVIEW = "/portfolio-reports/secure/v6/accountoverview"
PRODUCTS_INFO = "/product_search/secure/v5/products/info"
DICTIONARY = "/productsearch/secure/v1/config/dictionary"
UPDATE = "/trading/secure/v5/update/31415926"
UPCOMING = "/portfolio-reports/secure/v3/ca/31415926"
SAMPLE_TRANSACTIONS = 16  # rows in velmora/sample/history.json
SAMPLE_MOVEMENTS = 93


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(Path(velmora.__file__).resolve().parents[1]), str(SCRIPT.parent)])
    result = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True, env=env,
                            cwd=tmp_path_factory.mktemp("history"), timeout=600)
    if result.returncode == UNAVAILABLE:
        pytest.skip(result.stdout.strip())
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def day(text):
    return datetime.datetime.strptime(text, "%d/%m/%Y").date()


def test_a_year_is_asked_for_in_windows_of_90_days_that_cover_it(report):
    # The transactions read's windows, sent side by side: in whatever order they arrived.
    asked = sorted([(day(entry["fromDate"]), day(entry["toDate"]))
                    for entry in report["year, split into windows"]["history requests"]
                    if entry["route"] == "TRANSACTIONS_HISTORY"][:5])

    assert asked[0][0] == datetime.date(2025, 12, 15) and asked[-1][1] == datetime.date(2026, 12, 15)
    for (start, end), (next_start, _) in zip(asked, asked[1:]):
        assert (end - start).days + 1 == 90
        assert next_start == end + datetime.timedelta(days=1)


def test_without_windows_the_silent_cap_would_lose_rows(report):
    year = report["year, split into windows"]

    # One request for the year gets the first 90 days only: 11 of the 16 transactions.
    assert year["unsplit"] == 11
    assert len(year["transactions"]) == SAMPLE_TRANSACTIONS
    assert len(year["cash"]) == SAMPLE_MOVEMENTS
    # Without a cap the windows give the same rows, none twice.
    uncapped = report["year, one window never capped"]
    assert uncapped["transactions"] == year["transactions"]
    assert uncapped["cash"] == year["cash"]
    assert len({row["id"] for row in year["cash"]}) == SAMPLE_MOVEMENTS


def steps(paths, *sizes):
    """The requests in steps of the sizes given, each step's in any order (they are sent side by side)."""
    assert len(paths) == sum(sizes), paths
    starts = [sum(sizes[:number]) for number in range(len(sizes))]
    return [sorted(paths[start:start + size]) for start, size in zip(starts, sizes)]


def test_each_read_makes_the_documented_requests(report):
    year = report["year, split into windows"]

    # First what needs nothing of another answer, then the products' details and the exchange list they need.
    assert steps(year["transactions requests"], 6, 2) == [sorted([TRANSACTIONS] * 5 + [UPDATE]),
                                                         sorted([PRODUCTS_INFO, DICTIONARY])]
    assert year["cash requests"] == [OVERVIEW] * 5
    assert steps(year["dividends requests"], 7, 2) == [sorted([OVERVIEW] * 5 + [UPDATE, UPCOMING]),
                                                      sorted([PRODUCTS_INFO, DICTIONARY])]
    assert steps(year["performance requests"], 11, 2) == [sorted([TRANSACTIONS] * 5 + [OVERVIEW] * 5 + [UPDATE]),
                                                         sorted([PRODUCTS_INFO, DICTIONARY])]


def test_requests_side_by_side_give_the_records_and_figures_of_one_at_a_time(report):
    side_by_side, one_at_a_time = report["year, split into windows"], report["year, one request at a time"]

    for read in ("transactions", "cash", "dividends", "performance"):
        assert side_by_side[read] == one_at_a_time[read], read
    assert len(side_by_side["transactions"]) == SAMPLE_TRANSACTIONS and len(side_by_side["cash"]) == SAMPLE_MOVEMENTS
    assert steps(one_at_a_time["performance requests"], 11, 2) == steps(side_by_side["performance requests"], 11, 2)


def test_every_description_is_classified_by_the_table(report):
    movements = {row["id"]: row for row in report["classification"]["cash"]}
    expected = {900000 + number: kind for number, (_, _, kind) in enumerate(report["descriptions"])}

    assert {number: movements[number]["type"] for number in expected} == expected
    # The row type decides before the words; an unknown row is "other" and kept, without an amount too.
    assert movements[990000]["type"] == "trade"
    assert movements[990000]["order_id"] == "a1b2c3d4-0000"
    assert (movements[990001]["type"], movements[990001]["change"]) == ("other", None)
    assert len(movements) == len(expected) + 2


def test_an_empty_period_gives_empty_lists_and_no_product_request(report):
    empty = report["empty period"]

    assert (empty["transactions"], empty["cash"], empty["dividends"]["payments"]) == ([], [], [])
    assert PRODUCTS_INFO not in empty["transactions requests"] + empty["dividends requests"]
    assert empty["performance"]["products"] == [] and empty["performance"]["realised_pl"] == 0.0
    assert empty["performance"]["xirr"] is None


def test_a_product_missing_from_the_products_info_keeps_its_rows(report):
    missing = report["product missing from the products info"]
    rows = {row["product_id"]: row for row in missing["transactions"]}

    assert len(missing["transactions"]) == SAMPLE_TRANSACTIONS
    assert missing["transactions requests"].count(PRODUCTS_INFO) == 1
    apple = rows[331868]
    assert (apple["name"], apple["isin"], apple["ticker_suffix"], apple["currency"]) == (None, None, None, None)
    assert (apple["quantity"], apple["price"], apple["value_base"]) == (20.0, 171.35, -3126.606315)  # DEGIRO's own digits
    assert rows[5462588]["ticker_suffix"] == "ASML.AS"


def test_a_fractional_quantity_is_read_where_the_librarys_typed_reply_is_none(report):
    typed = report["typed reply of the library"]

    # The window holds the fund bought for an amount (52.3817 units) and one more buy.
    assert typed["typed"] is None
    assert typed["raw"] == 2
    fund = [row for row in report["year, split into windows"]["transactions"] if row["product_id"] == 14660931]
    assert [(row["quantity"], row["price"], row["value_base"]) for row in fund] == [(52.3817, 43.908464, -2300.0)]


@pytest.mark.parametrize(
    ("scenario", "read", "error"),
    [
        ("wrong account number", "transactions", [
            "velmora.connector.errors.RequestRefusedError",
            "DEGIRO refused the transactions history request with HTTP 400: unknown account", False,
        ]),
        ("wrong account number", "cash", [
            "velmora.connector.errors.RequestRefusedError",
            "DEGIRO refused the account overview request with HTTP 400: unknown account", False,
        ]),
        ("transactions trickled", "transactions", [
            "velmora.connector.errors.RequestTimeoutError",
            "DEGIRO did not answer the transactions history request within 1 s: try again later, "
            "or allow more time with request_timeout", True,
        ]),
        ("upcoming payments headers trickled", "dividends", [
            "velmora.connector.errors.RequestTimeoutError",
            "DEGIRO did not answer the upcoming payments request within 1 s: try again later, "
            "or allow more time with request_timeout", True,
        ]),
    ],
)
def test_a_refused_or_slow_history_request_says_why(report, scenario, read, error):
    record = report[scenario]

    assert record[f"{read} error"] == error
    # The first refused request ends the read; a byte every 0.2 s (of the body, or from the status line on)
    # would take far longer than the limit.
    assert not {PRODUCTS_INFO, DICTIONARY} & set(record[f"{read} requests"])  # no next step
    assert record[f"{read} seconds"] < 10
