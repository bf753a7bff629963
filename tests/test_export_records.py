"""The exports from records a program built itself: the cases the sample account does not hold.

Each case goes through ``velmora.export_portfolio_performance`` and
``velmora.export_ghostfolio`` and is read back by tracker_readers.py.
"""

from __future__ import annotations

from decimal import Decimal

import pytest

import velmora
from tracker_readers import (
    cents,
    gf_realised,
    gf_shares,
    pp_realised,
    pp_shares,
    read_ghostfolio,
    read_pp_account_file,
    read_pp_portfolio_file,
    security_key,
)
from velmora.degiro_records import transactions
from velmora.history import returns

ASML = {"product_id": 5462588, "isin": "NL0010273215", "symbol": "ASML", "name": "ASML Holding NV"}


def movement(number, description, change, kind, *, currency="EUR", product=None, date="2026-03-02T10:00:00+01:00",
             value_date=None, order=None):
    return {"id": number, "date": date[:10], "time": date, "value_date": value_date, "description": description,
            "change": change, "currency": currency, "balance": None, "type": kind, "degiro_type": "CASH_TRANSACTION",
            "product_id": product, "order_id": order}


def transaction(number, *, quantity=1.0, price=100.0, side="buy", currency="USD", fx_rate=1.1, fee=-2.0, autofx=0.0,
                date="2026-03-02T10:00:00+01:00", product=331868, isin="US0378331005", symbol="AAPL", venue="XNAS"):
    value = -quantity * price if side == "buy" else quantity * price
    value_base = round(value / fx_rate, 6) if fx_rate else value
    return {"id": number, "date": date[:10], "time": date, "product_id": product, "isin": isin, "symbol": symbol,
            "ticker_suffix": symbol, "name": "Apple Inc", "side": side, "corporate_action": None, "quantity": quantity,
            "price": price,
            "currency": currency, "value": value, "value_base": value_base, "fee_base": fee, "autofx_fee_base": autofx,
            "total_base": value_base + fee + autofx, "base_currency": "EUR", "fx_rate": fx_rate, "venue": venue}


def export_both(tmp_path, transactions=(), movements=(), **keywords):
    pp = velmora.export_portfolio_performance(transactions, movements, tmp_path, base_currency="EUR", **keywords)
    gf = velmora.export_ghostfolio(transactions, movements, tmp_path / "g.json", base_currency="EUR", **keywords)
    account = read_pp_account_file(tmp_path / "account-transactions.csv")
    portfolio = read_pp_portfolio_file(tmp_path / "portfolio-transactions.csv")
    document = read_ghostfolio((tmp_path / "g.json").read_text(encoding="utf-8"))
    return pp, account, portfolio, gf, document["activities"]


def test_autofx_fees_add_up_as_velmora_sums_them_not_trade_by_trade(tmp_path):
    # Half a cent each: rounded one by one they would make 0.03, velmora's year makes 0.02.
    trades = [transaction(number, autofx=-0.005, fee=0.0, date=f"2026-03-0{number}T10:00:00+01:00")
              for number in (1, 2, 3)]

    _, _, portfolio, _, activities = export_both(tmp_path, trades)

    [year] = returns.years([], [], trades, "EUR")
    assert sum(booking["fees"] for booking in portfolio) == -Decimal(repr(year["fees"])) == Decimal("0.02")
    assert all(booking["fees"] >= 0 for booking in portfolio)
    assert sum(activity["fee"] / Decimal("1.1") for activity in activities).quantize(Decimal("0.01")) == Decimal("0.02")


@pytest.mark.parametrize(
    ("row", "pp_type", "gf_type"),
    [
        (movement(1, "Reservation iDEAL / Sofort Deposit", -50.0, "deposit"), "Removal", None),
        (movement(2, "flatex terugstorting", 20.0, "withdrawal"), "Deposit", None),
        (movement(3, "DEGIRO Aansluitingskosten 2026 (NASDAQ - NDQ)", 2.5, "fee"), "Fees Refund", "left out"),
        (movement(4, "Zinsen", -0.4, "interest"), "Interest Charge", "FEE"),
        (movement(5, "Flatex Interest Income", 0.4, "interest"), "Interest", "INTEREST"),
        (movement(6, "Degiro Cash Sweep Transfer", 5.0, "other"), "left out", "left out"),
        (movement(7, "FX Credit", 5.0, "fx", currency="USD"), "left out", "left out"),
        (movement(8, "Overboeking naar uw geldrekening bij flatexDEGIRO Bank: 328,78 EUR", None, "other"), None, None),
    ],
    ids=["deposit taken back", "withdrawal returned", "fee refund", "interest charged", "interest", "not classified",
         "fx leg alone", "text row"],
)
def test_each_cash_row_is_booked_by_its_kind_and_sign(tmp_path, row, pp_type, gf_type):
    pp, account, _, gf, activities = export_both(tmp_path, movements=[row])

    left_out_pp = [entry["id"] for entry in pp["left_out"]]
    left_out_gf = [entry["id"] for entry in gf["left_out"]]
    if pp_type == "left out":
        assert (account, left_out_pp) == ([], [row["id"]])
    elif pp_type is None:
        assert (account, left_out_pp) == ([], [])
    else:
        [booking] = account
        assert (booking["type"], booking["value"]) == (pp_type, abs(Decimal(repr(row["change"]))))
    if gf_type == "left out":
        assert (activities, left_out_gf) == ([], [row["id"]])
    elif gf_type is None:
        assert (activities, left_out_gf) == ([], [])
    else:
        [activity] = activities
        assert activity["type"] == gf_type
        assert activity["fee"] + activity["quantity"] * activity["unitPrice"] == abs(Decimal(repr(row["change"])))


