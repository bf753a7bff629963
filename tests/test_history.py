"""The account's history worked out from DEGIRO's rows: the sample year against hand-computed figures, xirr, windows.

No request is made here: the records are built from the sample account's own
rows (velmora/sample/history.json) by the functions the reads use. The reads
themselves, over HTTP through the published client library, are in
test_history_over_http.py; the commands in test_history_cli.py.
"""

import datetime
import json
import math

import pytest

from conftest import ROOT
from velmora.history import cash, dividends, returns, transactions, windows
from velmora.history.classify import classify, plain_text
from velmora.history.money_weighted import xirr

SAMPLE = ROOT / "src" / "velmora" / "sample"
HISTORY = json.loads((SAMPLE / "history.json").read_text(encoding="utf-8"))
ACCOUNT = json.loads((SAMPLE / "account.json").read_text(encoding="utf-8"))
D = datetime.date


def product_records():
    """Each product's details as the holdings record gives them (no exchange list needed for these checks)."""
    return {
        int(number): {"isin": info["isin"], "ticker": info["symbol"], "ticker_suffix": info["symbol"],
                      "company": info["name"], "currency": info["currency"]}
        for number, info in ACCOUNT["products"].items()
    }


@pytest.fixture(scope="module")
def sample():
    movements = cash.cash_movements(HISTORY["cashMovements"])
    trades = transactions.transactions(HISTORY["transactions"], product_records(), "EUR")
    payments = dividends.payments(movements, {int(k): v for k, v in ACCOUNT["products"].items()}, "EUR")
    return {"movements": movements, "trades": trades, "payments": payments}


# --- xirr


def test_xirr_of_one_exact_doubling_in_a_year_is_100_percent():
    # 2025 has 365 days: 100 becomes 200 in exactly one year.
    assert xirr([(D(2025, 1, 1), -100.0), (D(2026, 1, 1), 200.0)]) == pytest.approx(1.0, abs=1e-9)


def test_xirr_agrees_with_the_spreadsheet_documentation_example():
    flows = [(D(2008, 1, 1), -10000), (D(2008, 3, 1), 2750), (D(2008, 10, 30), 4250), (D(2009, 2, 15), 3250),
             (D(2009, 4, 1), 2750)]

    assert xirr(flows) == pytest.approx(0.373362535, abs=1e-6)
    # The order of the flows does not matter.
    assert xirr(list(reversed(flows))) == pytest.approx(0.373362535, abs=1e-6)


@pytest.mark.parametrize(
    ("flows", "rate"),
    [
        # Half of the money lost in a year (365 days).
        ([(D(2025, 1, 1), -100.0), (D(2026, 1, 1), 50.0)], -0.5),
        # 10 % over two years of 365 days each: 121 back for 100.
        ([(D(2025, 1, 1), -100.0), (D(2027, 1, 1), 121.0)], 0.1),
        # All of it back: no gain, no loss.
        ([(D(2025, 1, 1), -100.0), (D(2025, 7, 1), 100.0)], 0.0),
        # 1 back for 100 after a year: -99 %.
        ([(D(2025, 1, 1), -100.0), (D(2026, 1, 1), 1.0)], -0.99),
    ],
    ids=["loss of half", "two years", "nothing gained", "nearly all lost"],
)
def test_xirr_known_values(flows, rate):
    assert xirr(flows) == pytest.approx(rate, abs=1e-9)


