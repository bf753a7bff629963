"""Exports of a Trading 212 account into Portfolio Performance and Ghostfolio, read back by the trackers' rules.

The native broker is signed in with ``authenticate_with_token`` to the sample
account (offline, through its adapter) and to an account of the fake Trading
212 over HTTP. What each export books is read back with ``tracker_readers``
(written to the trackers' rules, not to velmora's writers) and checked against
what the account holds and what the history reads give: the shares of each
product, the net dividends, the deposits less withdrawals, to the cent, and
Trading 212's text ids (``AAPL_US_EQ``) kept as they are.
"""

from __future__ import annotations

import datetime
import json
from decimal import Decimal

import pytest
from fake_trading212_server import FakeTrading212Server
from tracker_readers import (
    cents,
    gf_realised,
    gf_shares,
    pp_realised,
    pp_shares,
    read_ghostfolio,
    read_pp_account_file,
    read_pp_portfolio_file,
)

import velmora
from velmora.export import ghostfolio, portfolio_performance
from velmora.export.request import bookings_of
from velmora.history.request import cash_movements_of, dividends_of, transactions_of
from velmora.t212link import BrokerTrading212
from velmora.trading212.sample import sample_adapter, sample_today

FIRST_DAY = datetime.date(2015, 1, 1)
ZERO = Decimal(0)


@pytest.fixture(autouse=True)
def private_cache(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))


@pytest.fixture(scope="module")
def fake_server():
    with FakeTrading212Server() as server:
        yield server


@pytest.fixture(params=["sample", "fake over HTTP"])
def account(request):
    """(the signed-in broker, the day it takes for today)."""
    broker = BrokerTrading212()
    if request.param == "sample":
        broker.authenticate_with_token(api_key="sample", api_secret="sample", adapter=sample_adapter())
        today = sample_today()
    else:
        server = request.getfixturevalue("fake_server")
        key = server.keys["live"]
        broker.authenticate_with_token(api_key=key.key, api_secret=key.secret, base_url=server.base_url("live"))
        today = datetime.date.today()
    yield broker, today
    broker.logout_with_username_password()


def read_history(broker, today):
    """What the history reads give over the export's period, and the positions held today."""
    period = (FIRST_DAY, today)
    return {
        "transactions": transactions_of(broker, *period, today=today),
        "movements": cash_movements_of(broker, *period, today=today),
        "dividends": dividends_of(broker, *period, today=today),
        "holdings": json.loads(broker.get_current_stock_holdings()),
    }


def dec(number):
    return Decimal(repr(float(number)))


def net_dividends(history):
    return cents(sum((dec(payment["net"]) for payment in history["dividends"]["payments"]), ZERO))


def net_deposits(history):
    return cents(sum((dec(movement["change"]) for movement in history["movements"]
                      if movement["type"] in ("deposit", "withdrawal")), ZERO))


def held_by_isin(history):
    return {record["isin"]: dec(record["quantity"]) for record in history["holdings"] if record["quantity"]}


def nonzero(shares):
    return {key: held for key, held in shares.items() if abs(held) > Decimal("0.00000001")}


def test_portfolio_performance_files_book_what_the_account_holds_and_was_paid(account, tmp_path):
    broker, today = account
    bookings = bookings_of(broker, FIRST_DAY, today, today=today)
    written = portfolio_performance.write(bookings, tmp_path)
    history = read_history(broker, today)
    cash = read_pp_account_file(tmp_path / portfolio_performance.ACCOUNT_FILE)
    portfolio = read_pp_portfolio_file(tmp_path / portfolio_performance.PORTFOLIO_FILE)

    assert written["cash_accounts"] == ["Trading 212 EUR"] and written["left_out"] == []
    assert {row["row"]["Cash Account"] for row in cash} == {"Trading 212 EUR"}
    assert {row["row"]["Securities Account"] for row in portfolio} == {"Trading 212"}
    assert nonzero(pp_shares(portfolio)) == held_by_isin(history)
    dividends = sum((row["value"] for row in cash if row["type"] == "Dividend"), ZERO)
    assert dividends == net_dividends(history) and dividends > 0
    flows = sum((row["value"] if row["type"] == "Deposit" else -row["value"] for row in cash
                 if row["type"] in ("Deposit", "Removal")), ZERO)
    assert flows == net_deposits(history)
    # The split moves its shares out and in at their cost: Portfolio Performance realises nothing on it.
    deliveries = [row for row in portfolio if row["type"].startswith("Delivery")]
    assert {row["type"] for row in deliveries} == {"Delivery (Outbound)", "Delivery (Inbound)"}
    assert all(gain == 0 for booking, gain in pp_realised(portfolio) if booking["type"] == "Delivery (Outbound)")
    # The fills' ids and the dividends' instrument ids, text, as Trading 212 gives them.
    notes = "\n".join(row["row"]["Note"] for row in [*cash, *portfolio])
    for row in history["transactions"]:
        assert f"Trading 212 transaction {row['id']}" in notes
    for payment in history["dividends"]["payments"]:
        assert isinstance(payment["product_id"], str) and f"Dividend of {payment['product_id']}" in notes