def test_a_refund_in_a_dividends_own_rows_is_a_tax_refund_not_less_tax(tmp_path):
    rows = [movement(1, "Dividend", 10.0, "dividend", product=ASML["product_id"]),
            movement(2, "Dividendbelasting", 1.0, "dividend tax", product=ASML["product_id"])]

    pp, account, _, gf, activities = export_both(tmp_path, movements=rows, dividends=[ASML])

    assert [(b["type"], b["value"], b["taxes"]) for b in account] == [
        ("Dividend", Decimal("10.00"), Decimal(0)), ("Tax Refund", Decimal("1.00"), Decimal(0))]
    [dividend] = activities
    assert (dividend["type"], dividend["quantity"] * dividend["unitPrice"], dividend["fee"]) == (
        "DIVIDEND", Decimal(10), Decimal(0))
    assert [entry["id"] for entry in gf["left_out"]] == [2] and pp["left_out"] == []


@pytest.mark.parametrize(
    ("rows", "dividends", "reason"),
    [([movement(1, "Dividend", 3.0, "dividend", product=42)], [], "no ISIN is known for product 42"),
     ([movement(1, "Dividend", -3.0, "dividend", product=ASML["product_id"])], [ASML], "a dividend taken back")],
    ids=["product unknown", "dividend taken back"],
)
def test_a_dividend_that_cannot_be_booked_is_left_out(tmp_path, rows, dividends, reason):
    pp, account, _, _, activities = export_both(tmp_path, movements=rows, dividends=dividends)

    assert (account, activities) == ([], [])
    [entry] = pp["left_out"]
    assert (entry["id"], entry["date"], entry["description"]) == (1, rows[0]["date"], "Dividend")
    assert entry["reason"].startswith(reason)


def test_stamp_duty_is_the_trades_tax_on_its_day_and_a_fee_on_another(tmp_path):
    trade = transaction(1, currency="EUR", fx_rate=None, product=ASML["product_id"], isin=ASML["isin"],
                        symbol="ASML.AS", venue="XAMS")
    rows = [movement(2, "DEGIRO Transactiekosten en/of kosten van derden", -2.0, "fee", product=ASML["product_id"]),
            movement(3, "London/Dublin Stamp Duty", -0.5, "fee", product=ASML["product_id"]),
            movement(4, "London/Dublin Stamp Duty", -0.7, "fee", product=ASML["product_id"],
                     date="2026-04-01T10:00:00+02:00")]

    _, account, portfolio, _, activities = export_both(tmp_path, [trade], rows)

    [buy] = portfolio
    assert (buy["fees"], buy["taxes"], buy["value"]) == (Decimal("2.00"), Decimal("0.50"), Decimal("102.50"))
    [stray] = account
    assert (stray["type"], stray["value"], stray["security"]["isin"]) == ("Fees", Decimal("0.70"), ASML["isin"])
    assert sorted(a["fee"] for a in activities) == [Decimal("0.7"), Decimal("2.5")]