@pytest.mark.parametrize(
    ("flows", "message"),
    [
        ([(D(2025, 1, 1), -100.0), (D(2026, 1, 1), -50.0)], "do not change sign"),
        ([(D(2025, 1, 1), 100.0), (D(2026, 1, 1), 50.0)], "do not change sign"),
        ([(D(2025, 1, 1), 0.0), (D(2026, 1, 1), 0.0)], "do not change sign"),
        ([], "do not change sign"),
        # -100 + 200 v^(151/365) - 150 v, v = 1/(1+r), is at most about -23 (at v = 0.36): no rate solves it.
        ([(D(2025, 1, 1), -100.0), (D(2025, 6, 1), 200.0), (D(2026, 1, 1), -150.0)], "no rate"),
        ([(D(2025, 1, 1), -100.0), (D(2026, 1, 1), math.inf)], "finite"),
    ],
    ids=["all negative", "all positive", "all zero", "no flows", "no solution", "infinite amount"],
)
def test_xirr_refuses_flows_it_cannot_solve(flows, message):
    with pytest.raises(ValueError, match=message):
        xirr(flows)


def test_xirr_takes_dates_and_numbers_only():
    with pytest.raises(TypeError, match="datetime.date"):
        xirr([("2025-01-01", -100.0), (D(2026, 1, 1), 200.0)])
    with pytest.raises(TypeError, match="number"):
        xirr([(D(2025, 1, 1), "-100"), (D(2026, 1, 1), 200.0)])


# --- periods and windows


@pytest.mark.parametrize(
    ("start", "end", "count"),
    [(D(2026, 1, 1), D(2026, 1, 1), 1), (D(2026, 1, 1), D(2026, 3, 31), 1), (D(2026, 1, 1), D(2026, 4, 1), 2),
     (D(2025, 12, 15), D(2026, 12, 15), 5)],
    ids=["one day", "90 days", "91 days", "a year and a day"],
)
def test_windows_cover_the_period_without_gaps_or_overlap(start, end, count):
    found = windows.windows(start, end)

    assert len(found) == count
    assert found[0][0] == start and found[-1][1] == end
    assert all((last - first).days < windows.WINDOW_DAYS for first, last in found)
    assert all(following == last + datetime.timedelta(days=1) for (_, last), (following, _) in zip(found, found[1:]))


def test_a_period_that_ends_before_it_starts_is_refused():
    with pytest.raises(ValueError, match="starts"):
        windows.period(D(2026, 2, 1), D(2026, 1, 1))


def test_the_default_period_is_the_last_twelve_months():
    assert windows.period(None, None, today=D(2026, 12, 15)) == (D(2025, 12, 15), D(2026, 12, 15))
    assert windows.period(None, D(2024, 2, 29)) == (D(2023, 2, 28), D(2024, 2, 29))


def test_rows_repeated_by_a_later_window_are_kept_once_and_equal_rows_of_one_window_twice():
    fee = {"description": "fee", "change": -1.0}  # no id: two equal fees of a day are two fees
    answers = [[{"id": 1}, fee, dict(fee)], [{"id": 1}, {"id": 2}, dict(fee)]]

    rows = windows.fetch_in_windows(lambda first, last: answers.pop(0), D(2026, 1, 1), D(2026, 5, 1))

    assert rows == [{"id": 1}, fee, fee, {"id": 2}]


# --- classification: the row type first, the words where it tells nothing


@pytest.mark.parametrize(
    ("row", "kind"),
    [
        ({"type": "TRANSACTION", "description": "Dividend"}, "trade"),
        ({"type": "CASH_FUND_NAV_CHANGE", "description": ""}, "interest"),
        ({"type": "CASH_TRANSACTION", "description": "IMPÔTS SUR DIVIDENDE"}, "dividend tax"),
        ({"type": "CASH_TRANSACTION", "description": "Dividendbelasting"}, "dividend tax"),
        ({"type": "CASH_TRANSACTION", "description": "Dividend"}, "dividend"),
        ({"type": "FLATEX_CASH_SWEEP", "description": "Degiro Cash Sweep Transfer"}, "other"),
        ({"description": None}, "other"),
        ({}, "other"),
    ],
)
def test_classification_precedence_and_unknown_rows(row, kind):
    assert classify(row) == kind


def test_descriptions_are_compared_without_accents_case_or_extra_spaces():
    assert plain_text("  Währungswechsel   (Ausbuchung) ") == "wahrungswechsel (ausbuchung)"