def test_ghostfolio_document_books_what_the_account_holds_and_was_paid(account, tmp_path):
    broker, today = account
    bookings = bookings_of(broker, FIRST_DAY, today, today=today)
    document, left_out = ghostfolio.document(bookings)
    history = read_history(broker, today)
    read = read_ghostfolio(ghostfolio.text(document))
    activities = read["activities"]

    assert left_out == []
    # A symbol is a Yahoo Finance ticker or an ISIN: the holdings records tell which is whose.
    isin_of = {record["isin"]: record["isin"] for record in history["holdings"]}
    for row in [*history["transactions"], *history["dividends"]["payments"]]:
        isin_of[row["ticker_suffix"]] = row["isin"]
    shares = {isin_of[symbol]: held for symbol, held in nonzero(gf_shares(activities)).items()}
    assert shares == held_by_isin(history)
    paid = sum((cents(activity["quantity"] * activity["unitPrice"] - activity["fee"])
                for activity in activities if activity["type"] == "DIVIDEND"), ZERO)
    assert paid == net_dividends(history)
    # The split's SELL of the old shares realises nothing on the average cost.
    split = {f"Trading 212 transaction {row['id']}" for row in history["transactions"]
             if row["corporate_action"] == "split" and row["side"] == "sell"}
    gains = [gain for activity, gain in gf_realised(activities) if activity["comment"] in split]
    assert len(gains) == len(split) == 1 and abs(gains[0]) < Decimal("0.000001")
    comments = "\n".join(activity["comment"] for activity in activities)
    assert all(f"Dividend of {payment['product_id']}" in comments for payment in history["dividends"]["payments"])


def test_records_read_by_a_program_export_alike(account, tmp_path):
    """``export_portfolio_performance`` from the history reads' records: Trading 212's text ids taken as they are."""
    broker, today = account
    history = read_history(broker, today)
    result = velmora.export_portfolio_performance(
        history["transactions"], history["movements"], tmp_path, dividends=history["dividends"],
        holdings=history["holdings"],
    )
    cash = read_pp_account_file(tmp_path / portfolio_performance.ACCOUNT_FILE)
    portfolio = read_pp_portfolio_file(tmp_path / portfolio_performance.PORTFOLIO_FILE)
    assert result["cash_accounts"] == ["Trading 212 EUR"] and result["left_out"] == []
    assert nonzero(pp_shares(portfolio)) == held_by_isin(history)
    assert sum((row["value"] for row in cash if row["type"] == "Dividend"), ZERO) == net_dividends(history)
    # The same bookings as from the signed-in broker; but the records of a US listing no longer held do not
    # tell its exchange (the broker's reads look it up), so there it has no ticker, only its ISIN.
    from_broker = tmp_path / "from-broker"
    portfolio_performance.write(bookings_of(broker, FIRST_DAY, today, today=today), from_broker)
    for name, reader in ((portfolio_performance.ACCOUNT_FILE, read_pp_account_file),
                         (portfolio_performance.PORTFOLIO_FILE, read_pp_portfolio_file)):
        mine, theirs = reader(tmp_path / name), reader(from_broker / name)
        assert [{**row["row"], "Ticker Symbol": None} for row in mine] == \
            [{**row["row"], "Ticker Symbol": None} for row in theirs]


def test_a_dividend_without_its_gross_is_booked_at_its_net_and_says_so(account, tmp_path):
    broker, today = account
    history = read_history(broker, today)
    bookings = bookings_of(broker, FIRST_DAY, today, today=today)
    payments = history["dividends"]["payments"]
    assert {payment["gross"] is None for payment in payments} == {True, False}  # the accounts have both
    for payment in payments:
        booked = [dividend for dividend in bookings.dividends
                  if dividend.security.product_id == payment["product_id"] and dividend.day == payment["date"]]
        assert len(booked) == 1, payment
        assert booked[0].net == cents(dec(payment["net"]))
        if payment["gross"] is None:
            assert booked[0].tax == 0 and "the gross not stated" in booked[0].sources[0].description
        else:
            assert (booked[0].gross, booked[0].tax) == (cents(dec(payment["gross"])),
                                                       cents(dec(payment["withholding_tax"])))


def test_a_transaction_of_a_type_nothing_knows_is_left_out_and_told(tmp_path):
    """A row that has no place in the trackers' files is listed with its reason, never guessed, as DEGIRO's are."""
    with FakeTrading212Server() as server:
        account = server.accounts["live"]
        account.transactions.insert(0, {"type": "CASHBACK", "amount": 3.17, "currency": "EUR",
                                        "dateTime": "2026-01-05T10:00:00.000Z", "reference": "CB-77"})
        key = server.keys["live"]
        broker = BrokerTrading212()
        broker.authenticate_with_token(api_key=key.key, api_secret=key.secret, base_url=server.base_url("live"))
        bookings = bookings_of(broker, FIRST_DAY, datetime.date(2026, 12, 31), today=datetime.date.today())
    written = portfolio_performance.write(bookings, tmp_path)
    _, gf_left_out = ghostfolio.document(bookings)
    expected = [{"date": "2026-01-05", "description": "CASHBACK CB-77", "id": None, "change": 3.17,
                 "currency": "EUR", "reason": "not classified"}]
    assert written["left_out"] == gf_left_out == expected
    assert "CB-77" not in (tmp_path / portfolio_performance.ACCOUNT_FILE).read_text(encoding="utf-8")