def test_shares_held_are_counted_back_from_holdings_or_forward_from_none(tmp_path):
    trades = [transaction(1, quantity=10, currency="EUR", fx_rate=None, product=ASML["product_id"], isin=ASML["isin"],
                          symbol="ASML.AS", venue="XAMS", date="2026-02-01T10:00:00+01:00")]
    rows = [movement(2, "Dividend", 5.0, "dividend", product=ASML["product_id"], date="2026-05-06T07:30:00+02:00")]
    holdings = [{"internal_id": ASML["product_id"], "quantity": 25.0, "isin": ASML["isin"], "ticker": "ASML",
                 "ticker_suffix": "ASML.AS", "company": "ASML Holding NV", "currency": "EUR", "exchange_country": "NL"}]

    _, forward, _, _, _ = export_both(tmp_path / "forward", trades, rows)
    _, back, _, _, gf_back = export_both(tmp_path / "back", trades, rows, holdings=holdings)
    _, none, _, _, gf_none = export_both(tmp_path / "none", [], rows, dividends=[ASML])

    assert [b["shares"] for b in forward if b["type"] == "Dividend"] == [10]
    assert [b["shares"] for b in back if b["type"] == "Dividend"] == [25]
    # Without any trade the shares are not known: Portfolio Performance gets none, Ghostfolio one at the amount.
    assert [b["shares"] for b in none] == [None]
    assert [(a["quantity"], a["unitPrice"]) for a in gf_none] == [(1, 5)]
    assert [(a["quantity"], a["unitPrice"]) for a in gf_back if a["type"] == "DIVIDEND"] == [(25, Decimal("0.2"))]


def test_without_a_base_currency_nothing_is_guessed(tmp_path):
    with pytest.raises(ValueError, match="pass base_currency"):
        velmora.export_portfolio_performance([], [movement(1, "iDEAL storting", 5.0, "deposit")], tmp_path)


# --- corporate actions: shares moved at their cost, only cash realised


def degiro_row(number, product, day, quantity, price, total, *, fee=0.0, type_id=0, description=None):
    """A row of DEGIRO's transactions in euros: a buy has quantity > 0 and total < 0, a sale the other way round."""
    row = {"id": number, "productId": product, "date": f"2026-{day}T10:00:00+01:00", "buysell": "B" if quantity > 0
           else "S", "price": price, "quantity": quantity, "total": total, "totalInBaseCurrency": total,
           "feeInBaseCurrency": fee, "autoFxFeeInBaseCurrency": 0.0, "transactionTypeId": type_id}
    if description is not None:
        row["description"] = description
    return row


A, B = 1001, 1002
PRODUCTS = {
    number: {"isin": isin, "ticker": None, "ticker_suffix": None, "company": name, "currency": "EUR"}
    for number, isin, name in ((A, "BE0000001001", "Ardenne Foods NV"), (B, "BE0000001002", "Belmont Foods NV"))
}
ISINS = {number: product["isin"] for number, product in PRODUCTS.items()}
BOUGHT_A = degiro_row(1, A, "01-05", 10, 100.0, -1000.0, fee=-2.0)  # 10 A that cost 1,000.00
ACTION_DAY = "2026-03-02"