# --- the sample year, against figures worked out by hand


def test_the_sample_history_ends_at_the_sample_accounts_cash_and_positions(sample):
    # The last balance of each currency is the portfolio's cash row: EUR 1,284.57 and USD -12.48.
    last = {}
    for movement in sample["movements"]:
        last[movement["currency"]] = movement["balance"]
    assert (last["EUR"], last["USD"], last["GBX"], last["CHF"]) == (1284.57, -12.48, 0.0, 0.0)
    # Bought less sold is each position's size; the closed Heineken position is back to 0.
    held = {}
    for row in sample["trades"]:
        held[row["product_id"]] = held.get(row["product_id"], 0.0) + (row["quantity"] if row["side"] == "buy"
                                                                        else -row["quantity"])
    sizes = {int(row["id"]): row["size"] for row in ACCOUNT["portfolio"]["values"] if row["positionType"] == "PRODUCT"}
    assert held == sizes


def test_sample_dividend_payments(sample):
    payments = sample["payments"]
    first = payments[0]

    assert len(payments) == 14
    # Coca-Cola, 2026-04-01: 30 shares x 0.51 USD = 15.30 gross, 15 % withheld = 2.30, net 13.00 USD.
    # DEGIRO converted the 13.00 USD on 04-02 into 11.92 EUR, a rate of 11.92 / 13.00 EUR per USD:
    # gross 15.30 x 11.92 / 13.00 = 14.029 -> 14.03 EUR; tax 2.30 x 11.92 / 13.00 = 2.109 -> 2.11 EUR;
    # net 14.03 - 2.11 = 11.92 EUR; DEGIRO's way of stating the rate, 13.00 / 11.92 = 1.090604 USD per EUR.
    assert {key: first[key] for key in ("date", "symbol", "currency", "gross", "withholding_tax", "net",
                                        "gross_base", "withholding_tax_base", "net_base", "fx_rate")} == {
        "date": "2026-04-01", "symbol": "KO", "currency": "USD", "gross": 15.3, "withholding_tax": 2.3, "net": 13.0,
        "gross_base": 14.03, "withholding_tax_base": 2.11, "net_base": 11.92, "fx_rate": 1.090604,
    }
    # SAP, 2026-05-20, in euros: 23.50 gross, 6.20 withheld, 17.30 net; no conversion.
    sap = next(payment for payment in payments if payment["symbol"] == "SAP")
    assert (sap["gross_base"], sap["withholding_tax_base"], sap["net_base"], sap["fx_rate"]) == (23.5, 6.2, 17.3, None)
    # A tax correction of 12.48 USD on 2026-12-10 was never converted (the account owes it in USD): no base amounts.
    correction = next(payment for payment in payments if payment["date"] == "2026-12-10")
    assert (correction["gross"], correction["withholding_tax"], correction["net"], correction["net_base"]) == (
        0.0, 12.48, -12.48, None)


def test_sample_dividends_per_year_and_product(sample):
    by_year = dividends.totals(sample["payments"], dividends.year_key, "EUR")
    by_product = {entry["key"]: entry for entry in dividends.totals(sample["payments"], dividends.product_key, "EUR")}

    # Net in EUR of the 13 converted payments: 11.92 + 9.38 + 4.05 + 17.30 + 4.54 + 11.95 + 8.16 + 4.07 + 4.55
    # + 11.99 + 8.16 + 4.08 + 4.56 = 104.71.
    assert [(entry["key"], entry["payments"], entry["net_base"]) for entry in by_year] == [("2026", 13, 104.71)]
    # ASML in euros: (11.04 - 1.66) + (9.60 - 1.44) + (9.60 - 1.44) = 9.38 + 8.16 + 8.16 = 25.70.
    assert by_product["ASML Holding NV"]["net_base"] == 25.7
    assert by_product["ASML Holding NV"]["gross_base"] == 30.24  # 11.04 + 9.60 + 9.60


