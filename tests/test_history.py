"""The account's history worked out from DEGIRO's rows: the sample year against hand-computed figures, xirr, windows.

No request is made here: the records are built from the sample account's own
rows (velmora/sample/history.json) by the functions the reads use. The reads
themselves, over HTTP through the published client library, are in
test_history_over_http.py; the commands in test_history_cli.py.
"""

import contextlib
import datetime
import json
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import ROOT
from velmora.degiro_records import cash, transactions, upcoming_payments, windows
from velmora.degiro_records.classify import classify, plain_text
from velmora.history import dividends, periods, returns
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


@pytest.mark.parametrize(
    ("flows", "rate"),
    [
        # -1000 + 2350 v - 1380 v^2 = -1380 (v - 1 / 1.15)(v - 1 / 1.2), v = 1 / (1 + r): roots at 15 % and
        # 20 %, close together; the one nearest 0 is 15 %.
        ([(D(2021, 1, 1), -1000.0), (D(2022, 1, 1), 2350.0), (D(2023, 1, 1), -1380.0)], 0.15),
        # The same flows the other way round: -1 times each is solved by the same two rates.
        ([(D(2021, 1, 1), 1000.0), (D(2022, 1, 1), -2350.0), (D(2023, 1, 1), 1380.0)], 0.15),
        # -1 + 2.24 v - 1.2544 v^2 = -(1 - 1.12 v)^2: the value touches zero at 12 % and never crosses it.
        ([(D(2021, 1, 1), -1.0), (D(2022, 1, 1), 2.24), (D(2023, 1, 1), -1.2544)], 0.12),
        # 100 - 250 v + 150 v^2 = 50 (1 - v)(2 - 3 v): roots at 0 % (v = 1) and 50 % (v = 2/3).
        ([(D(2021, 1, 1), 100.0), (D(2022, 1, 1), -250.0), (D(2023, 1, 1), 150.0)], 0.0),
        # 2 - 7 v + 3 v^2 = (v - 2)(3 v - 1): roots at -50 % (v = 2) and 200 % (v = 1/3); -50 % is nearer 0.
        ([(D(2021, 1, 1), 2.0), (D(2022, 1, 1), -7.0), (D(2023, 1, 1), 3.0)], -0.5),
    ],
    ids=["15 and 20 %", "15 and 20 %, negated", "double root at 12 %", "0 and 50 %", "-50 and 200 %"],
)
def test_xirr_finds_a_rate_among_several_the_one_nearest_0(flows, rate):
    assert xirr(flows) == pytest.approx(rate, abs=1e-6)


def test_xirr_finds_rates_far_outside_the_ordinary_range():
    # Doubled in a day: (1 + r)^(1/365) = 2.
    assert xirr([(D(2025, 1, 1), -100.0), (D(2025, 1, 2), 200.0)]) == pytest.approx(2.0 ** 365 - 1, rel=1e-9)
    # All but a millionth lost in a year.
    assert xirr([(D(2025, 1, 1), -1e6), (D(2026, 1, 1), 1.0)]) == pytest.approx(-0.999999, abs=1e-12)


@settings(max_examples=150, deadline=None)
@given(
    rate=st.floats(-0.95, 5.0),
    deposits=st.lists(st.tuples(st.integers(0, 3000), st.floats(1.0, 1e6)), min_size=1, max_size=8),
    end=st.integers(1, 1000),
)
def test_xirr_gives_back_the_rate_that_built_the_flows(rate, deposits, end):
    """Money put in on any days, and its worth at ``rate`` taken out later: the one rate that solves them."""
    start = D(2010, 1, 1)
    last = max(day for day, _ in deposits) + end
    worth = math.fsum(amount * (1 + rate) ** ((last - day) / 365) for day, amount in deposits)
    flows = [(start + datetime.timedelta(days=day), -amount) for day, amount in deposits]
    flows.append((start + datetime.timedelta(days=last), worth))

    assert xirr(flows) == pytest.approx(rate, abs=1e-6)


@settings(max_examples=150, deadline=None)
@given(st.lists(st.floats(-0.9, 3.0), min_size=2, max_size=4, unique=True).filter(
    lambda rates: min(abs(a - b) for a in rates for b in rates if a != b) > 0.01))