@pytest.mark.parametrize(
    ("rows", "cash"),
    [
        # 10 A become 40 at the day's price of 120 and 30; the 40 still cost 1,000.00, sold at 31.
        ([BOUGHT_A, degiro_row(2, A, "03-02", -10, 120.0, 1200.0, type_id=101,
                               description="STOCK SPLIT: Sell 10 ARDENNE@120 EUR"),
          degiro_row(3, A, "03-02", 40, 30.0, -1200.0, type_id=101, description="STOCK SPLIT: Buy 40 ARDENNE@30 EUR"),
          degiro_row(4, A, "04-01", -40, 31.0, 1240.0)], 0),
        # Told by its words alone: 10 A out, 10 B in at 90; B's 10 cost 1,000.00.
        ([BOUGHT_A, degiro_row(2, A, "03-02", -10, 90.0, 900.0, description="ISIN CHANGE: Sell 10 ARDENNE@90 EUR"),
          degiro_row(3, B, "03-02", 10, 90.0, -900.0, description="ISIN CHANGE: Buy 10 BELMONT@90 EUR"),
          degiro_row(4, B, "04-01", -10, 130.0, 1300.0)], 0),
        # 10 A out at 1,200.00, 3 B in at 900.00: 300.00 paid out, a quarter of A sold for it (+50.00).
        ([BOUGHT_A, degiro_row(2, A, "03-02", -10, 120.0, 1200.0, type_id=108),
          degiro_row(3, B, "03-02", 3, 300.0, -900.0, type_id=108), degiro_row(4, B, "05-01", -3, 400.0, 1200.0)],
         300),
        # 10 A become 3 at 500 and 450: 50.00 paid for the fraction, one A's worth (-50.00).
        ([BOUGHT_A, degiro_row(2, A, "03-02", -10, 50.0, 500.0, type_id=101),
          degiro_row(3, A, "03-02", 3, 150.0, -450.0, type_id=101), degiro_row(4, A, "04-01", -3, 160.0, 480.0)], 50),
        # Delisted at nothing: the whole cost lost.
        ([BOUGHT_A, degiro_row(2, A, "03-02", -10, 0.0, 0.0, type_id=112)], 0),
        # 2 A at nothing: the 12 cost 1,000.00.
        ([BOUGHT_A, degiro_row(2, A, "03-02", 2, 0.0, 0.0, type_id=102, description="STOCK DIVIDEND: Koop 2 @ 0 EUR"),
          degiro_row(3, A, "04-01", -12, 100.0, 1200.0)], 0),
    ],
    ids=["split", "ISIN change", "merger with cash", "reverse split with cash", "delisting", "stock dividend"],
)
def test_a_corporate_action_moves_shares_at_their_cost_and_realises_only_cash(tmp_path, rows, cash):
    records = transactions.transactions(rows, PRODUCTS, "EUR")
    velmora_results = {ISINS[r["product_id"]]: Decimal(repr(r["trading_pl"])) for r in returns.realised(records, "EUR")}

    pp, account, portfolio, gf, activities = export_both(tmp_path, records)

    # The shares each tracker holds after the action are the transactions'.
    held: dict[str, Decimal] = {}
    for record in records:
        if record["date"] <= ACTION_DAY:
            sign = 1 if record["side"] == "buy" else -1
            held[ISINS[record["product_id"]]] = held.get(ISINS[record["product_id"]], 0) + sign * Decimal(
                repr(record["quantity"]))
    assert pp_shares(portfolio, ACTION_DAY) == held == gf_shares(activities, ACTION_DAY)
    # What each realises is velmora's result per product; the deliveries and the action's SELLs at cost nothing.
    pp_gains = pp_realised(portfolio)
    gf_gains = gf_realised(activities)
    for gains, key in ((pp_gains, security_key), (gf_gains, lambda activity: activity["symbol"])):
        per_product: dict[str, Decimal] = {}
        for booking, gain in gains:
            per_product[key(booking)] = per_product.get(key(booking), 0) + gain
        assert {isin: cents(gain) for isin, gain in per_product.items()} == {
            isin: result for isin, result in velmora_results.items() if isin in per_product}
    assert all(gain == 0 for booking, gain in pp_gains if booking["type"].startswith("Delivery"))
    # The cash the action paid is booked as such, in the base currency's account; its shares move none.
    on_the_day = [b for b in portfolio if b["date"] == ACTION_DAY]
    assert sum(b["value"] if b["type"] == "Sell" else -b["value"] for b in on_the_day
               if b["type"] in ("Buy", "Sell")) == cash
    assert all(not b["row"]["Cash Account"] for b in on_the_day if b["type"].startswith("Delivery"))
    assert (account, pp["left_out"], pp["cost_unknown"], gf["cost_unknown"]) == ([], [], [], [])



def test_a_corporate_action_on_shares_bought_before_the_records_takes_their_cost_from_earlier_ones(tmp_path):
    split = transactions.transactions([degiro_row(2, A, "03-02", -10, 120.0, 1200.0, type_id=101),
                                       degiro_row(3, A, "03-02", 40, 30.0, -1200.0, type_id=101)], PRODUCTS, "EUR")
    [bought] = transactions.transactions([BOUGHT_A], PRODUCTS, "EUR")

    unknown, _, unknown_portfolio, unknown_gf, _ = export_both(tmp_path / "unknown", split)
    known, _, known_portfolio, _, activities = export_both(tmp_path / "known", split, earlier_transactions=[bought])

    # Without the purchase the cost is not known: DEGIRO's stated 1,200.00, told.
    assert [(b["type"], b["value"]) for b in unknown_portfolio] == [
        ("Delivery (Outbound)", Decimal("1200.00")), ("Delivery (Inbound)", Decimal("1200.00"))]
    [told] = unknown["cost_unknown"]
    assert (told["date"], told["id"], told["description"]) == (ACTION_DAY, 2, "split of Ardenne Foods NV")
    assert unknown_gf["cost_unknown"] == unknown["cost_unknown"]
    # With it, the 1,000.00 it cost, and the purchase itself is not exported again.
    assert [(b["type"], b["value"], b["shares"]) for b in known_portfolio] == [
        ("Delivery (Outbound)", Decimal("1000.00"), 10), ("Delivery (Inbound)", Decimal("1000.00"), 40)]
    assert [(a["type"], a["quantity"], a["unitPrice"], a["fee"]) for a in activities] == [
        ("SELL", 10, 100, 0), ("BUY", 40, 25, 0)]
    assert activities[1]["date"] == "2026-03-02T10:00:01+01:00"  # after the SELL, which Ghostfolio takes first
    assert known["cost_unknown"] == []