def test_sample_realised_results_on_the_average_cost_basis(sample):
    results = {row["ticker_suffix"]: row for row in returns.realised(sample["trades"], "EUR")}

    # IWDA: 100 bought at 88.41, 15 sold at 93.22: 15 x (93.22 - 88.41) = 72.15; fees 1.00 + 1.00.
    assert (results["IWDA"]["trading_pl"], results["IWDA"]["fees"], results["IWDA"]["realised_pl"]) == (
        72.15, -2.0, 70.15)
    # Heineken: 30 bought at 78.50, all sold at 92.30: 30 x 13.80 = 414.00; fees 2.00 + 2.00.
    assert results["HEIA"]["realised_pl"] == 410.0
    # Apple, not sold: the fee of 2.00 and the AutoFX fee of 0.25 % of 3,126.606315 = 7.816516, together 9.82.
    assert (results["AAPL"]["trading_pl"], results["AAPL"]["realised_pl"]) == (0.0, -9.82)
    # The fund bought for an amount, without a fee.
    assert results["VGSIF"]["bought"] == 52.3817 and results["VGSIF"]["realised_pl"] == 0.0


def test_a_sale_of_more_than_the_period_bought_has_no_known_cost(sample):
    sales_only = [row for row in sample["trades"] if row["side"] == "sell"]

    results = {row["ticker_suffix"]: row for row in returns.realised(sales_only, "EUR")}

    assert results["HEIA"]["realised_pl"] is None and results["HEIA"]["sold"] == 30.0


def test_sample_fees_per_year(sample):
    [year] = returns.years(sample["payments"], sample["movements"], sample["trades"], "EUR")

    # Transaction fees: ASML 2, IWDA 1, AAPL 2, SAP 2, SIE 2,
    # AIR 2, MC 2, MSFT 2, KO 2, ULVR 4, NESN 4, HEIA 2, BYD 2, IWDA sale 1, HEIA sale 2 = 32.00; the NASDAQ
    # connection fee 2.50, London stamp duty 6.09, and AutoFX 0.25 % of 3,126.606315 + 2,614.531.. + 1,625.947..
    # + 1,217.911.. + 1,385.804.. = 9,970.800 -> 24.93: 32.00 + 2.50 + 6.09 + 24.93 = 65.52.
    assert (year["year"], year["dividends"], year["fees"]) == (2026, 104.71, -65.52)


def test_sample_money_weighted_return(sample):
    deposits, withdrawals, flows = returns.money_flows(sample["movements"], "EUR")

    assert (deposits, withdrawals) == (33000.0, -1200.0)  # 20,000 + 8,000 + 5,000; 31,800 net, DEGIRO's figure
    rate = returns.account_xirr(flows, D(2025, 12, 15), 0.0, D(2026, 12, 15), 37609.13)
    assert rate == pytest.approx(0.213842, abs=1e-6)
    # Checked by hand: days from 2026-01-07 are 0, 54, 145, 271 and 342 for the deposits of 20,000, 8,000 and
    # 5,000, the withdrawal of 1,200 and the value of 37,609.13 on 2026-12-15; at that rate they discount to 0.
    flows_by_day = [(0, -20000.0), (54, -8000.0), (145, -5000.0), (271, 1200.0), (342, 37609.13)]
    assert abs(sum(amount / (1 + 0.213842) ** (days / 365) for days, amount in flows_by_day)) < 0.05


def test_dataframes_have_the_record_keys_as_columns(sample):
    pandas = pytest.importorskip("pandas")
    from velmora.history import to_dataframe
    from velmora.history.records import Transaction

    frame = to_dataframe(sample["trades"], "transactions")
    empty = to_dataframe([], "cash")

    assert list(frame.columns) == list(Transaction.__annotations__) and len(frame) == 16
    assert len(empty) == 0 and "type" in empty.columns
    assert isinstance(frame, pandas.DataFrame)
    with pytest.raises(ValueError, match="kind must be one of"):
        to_dataframe([], "positions")