def test_xirr_of_flows_with_several_rates_is_the_one_nearest_0(rates):
    """Flows a year apart whose present value is c * (v - v1)(v - v2)..., v = 1 / (1 + r): solved by each rate."""
    coefficients = [1.0]  # of v^0, v^1, ...: the product of (v - 1 / (1 + rate))
    for root in rates:
        shifted = [0.0, *coefficients]
        coefficients = [high - low / (1 + root) for high, low in zip(shifted, [*coefficients, 0.0])]
    # 365 days apart, as the discounting counts a year.
    flows = [(D(2001, 1, 1) + datetime.timedelta(days=365 * year), amount) for year, amount in enumerate(coefficients)]

    assert xirr(flows) == pytest.approx(min(rates, key=lambda rate: (abs(rate), rate)), abs=1e-6)


def test_xirr_takes_dates_and_numbers_only():
    with pytest.raises(TypeError, match="datetime.date"):
        xirr([("2025-01-01", -100.0), (D(2026, 1, 1), 200.0)])
    with pytest.raises(TypeError, match="number"):
        xirr([(D(2025, 1, 1), "-100"), (D(2026, 1, 1), 200.0)])


# --- periods and windows


@pytest.mark.parametrize(
    ("start", "end", "count"),
    [(D(2026, 1, 1), D(2026, 1, 1), 1), (D(2026, 1, 1), D(2026, 3, 31), 1), (D(2026, 1, 1), D(2026, 4, 1), 2),
     (D(2025, 12, 15), D(2026, 12, 15), 5), (D(9999, 10, 1), D(9999, 12, 31), 2)],
    ids=["one day", "90 days", "91 days", "a year and a day", "up to the last day a date can be"],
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


TODAY = D(2026, 12, 17)


@pytest.mark.parametrize(
    ("given", "expected"),
    [
        ({"from_date": "2026-01-01"}, (D(2026, 1, 1), TODAY)),
        ({"from_date": datetime.datetime(2026, 1, 1, 23, 30), "to_date": D(2026, 3, 31)},
         (D(2026, 1, 1), D(2026, 3, 31))),
        ({"to_date": "9999-12-31"}, (D(2025, 12, 17), TODAY)),
        ({"from_date": "2030-01-01"}, (TODAY, TODAY)),
        ({"from_date": "2026-12-01", "to_date": "2030-01-01"}, (D(2026, 12, 1), TODAY)),
        ({"year": 2026}, (D(2026, 1, 1), TODAY)),
        ({"year": 2000}, (D(2000, 1, 1), D(2000, 12, 31))),
        ({"to_date": "2000-06-30"}, (D(2000, 1, 1), D(2000, 6, 30))),
        ({"from_date": "2000-01-01", "to_date": "9999-12-31"}, (D(2000, 1, 1), TODAY)),
    ],
    ids=["ISO text", "a datetime's date", "a day after today is today", "a start after today too",
         "an end after today", "this year up to today", "the first year", "an open start not before 2000",
         "the widest period"],
)
def test_a_period_from_days_text_or_a_year(given, expected):
    assert periods.resolve_period(**given, today=TODAY) == expected


@pytest.mark.parametrize(
    ("given", "error", "message"),
    [
        ({"from_date": 20260101}, TypeError,
         "from_date must be a datetime.date, a datetime.datetime or ISO text such as '2026-01-31', not int"),
        ({"to_date": ["2026-01-01"]}, TypeError,
         "to_date must be a datetime.date, a datetime.datetime or ISO text such as '2026-01-31', not list"),
        ({"year": "2026"}, TypeError, "year must be a whole number such as 2026, not str"),
        ({"year": True}, TypeError, "year must be a whole number such as 2026, not bool"),
        ({"from_date": "2026/01/31"}, ValueError,
         "from_date: not an ISO date (YYYY-MM-DD, such as 2026-01-31): '2026/01/31'"),
        ({"to_date": "2026-02-30"}, ValueError,
         "to_date: not an ISO date: '2026-02-30' (there is no such day)"),
        ({"from_date": "0001-01-01"}, ValueError,
         "the period cannot start before 2000-01-01, when DEGIRO held no accounts: 0001-01-01 is too early"),
        ({"to_date": D(1999, 12, 31)}, ValueError,
         "the period cannot end before 2000-01-01, when DEGIRO held no accounts: 1999-12-31 is too early"),
        ({"year": 1999}, ValueError, "the year must be from 2000 to 2026, not 1999"),
        ({"year": 2027}, ValueError, "the year must be from 2000 to 2026, not 2027"),
        ({"year": 2026, "from_date": "2026-06-01"}, ValueError,
         "a year is a whole period: give the year, or the first and last days, not both"),
        ({"from_date": "2031-01-01", "to_date": "2030-01-01"}, ValueError,
         "the period starts (2031-01-01) after it ends (2030-01-01)"),
    ],
    ids=["a number for a day", "a list for a day", "text for a year", "a bool for a year", "not ISO",
         "no such day", "before 2000", "ends before 2000", "year before 2000", "year after this one",
         "a year and a day", "reversed, after today"],
)
def test_a_period_that_cannot_be_says_what_is_wrong(given, error, message):
    with pytest.raises(error) as raised:
        periods.resolve_period(**given, today=TODAY)

    assert str(raised.value) == message


def test_the_front_door_reads_take_the_period_alike_and_check_it_before_signing_in(monkeypatch):
    import velmora
    from velmora import session
    from velmora.history import request

    signed_in = []
    asked = []

    @contextlib.contextmanager
    def fake_signed_in(function, keywords):
        signed_in.append(keywords)
        yield "broker"

    # The reads sign in through the front door's one checked road, in their own names.
    monkeypatch.setattr(session, "any_signed_in", fake_signed_in)
    for name in ("transactions_of", "cash_movements_of", "dividends_of", "performance_of"):
        monkeypatch.setattr(request, name, lambda broker, start, end, name=name: asked.append((name, start, end)))
    sign_in = {"username": "someone", "password": "not used"}
    today = datetime.date.today()

    velmora.read_transactions("2026-01-01", datetime.datetime(2026, 3, 31, 12, 0), **sign_in)
    velmora.read_cash_movements(from_date=D(2026, 1, 1), to_date="2026-03-31", **sign_in)
    velmora.read_dividends(year=2025, **sign_in)
    velmora.read_performance("2026-01-01", "9999-12-31", **sign_in)
    for read, wrong, error in ((velmora.read_transactions, {"from_date": 20260101}, TypeError),
                               (velmora.read_cash_movements, {"to_date": "31-03-2026"}, ValueError),
                               (velmora.read_dividends, {"year": 1999}, ValueError),
                               (velmora.read_performance, {"from_date": "1970-01-01"}, ValueError)):
        with pytest.raises(error):
            read(**wrong, **sign_in)

    assert asked == [
        ("transactions_of", D(2026, 1, 1), D(2026, 3, 31)),
        ("cash_movements_of", D(2026, 1, 1), D(2026, 3, 31)),
        ("dividends_of", D(2025, 1, 1), D(2025, 12, 31)),
        ("performance_of", D(2026, 1, 1), today),
    ]
    assert len(signed_in) == 4  # a wrong period never signs in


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


# --- corporate actions: the cost carried over, nothing realised but cash paid out


def degiro_row(number, product, day, quantity, price, total, fee=0.0, type_id=0, description=None):
    """A row of DEGIRO's transactions in euros: a buy has quantity > 0 and total < 0, a sale the other way round."""
    row = {"id": number, "productId": product, "date": f"2026-{day}T10:00:00+01:00", "buysell": "B" if quantity > 0
           else "S", "price": price, "quantity": quantity, "total": total, "totalInBaseCurrency": total,
           "feeInBaseCurrency": fee, "autoFxFeeInBaseCurrency": 0.0, "transactionTypeId": type_id}
    if description is not None:
        row["description"] = description
    return row


A, B = 1001, 1002  # two products
BOUGHT_A = degiro_row(1, A, "01-05", 10, 100.0, -1000.0, fee=-2.0)  # 10 A that cost 1,000.00


@pytest.mark.parametrize(
    ("rows", "expected"),
    [
        # A split 1:4 of 10 A, the legs at the day's price of 120 and 30; then 20 of the 40 sold at 31.
        # The 40 still cost 1,000.00 (25.00 each): 20 x 31 - 20 x 25 = 120.00; fees 2 + 2.
        ([BOUGHT_A, degiro_row(2, A, "03-02", -10, 120.0, 1200.0, type_id=101),
          degiro_row(3, A, "03-02", 40, 30.0, -1200.0, type_id=101),
          degiro_row(4, A, "04-01", -20, 31.0, 620.0, fee=-2.0)],
         {A: (50.0, 30.0, 120.0, -4.0, 116.0)}),
        # An ISIN change, told by the description alone: 10 A out at 90, 10 B in at 90. B's 10 cost 1,000.00;
        # 5 sold at 130: 650 - 500 = 150.00. A realises its fee alone.
        ([BOUGHT_A, degiro_row(2, A, "03-02", -10, 90.0, 900.0, description="ISIN CHANGE: Sell 10 A@90 EUR"),
          degiro_row(3, B, "03-02", 10, 90.0, -900.0, description="ISIN CHANGE: Buy 10 B@90 EUR"),
          degiro_row(4, B, "04-01", -5, 130.0, 650.0)],
         {A: (10.0, 10.0, 0.0, -2.0, -2.0), B: (10.0, 5.0, 150.0, 0.0, 150.0)}),
        # A merger: 10 A out stated at 1,200.00, 3 B in at 900.00, so 300.00 was paid out in cash: a quarter of
        # A's cost, 250.00, is realised against it (+50.00); three quarters, 750.00, is B's cost. 3 B sold at
        # 400: 1,200 - 750 = 450.00.
        ([BOUGHT_A, degiro_row(2, A, "03-02", -10, 120.0, 1200.0, type_id=108),
          degiro_row(3, B, "03-02", 3, 300.0, -900.0, type_id=108),
          degiro_row(4, B, "05-01", -3, 400.0, 1200.0)],
         {A: (10.0, 10.0, 50.0, -2.0, 48.0), B: (3.0, 3.0, 450.0, 0.0, 450.0)}),
        # A delisting: 10 A out at 0, nothing in: the whole cost, 1,000.00, is lost.
        ([BOUGHT_A, degiro_row(2, A, "06-01", -10, 0.0, 0.0, type_id=112)],
         {A: (10.0, 10.0, -1000.0, -2.0, -1002.0)}),
        # A stock dividend: 2 A in at 0; the 12 still cost 1,000.00, so 6 sold at 100: 600 - 500 = 100.00.
        ([BOUGHT_A, degiro_row(2, A, "03-02", 2, 0.0, 0.0, type_id=102, description="STOCK DIVIDEND: Koop 2 @ 0 EUR"),
          degiro_row(3, A, "04-01", -6, 100.0, 600.0)],
         {A: (12.0, 6.0, 100.0, -2.0, 98.0)}),
        # A sale of 0 shares after the position was closed (as DEGIRO books a leftover): 10 x (120 - 100) =
        # 200.00, and the empty sale adds nothing (nor divides by the 0 shares held).
        ([BOUGHT_A, degiro_row(2, A, "02-01", -10, 120.0, 1200.0, fee=-2.0), degiro_row(3, A, "02-02", 0, 0.0, 0.0)],
         {A: (10.0, 10.0, 200.0, -4.0, 196.0)}),
        # A split of shares bought before the period realises nothing, so A's result is its fee; a later sale of
        # the new shares has no known cost.
        ([degiro_row(2, A, "03-02", -10, 120.0, 1200.0, type_id=101), degiro_row(3, A, "03-02", 40, 30.0, -1200.0,
                                                                                 type_id=101)],
         {A: (40.0, 10.0, 0.0, 0.0, 0.0)}),
        ([degiro_row(2, A, "03-02", -10, 120.0, 1200.0, type_id=101),
          degiro_row(3, A, "03-02", 40, 30.0, -1200.0, type_id=101), degiro_row(4, A, "04-01", -20, 31.0, 620.0)],
         {A: (40.0, 30.0, 0.0, 0.0, None)}),
    ],
    ids=["split", "ISIN change", "merger with cash", "delisting", "stock dividend", "empty sale after close",
         "split of older shares", "sale of split older shares"],
)
def test_corporate_actions_carry_the_cost_over_and_realise_only_cash(rows, expected):
    """(bought, sold, trading result, fees, realised result) per product, worked out by hand above."""
    records = transactions.transactions(rows, {}, "EUR")

    results = {row["product_id"]: row for row in returns.realised(records, "EUR")}

    assert {product: tuple(results[product][key] for key in ("bought", "sold", "trading_pl", "fees", "realised_pl"))
            for product in results} == expected


@pytest.mark.parametrize(
    ("type_id", "description", "action"),
    [(0, None, None), (20, None, None), (101, None, "split"), (204, None, "product change"), (108, None, "merger"),
     (None, "STOCK SPLIT: Buy 40 X@30 EUR", "split"),
     (None, "ISIN-ÄNDERUNG: Verkauf 10 zu je 90 EUR", "product change"),
     (None, "PRODUCTWIJZIGING : Koop 10 @ 90 EUR", "product change"), (None, "Verkoop 10 @ 90 EUR", None)],
)
def test_a_corporate_action_is_told_by_degiros_type_or_its_words(type_id, description, action):
    row = degiro_row(1, A, "03-02", -10, 90.0, 900.0, type_id=type_id, description=description)

    assert transactions.transaction(row, None, "EUR")["corporate_action"] == action


def test_sums_that_leave_out_amounts_not_known_count_what_they_leave_out(sample):
    by_year = dividends.totals(sample["payments"], dividends.year_key, "EUR")
    by_product = dividends.totals(sample["payments"], dividends.product_key, "EUR")
    usd_fee = cash.cash_movements([{"id": 1, "date": "2026-05-04T10:00:00+02:00", "change": -0.6, "currency": "USD",
                                    "description": "ADR/GDR Pass-Through Fee", "type": "CASH_TRANSACTION"}])

    [year] = returns.years(sample["payments"], [*sample["movements"], *usd_fee], sample["trades"], "EUR")

    # Coca-Cola's tax correction of 12.48 USD (2026-12-10) was never converted: it is left out of Coca-Cola's
    # and 2026's sums, which count it; the fee in USD is left out of 2026's fees and counted.
    assert [(entry["key"], entry["payments"], entry["payments_unknown"], entry["net_base"]) for entry in by_year] == [
        ("2026", 13, 1, 104.71)]
    assert {entry["key"]: entry["payments_unknown"] for entry in by_product} == {
        "Coca-Cola Co": 1, "ASML Holding NV": 0, "Apple Inc": 0, "SAP SE": 0, "Microsoft Corp": 0}
    assert (year["dividends"], year["dividends_unknown"], year["fees"], year["fees_unknown"]) == (104.71, 1, -65.52, 1)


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


@pytest.fixture(scope="module")
def reads(sample):
    """What the four reads give for the sample year, made from its rows as the reads make them."""
    from velmora.history.records import Performance

    payments = sample["payments"]
    performance = dict.fromkeys(Performance.__annotations__)
    performance.update(
        from_date="2025-12-15", to_date="2026-12-15", base_currency="EUR", realised_pl=429.23, xirr=0.213842,
        products=returns.realised(sample["trades"], "EUR"),
        years=returns.years(payments, sample["movements"], sample["trades"], "EUR"),
    )
    return {
        "transactions": sample["trades"],
        "cash": sample["movements"],
        "dividends": {
            "payments": payments,
            "by_product": dividends.totals(payments, dividends.product_key, "EUR"),
            "by_year": dividends.totals(payments, dividends.year_key, "EUR"),
            "upcoming": upcoming_payments.upcoming(HISTORY["upcomingPayments"], "EUR"),
            "base_currency": "EUR",
        },
        "performance": performance,
    }


@pytest.mark.parametrize(
    ("read", "table", "record", "rows"),
    [
        ("transactions", None, "Transaction", 16),
        ("cash", "cash", "CashMovement", 93),
        ("dividends", None, "DividendPayment", 14),
        ("dividends", "by_product", "DividendTotals", 5),
        ("dividends", "by_year", "DividendTotals", 1),
        ("dividends", "upcoming", "UpcomingPayment", 2),
        ("performance", None, "ProductResult", 14),
        ("performance", "years", "YearFigures", 1),
    ],
)
def test_dataframes_of_what_each_read_gives_as_the_valuations_are_made(reads, read, table, record, rows):
    pytest.importorskip("pandas")
    from velmora.history import records, to_dataframe

    frame = to_dataframe(reads[read]) if table is None else to_dataframe(reads[read], table=table)

    assert list(frame.columns) == list(getattr(records, record).__annotations__)
    assert len(frame) == rows


def test_dataframe_days_are_datetimes_and_degiros_moments_utc_ones(reads):
    pandas = pytest.importorskip("pandas")
    from velmora.history import to_dataframe

    trades = to_dataframe(reads["transactions"])
    movements = to_dataframe(reads["cash"])
    payments = to_dataframe(reads["dividends"])
    upcoming = to_dataframe(reads["dividends"], "upcoming")
    totals = to_dataframe(reads["performance"], "totals")

    # The first buy: 2026-01-08T09:04:12+01:00, which is 08:04:12 in UTC.
    assert trades["date"][0] == pandas.Timestamp("2026-01-08")
    assert trades["time"][0] == pandas.Timestamp("2026-01-08T08:04:12", tz="UTC")
    for column in (trades["date"], movements["date"], movements["value_date"], payments["date"],
                   upcoming["pay_date"], totals["from_date"], totals["to_date"]):
        assert pandas.api.types.is_datetime64_dtype(column.dtype), column.name
    for column in (trades["time"], movements["time"]):
        assert str(column.dt.tz) == "UTC"
    assert upcoming["pay_date"][0] == pandas.Timestamp("2026-12-16")
    # The totals: one row of the performance's figures that are no list of records.
    assert len(totals) == 1 and totals["xirr"][0] == 0.213842 and "products" not in totals.columns
    # The columns are there also when there are no rows, the days datetimes too.
    empty = to_dataframe([], "transactions")
    assert len(empty) == 0 and pandas.api.types.is_datetime64_dtype(empty["date"].dtype)


def without(record, key):
    return {name: value for name, value in record.items() if name != key}


@pytest.mark.parametrize(
    ("given", "error", "message"),
    [
        (lambda r: (r["transactions"], "cash"), TypeError,
         "record 0 is a transaction, not a cash movement as table 'cash' holds"),
        (lambda r: ([*r["cash"][:2], r["transactions"][0]], None), TypeError,
         "record 2 is a transaction, but record 0 is a cash movement: a table holds one kind of record"),
        (lambda r: ([without(r["transactions"][0], "time")], None), TypeError,
         "record 0 is not a transaction: it lacks 'time'"),
        (lambda r: ([{"ticker": "ASML.AS"}], None), TypeError, "record 0 is no history record (its keys: ticker)"),
        (lambda r: ([("2026-01-08", 6)], None), TypeError, "record 0 is tuple, not a history record (a dict)"),
        (lambda r: (r["transactions"][0], None), TypeError,
         "this is a transaction, one record: give a list of records"),
        (lambda r: ({"positions": [], "total_value": 0.0, "cash": []}, None), TypeError,
         "this is a valuation: velmora.valuation.to_dataframe makes its DataFrames"),
        (lambda r: ("transactions", None), TypeError,
         "to_dataframe takes what a history read gives (a list of records, Dividends or Performance), not str"),
        (lambda r: (r["dividends"], "totals"), ValueError,
         "table must be one of 'payments', 'by_product', 'by_year', 'upcoming', not 'totals'"),
        (lambda r: (r["performance"], "payments"), ValueError,
         "table must be one of 'products', 'years', 'totals', not 'payments'"),
        (lambda r: ({**r["dividends"], "by_year": r["dividends"]["payments"]}, "by_year"), TypeError,
         "record 0 of 'by_year' is not dividend totals"),
    ],
    ids=["another kind than the table", "kinds mixed", "a record lacking a key", "no history record",
         "not a dict", "one record, not a list", "a valuation", "text", "a table Dividends has not",
         "a table Performance has not", "a table of the wrong records"],
)
def test_to_dataframe_says_what_is_wrong_with_what_it_was_given(reads, given, error, message):
    from velmora.history import to_dataframe

    history, table = given(reads)
    with pytest.raises(error) as raised:
        to_dataframe(history, table)

    assert str(raised.value) == message


def test_to_dataframe_lists_every_table_in_its_docstring_and_the_readme():
    from velmora.history import frames

    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    part = readme[readme.index("velmora.history.to_dataframe"):]
    part = part[:part.index("\n\n")]
    for table in (*frames.COLUMNS, *frames.DIVIDENDS_TABLES, *frames.PERFORMANCE_TABLES):
        assert f'"{table}"' in frames.to_dataframe.__doc__, table
        assert f"`{table}`" in part, table


def test_dataframes_have_the_record_keys_as_columns(sample):
    pandas = pytest.importorskip("pandas")
    from velmora.history import to_dataframe
    from velmora.history.records import Transaction

    frame = to_dataframe(sample["trades"], "transactions")
    empty = to_dataframe([], "cash")

    assert list(frame.columns) == list(Transaction.__annotations__) and len(frame) == 16
    assert len(empty) == 0 and "type" in empty.columns
    assert isinstance(frame, pandas.DataFrame)
    with pytest.raises(ValueError, match="table must be one of"):
        to_dataframe([], "positions")
    # "kind", the argument's earlier name, is still taken.
    assert list(to_dataframe([], kind="cash").columns) == list(empty.columns)
