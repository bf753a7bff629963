"""``velmora export portfolio-performance`` and ``velmora export ghostfolio``, run as a user runs them.

Each export is read back by tracker_readers.py, written to the trackers' own
rules, and held against what velmora itself reports for the same period
(``transactions``, ``dividends`` and ``performance`` with ``--json``) and
against what export_history.py says each of DEGIRO's rows is: over the
sample account, offline; over HTTP against the fake DEGIRO serving a year whose
dividend and tax rows come in seven of DEGIRO's languages; and over HTTP against
an account whose year holds a split and an ISIN change (corporate_action_history.py).
"""

from __future__ import annotations

import datetime
import json
import re
import subprocess
import sys
from collections import Counter, defaultdict
from dataclasses import dataclass
from decimal import Decimal
from pathlib import Path

import pytest

import corporate_action_history
from export_history import MEANING, languages_of, multilingual_history
from fake_degiro_history import day, sample_history
from fake_degiro_server import FakeDegiroServer
from test_cli import ACCOUNT, command_environment, connector_layer_in_use, over_http, signed_out, velmora_command
from tracker_readers import (
    cents,
    gf_realised,
    gf_shares,
    inbound,
    pp_realised,
    pp_shares,
    read_ghostfolio,
    read_pp_account_file,
    read_pp_portfolio_file,
    security_key,
)

PERIOD = ["--from", "2025-12-15", "--to", "2026-12-15"]
BASE = "EUR"
FEE_KINDS = {"trade fee", "connection fee", "product fee", "trade tax"}
SOURCE_IDS = re.compile(r"DEGIRO (transaction|movement) (\d+)")


@pytest.fixture(autouse=True, scope="module")  # before the module's exports, which it skips too
def published_library():
    if not connector_layer_in_use():
        pytest.skip("the export needs degiro-connector 3.0.36 or later")


@dataclass
class Exported:
    """One account's exports, velmora's own reports of the same period, and DEGIRO's raw rows."""

    account: list[dict]
    portfolio: list[dict]
    ghostfolio: dict
    reports: dict
    rows: dict[int, dict]
    results: dict[str, subprocess.CompletedProcess]
    folder: Path

    def sources(self, text: str, kind: str = "movement") -> list[dict]:
        return [self.rows[int(number)] for found, number in SOURCE_IDS.findall(text) if found == kind]


def exported(run, folder: Path, history: dict) -> Exported:
    """``run(*args)`` runs the command at one account; every export and report of the period."""
    results = {
        "portfolio-performance": run("export", "portfolio-performance", *PERIOD, "-o", str(folder)),
        "ghostfolio": run("export", "ghostfolio", *PERIOD),
    }
    for name in ("transactions", "dividends", "performance"):
        results[name] = run(name, *PERIOD, "--json")
    for name, result in results.items():
        assert result.returncode == 0, (name, result.stderr)
    return Exported(
        account=read_pp_account_file(folder / "account-transactions.csv"),
        portfolio=read_pp_portfolio_file(folder / "portfolio-transactions.csv"),
        ghostfolio=read_ghostfolio(results["ghostfolio"].stdout),
        reports={name: json.loads(results[name].stdout) for name in ("transactions", "dividends", "performance")},
        rows={row["id"]: row for row in history["cashMovements"]},
        results=results,
        folder=folder,
    )


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    return exported(lambda *args: velmora_command(*args[:2], "--sample", *args[2:]) if args[0] == "export"
                    else velmora_command(args[0], "--sample", *args[1:]),
                    tmp_path_factory.mktemp("sample"), sample_history())


@pytest.fixture(scope="module")
def multilingual_server():
    history = multilingual_history()
    # The year the tests lean on: dividend and tax rows in at least five languages, and every row
    # with an amount described by export_history.py (but the one row it means velmora not to know).
    assert len(languages_of(history, "dividend tax")) >= 5 and len(languages_of(history, "dividend")) >= 5
    assert [row["id"] for row in history["cashMovements"]
            if row.get("change") is not None and kind_of(row) == "unknown"] == [800000004]
    with FakeDegiroServer(ACCOUNT) as server:
        server.history = history
        yield server


@pytest.fixture(scope="module")
def over_http_export(multilingual_server, tmp_path_factory):
    return exported(run_at(multilingual_server, ACCOUNT), tmp_path_factory.mktemp("over-http"),
                    multilingual_server.history)


@pytest.fixture(scope="module")
def corporate_server():
    with FakeDegiroServer(corporate_action_history.ACCOUNT) as server:
        server.history = corporate_action_history.history()
        yield server


def run_at(server, account):
    """``run(*args)`` for ``exported``: the command over HTTP at ``server``, signed in to ``account``."""
    def run(*args):
        command, rest = (("export", args[1:]) if args[0] == "export" else (args[0], args[1:]))
        return over_http(server, *rest, "--user", account["username"], command=command,
                         DEGIRO_PASSWORD=account["password"])

    return run


@pytest.fixture(scope="module")
def corporate(corporate_server, tmp_path_factory):
    history = corporate_action_history.history()
    return exported(run_at(corporate_server, corporate_action_history.ACCOUNT), tmp_path_factory.mktemp("corporate"),
                    history)


EXPORTS = {"sample": "sample", "over HTTP": "over_http_export", "corporate actions over HTTP": "corporate"}


@pytest.fixture(params=list(EXPORTS))
def export(request):
    return request.getfixturevalue(EXPORTS[request.param])


@pytest.fixture(params=["sample", "over HTTP"])
def dividend_export(request):
    """The exports whose year is the sample account's, dividends and all."""
    return request.getfixturevalue(EXPORTS[request.param])


def kind_of(row: dict) -> str:
    return MEANING.get(row["description"], "trade" if row.get("type") == "TRANSACTION" else "unknown")


# --- the figures


def test_shares_bought_and_sold_per_product_equal_the_transactions(export):
    transactions = export.reports["transactions"]
    by_id = {row["id"]: row for row in transactions}
    expected = Counter()
    for row in transactions:
        expected[(row["isin"], row["side"])] += Decimal(repr(row["quantity"]))

    exported_pp = Counter()
    for booking in export.portfolio:
        exported_pp[(booking["security"]["isin"], "buy" if inbound(booking) else "sell")] += booking["shares"]
    assert exported_pp == expected
    trades = [a for a in export.ghostfolio["activities"] if a["type"] in ("BUY", "SELL")]
    assert len(trades) == len(transactions)
    for activity in trades:
        [(_, number)] = [found for found in SOURCE_IDS.findall(activity["comment"]) if found[0] == "transaction"]
        row = by_id[int(number)]
        assert (activity["type"].lower(), activity["quantity"]) == (row["side"], Decimal(repr(row["quantity"])))
        # A trade at DEGIRO's price; a corporate action's leg at the shares' cost (below).
        assert activity["unitPrice"] == Decimal(repr(row["price"])) or row["corporate_action"] is not None


def test_fees_add_up_to_velmoras_to_the_cent(export):
    velmora_fees = -sum(Decimal(repr(year["fees"])) for year in export.reports["performance"]["years"])
    transactions = {row["id"]: row for row in export.reports["transactions"]}

    pp_fees = sum(b["fees"] + b["taxes"] for b in export.portfolio)
    assert all(b["currency"] == BASE for b in export.portfolio)
    pp_fees += sum(b["value"] for b in export.account if b["type"] == "Fees" and b["currency"] == BASE)
    pp_fees -= sum(b["value"] for b in export.account if b["type"] == "Fees Refund" and b["currency"] == BASE)
    assert pp_fees == velmora_fees

    gf_fees = Decimal(0)
    for activity in export.ghostfolio["activities"]:
        if activity["type"] in ("BUY", "SELL"):
            [number] = [n for kind, n in SOURCE_IDS.findall(activity["comment"]) if kind == "transaction"]
            rate = transactions[int(number)]["fx_rate"]
            gf_fees += activity["fee"] / Decimal(repr(rate)) if rate else activity["fee"]
        elif activity["type"] == "FEE" and activity["currency"] == BASE and all(
                kind_of(row) in FEE_KINDS for row in export.sources(activity["comment"])):
            gf_fees += activity["fee"]
    assert cents(gf_fees) == velmora_fees


def test_deposits_and_withdrawals_add_up_to_velmoras(export):
    performance = export.reports["performance"]

    deposits = sum(b["value"] for b in export.account if b["type"] == "Deposit" and b["currency"] == BASE)
    removals = sum(b["value"] for b in export.account if b["type"] == "Removal" and b["currency"] == BASE)
    assert (deposits, -removals) == (Decimal(repr(performance["deposits"])), Decimal(repr(performance["withdrawals"])))
    # Ghostfolio has no activity for cash moved in or out.
    assert not any(kind_of(row) in ("deposit", "withdrawal") for a in export.ghostfolio["activities"]
                   for row in export.sources(a["comment"]))


def test_net_dividends_add_up_to_velmoras_in_the_base_currency(export):
    velmora_net = sum(Decimal(repr(year["dividends"])) for year in export.reports["performance"]["years"])
    payments = export.reports["dividends"]

    # In Portfolio Performance the base currency's dividends are booked as they are, and those in
    # another currency reach the base currency's cash account by DEGIRO's conversions of them.
    in_base = sum(b["value"] for b in export.account if b["type"] == "Dividend" and b["currency"] == BASE)
    in_base -= sum(b["value"] for b in export.account if b["type"] == "Taxes" and b["currency"] == BASE)
    in_base += sum(b["value"] for b in export.account if b["type"] == "Tax Refund" and b["currency"] == BASE)
    converted = sum(b["gross"][0] for b in export.account
                    if b["type"] == "Transfer (Outbound)" and b["gross"][1] == BASE)
    assert in_base + converted == velmora_net

    # In Ghostfolio each dividend is its shares at the gross per share, less the tax as the fee.
    by_key = {(p["date"], p["currency"], p["isin"]): p for p in payments if p["gross"] > 0}
    symbols = {row["isin"]: row["ticker_suffix"] for row in export.reports["transactions"]}
    gf_net_base = Decimal(0)
    dividends = [a for a in export.ghostfolio["activities"] if a["type"] == "DIVIDEND"]
    assert len(dividends) == len(by_key)
    for activity in dividends:
        [payment] = [p for (day, currency, isin), p in by_key.items()
                     if day == activity["date"][:10] and currency == activity["currency"]
                     and activity["symbol"] in (isin, symbols.get(isin))]
        gross = cents(activity["quantity"] * activity["unitPrice"])
        assert (gross, activity["fee"]) == (Decimal(repr(payment["gross"])), Decimal(repr(payment["withholding_tax"])))
        if payment["net_base"] is not None:
            rate = Decimal(repr(payment["fx_rate"])) if payment["fx_rate"] else Decimal(1)
            gf_net_base += cents((gross - activity["fee"]) / rate)
    assert gf_net_base == velmora_net


# --- what each row becomes


def expected_dividends(export: Exported) -> set[tuple[str, str, Decimal]]:
    """(day, currency, gross) of each dividend, from the rows this test's history says are dividends."""
    gross: dict[tuple, Decimal] = defaultdict(Decimal)
    for row in export.rows.values():
        if kind_of(row) == "dividend":
            day = (row.get("valueDate") or row["date"])[:10]
            gross[(row.get("productId"), row["currency"], day)] += Decimal(repr(row["change"]))
    return {(day, currency, amount) for (_, currency, day), amount in gross.items()}


def test_no_tax_row_becomes_a_dividend(export):
    pp = {(b["date"], b["currency"], b["value"] + b["taxes"]) for b in export.account if b["type"] == "Dividend"}
    gf = {(a["date"][:10], a["currency"], cents(a["quantity"] * a["unitPrice"]))
          for a in export.ghostfolio["activities"] if a["type"] == "DIVIDEND"}

    assert pp == gf == expected_dividends(export)
    for booking in export.account:
        kinds = {kind_of(row) for row in export.sources(booking["row"]["Note"])}
        if booking["type"] == "Dividend":
            assert "dividend" in kinds and kinds <= {"dividend", "dividend tax"}
            assert booking["has_security"]
        elif "dividend tax" in kinds:
            assert booking["type"] in ("Taxes", "Tax Refund") and kinds == {"dividend tax"}
            assert booking["has_security"]
    for activity in export.ghostfolio["activities"]:
        kinds = {kind_of(row) for row in export.sources(activity["comment"])}
        assert activity["type"] != "DIVIDEND" or "dividend" in kinds


def test_no_currency_is_mixed_up(export):
    for booking in export.account:
        sources = export.sources(booking["row"]["Note"])
        assert sources, booking
        if booking["type"] == "Transfer (Outbound)":
            debit, credit = sources
            assert (booking["currency"], booking["value"]) == (debit["currency"], -Decimal(repr(debit["change"])))
            assert booking["gross"][:2] == (Decimal(repr(credit["change"])), credit["currency"])
            assert (booking["row"]["Cash Account"], booking["row"]["Offset Account"]) == (
                f"DEGIRO {debit['currency']}", f"DEGIRO {credit['currency']}")
        else:
            assert {row["currency"] for row in sources} == {booking["currency"]}
            assert booking["row"]["Cash Account"] == f"DEGIRO {booking['currency']}"
    product_currency = {row["isin"]: row["currency"] for row in export.reports["transactions"]}
    for booking in export.portfolio:
        currency = product_currency[booking["security"]["isin"]]
        assert booking["gross"] is None if currency == BASE else booking["gross"][1] == currency
    for activity in export.ghostfolio["activities"]:
        if activity["type"] in ("BUY", "SELL"):
            legs = [row for row in export.sources(activity["comment"]) if row.get("type") == "TRANSACTION"]
            assert {row["currency"].replace("GBX", "GBp") for row in legs} == {activity["currency"]}
        elif activity["type"] in ("DIVIDEND", "FEE", "INTEREST"):
            assert {row["currency"] for row in export.sources(activity["comment"])} == {activity["currency"]}


def test_a_trades_costs_are_apart_and_its_conversion_no_transfer(sample):
    unilever = next(b for b in sample.portfolio if b["security"]["isin"] == "GB00B10RZP78")

    # DEGIRO's fee, the AutoFX fee and the stamp duty; the pence at DEGIRO's price, the rate giving the
    # euro amount back.
    assert (unilever["fees"], unilever["taxes"], unilever["value"]) == (Decimal("7.04"), Decimal("6.09"),
                                                                       Decimal("1231.04"))
    assert unilever["gross"] == (Decimal("104712.50"), "GBX", Decimal("1217.91"))
    assert unilever["security"]["ticker"] == "ULVR.L"
    # The conversions of trades (which carry an order id) stay inside the trades.
    transferred = {source["id"] for b in sample.account if b["type"].startswith("Transfer")
                   for source in sample.sources(b["row"]["Note"])}
    assert not any(sample.rows[number].get("orderId") for number in transferred)
    gf = next(a for a in sample.ghostfolio["activities"] if a["symbol"] == "ULVR.L")
    assert (gf["currency"], gf["unitPrice"], gf["quantity"]) == ("GBp", Decimal("4188.5"), Decimal(25))
    assert cents(gf["fee"] / Decimal("85.9771")) == Decimal("13.13")


def test_dividends_carry_the_shares_held_counted_back_from_todays_positions(dividend_export):
    shares = {(b["date"], b["security"]["isin"]): b["shares"] for b in dividend_export.account
              if b["type"] == "Dividend"}

    assert shares[("2026-05-06", "NL0010273215")] == 6  # ASML
    assert shares[("2026-12-11", "US5949181045")] == 7  # Microsoft
    assert shares[("2026-10-01", "US1912161007")] == 30  # Coca-Cola


def test_a_product_without_an_exchange_suffix_is_named_by_isin(sample):
    fund = next(a for a in sample.ghostfolio["activities"] if a["symbol"] == "IE00B03HCZ61")
    profiles = {p["symbol"]: p for p in sample.ghostfolio["document"]["assetProfiles"]}

    assert (fund["dataSource"], fund["quantity"]) == ("MANUAL", Decimal("52.3817"))
    assert profiles["IE00B03HCZ61"]["name"] == "Vanguard Global Stock Index Fund EUR Acc"
    assert {a["dataSource"] for a in sample.ghostfolio["activities"] if a["symbol"] in ("AAPL", "ASML.AS")} == {"YAHOO"}


# --- corporate actions


def test_corporate_actions_move_the_shares_at_their_cost_and_realise_nothing(corporate):
    transactions = corporate.reports["transactions"]
    isin_of = {row["product_id"]: row["isin"] for row in transactions}
    symbol_of = {row["isin"]: row["ticker_suffix"] for row in transactions}
    assert [row["corporate_action"] for row in transactions if row["corporate_action"]] == [
        "split", "split", "product change", "product change"]

    # After each action each tracker holds the shares the transactions do.
    for day in (corporate_action_history.SPLIT_DAY, corporate_action_history.ISIN_CHANGE_DAY):
        held: Counter = Counter()
        for row in transactions:
            if row["date"] <= day:
                held[row["isin"]] += Decimal(repr(row["quantity"])) * (1 if row["side"] == "buy" else -1)
        assert pp_shares(corporate.portfolio, day) == held
        assert gf_shares(corporate.ghostfolio["activities"], day) == {symbol_of[isin]: n for isin, n in held.items()}
    # Portfolio Performance realises per product what velmora reports (the sale of Ardenne's new shares,
    # 13.20), and nothing on a delivery; Ghostfolio, in the product's currency, the same.
    pp_gains: Counter = Counter()
    for booking, gain in pp_realised(corporate.portfolio):
        assert gain == 0 or not booking["type"].startswith("Delivery")
        pp_gains[security_key(booking)] += gain
    velmora = {isin_of[p["product_id"]]: Decimal(repr(p["trading_pl"])) for p in corporate.reports["performance"]
               ["products"]}
    assert velmora == {"BE0000001001": Decimal("13.20"), "US0000002002": 0, "US0000002003": 0}
    assert pp_gains == {isin: gain for isin, gain in velmora.items() if isin != "US0000002003"}  # none sold
    gf_gains: Counter = Counter()
    for activity, gain in gf_realised(corporate.ghostfolio["activities"]):
        gf_gains[activity["symbol"]] += gain
    assert {symbol: cents(gain) for symbol, gain in gf_gains.items()} == {"ARDF.PA": Decimal("13.20"), "HBLN": 0}
    # No cash moves: the actions' cash rows are the deliveries' sources, and no account booking's.
    action_rows = {row["id"] for row in corporate.rows.values() if row["description"].startswith(("STOCK", "ISIN"))}
    assert all(not action_rows & {source["id"] for source in corporate.sources(b["row"]["Note"])}
               for b in corporate.account)
    delivered = [b for b in corporate.portfolio if b["type"].startswith("Delivery")]
    assert {source["id"] for b in delivered for source in corporate.sources(b["row"]["Note"])} == action_rows
    assert all(not b["row"]["Cash Account"] for b in delivered)
    assert (corporate.results["portfolio-performance"].stderr, corporate.results["ghostfolio"].stderr) == ("", "")


def test_a_period_after_the_purchase_reads_its_cost_from_before_the_period(corporate_server, tmp_path):
    asked_before = len(corporate_server.__dict__.get("history_requests", []))
    result = run_at(corporate_server, corporate_action_history.ACCOUNT)(
        "export", "portfolio-performance", "--from", "2026-02-01", "--to", "2026-12-15", "-o", str(tmp_path))

    assert (result.returncode, result.stderr) == (0, "")
    portfolio = read_pp_portfolio_file(tmp_path / "portfolio-transactions.csv")
    # Ardenne's 20 were bought on 2026-01-12, before the period: the split still moves them at 850.00.
    assert [(b["type"], b["value"], b["shares"]) for b in portfolio if b["security"]["isin"] == "BE0000001001"] == [
        ("Delivery (Outbound)", Decimal("850.00"), 20), ("Delivery (Inbound)", Decimal("850.00"), 40),
        ("Sell", Decimal("351.20"), 16)]
    # One window of 90 days before the period was enough to find it.
    windows = [(day(r["fromDate"]), day(r["toDate"])) for r in corporate_server.history_requests[asked_before:]
               if r["route"] == "TRANSACTIONS_HISTORY"]
    assert [window for window in windows if window[1] < datetime.date(2026, 2, 1)] == [
        (datetime.date(2025, 11, 3), datetime.date(2026, 1, 31))]


def test_an_action_on_shares_no_transaction_shows_bought_is_booked_at_degiros_amounts_and_told(tmp_path):
    history = corporate_action_history.history()
    history["transactions"] = [row for row in history["transactions"] if row["id"] != 610000001]  # Ardenne's buy

    with FakeDegiroServer(corporate_action_history.ACCOUNT) as server:
        server.history = history
        result = run_at(server, corporate_action_history.ACCOUNT)(
            "export", "portfolio-performance", "--from", "2026-02-01", "--to", "2026-12-15", "-o", str(tmp_path))
        earliest = min(day(r["fromDate"]) for r in server.history_requests if r["route"] == "TRANSACTIONS_HISTORY")

    assert result.returncode == 0
    assert result.stderr.splitlines() == [
        "velmora: warning: 2026-03-02 'split of Ardenne Foods NV' (DEGIRO id 610000003): the cost of the shares it "
        "takes out is not in the transactions read: booked at DEGIRO's stated amounts, so the tracker realises their "
        "difference to the cost it knows"]
    portfolio = read_pp_portfolio_file(tmp_path / "portfolio-transactions.csv")
    assert [(b["type"], b["value"]) for b in portfolio if b["type"].startswith("Delivery") and
            b["security"]["isin"] == "BE0000001001"] == [("Delivery (Outbound)", Decimal("880.00")),
                                                         ("Delivery (Inbound)", Decimal("880.00"))]
    assert earliest == datetime.date(2000, 1, 1)  # read back as far as DEGIRO can have anything


# --- the command


def test_the_sample_exports_without_leaving_anything_out(sample):
    pp = sample.results["portfolio-performance"]

    assert (pp.stderr, sample.results["ghostfolio"].stderr) == ("", "")
    assert pp.stdout.splitlines()[-1] == "Cash accounts they book into: DEGIRO EUR, DEGIRO USD"
    for name in ("account-transactions.csv", "portfolio-transactions.csv"):
        assert (sample.folder / name).read_bytes().count(b"\r") == 0


LEFT_OUT_SWEEP = ("velmora: warning: left out 2026-10-20 'Degiro Cash Sweep Transfer' 5 EUR (DEGIRO id 800000004): "
                  "not classified")
LEFT_OUT_REFUND = ("velmora: warning: left out 2026-12-12 'Imposto sobre dividendo' 1 USD (DEGIRO id 800000005): "
                   "a refund of withholding tax: Ghostfolio has no activity for it")


def test_rows_left_out_are_told_with_date_and_description(over_http_export, multilingual_server):
    assert over_http_export.results["portfolio-performance"].stderr.splitlines() == [LEFT_OUT_SWEEP]
    assert over_http_export.results["ghostfolio"].stderr.splitlines() == [LEFT_OUT_SWEEP, LEFT_OUT_REFUND]
    refund = next(b for b in over_http_export.account if "800000005" in b["row"]["Note"])
    assert (refund["type"], refund["value"], refund["currency"]) == ("Tax Refund", Decimal("1.00"), "USD")
    assert signed_out(multilingual_server)


@pytest.mark.parametrize("target", ["portfolio-performance", "ghostfolio"])
def test_strict_fails_after_writing_when_a_row_was_left_out(multilingual_server, tmp_path, target):
    output = tmp_path if target == "portfolio-performance" else tmp_path / "ghostfolio.json"
    result = over_http(multilingual_server, target, *PERIOD, "--strict", "-o", str(output), "--user", "demo",
                       command="export", DEGIRO_PASSWORD=ACCOUNT["password"])

    assert result.returncode == 1
    assert result.stderr.splitlines()[0] == LEFT_OUT_SWEEP
    assert result.stderr.splitlines()[-1].startswith("velmora: error: ")
    assert "were left out (--strict); the export was written" in result.stderr
    written = [tmp_path / "account-transactions.csv"] if target == "portfolio-performance" else [output]
    assert all(path.stat().st_size > 0 for path in written)


def test_ghostfolio_to_a_file_and_the_year_option(tmp_path):
    result = velmora_command("export", "ghostfolio", "--sample", "--year", "2026", "-o", str(tmp_path / "g.json"))

    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith("Wrote ") and result.stdout.rstrip().endswith("g.json.")
    document = read_ghostfolio((tmp_path / "g.json").read_text(encoding="utf-8"))
    assert {a["date"][:4] for a in document["activities"]} == {"2026"}


@pytest.mark.parametrize(
    ("args", "said"),
    [(["portfolio-performance", "--from", "2026-13-01"], "not an ISO date"),
     (["ghostfolio", "--from", "2026-02-01", "--to", "2026-01-01"], "starts (2026-02-01) after it ends (2026-01-01)"),
     (["ghostfolio", "--to", "2026-02-01", "--year", "2026"], "not allowed with argument"),
     (["ghostfolio", "-o", "/nonexistent-folder/g.json"], "does not exist"),
     (["portfolio-performance", "-o", "/dev/null"], "not a folder"),
     ([], "required: FORMAT")],
    ids=["bad date", "reversed period", "to and year", "no such folder", "file for a folder", "no format"],
)
def test_usage_errors(args, said):
    result = velmora_command("export", *args, "--sample")

    assert result.returncode in (1, 2)
    assert said in result.stderr and result.stdout == ""


# --- from Python


FROM_PYTHON = """
import datetime, inspect, json, sys
import velmora
from velmora.sample import sample_account

year = (datetime.date(2025, 12, 15), datetime.date(2026, 12, 15))
with sample_account() as sign_in:
    transactions = velmora.read_transactions(*year, **sign_in)
    movements = velmora.read_cash_movements(*year, **sign_in)
    dividends = velmora.read_dividends(*year, **sign_in)
    holdings = velmora.read_stock_holdings(**sign_in)
pp = velmora.export_portfolio_performance(transactions, movements, sys.argv[1], dividends=dividends,
                                          holdings=holdings)
gf = velmora.export_ghostfolio(transactions, movements, dividends=dividends, holdings=holdings)
print(json.dumps({
    "pp": pp, "gf": gf["document"], "gf file": gf["file"], "gf left out": gf["left_out"],
    "gf cost unknown": gf["cost_unknown"],
    "all": [name for name in velmora.__all__ if name.startswith("export")],
    "keyword_only": [p.name for p in inspect.signature(velmora.export_ghostfolio).parameters.values()
                     if p.kind == p.KEYWORD_ONLY],
}))
"""


def test_a_program_exports_what_it_read_as_the_command_does(sample, tmp_path):
    result = subprocess.run([sys.executable, "-c", FROM_PYTHON, str(tmp_path)], capture_output=True, text=True,
                            timeout=300, env=command_environment())

    assert result.returncode == 0, result.stderr
    shown = json.loads(result.stdout)
    assert shown["pp"] == {"files": [str(tmp_path / "account-transactions.csv"),
                                     str(tmp_path / "portfolio-transactions.csv")],
                           "cash_accounts": ["DEGIRO EUR", "DEGIRO USD"], "left_out": [], "cost_unknown": []}
    for name in ("account-transactions.csv", "portfolio-transactions.csv"):
        assert (tmp_path / name).read_bytes() == (sample.folder / name).read_bytes()
    command_document = dict(sample.ghostfolio["document"], meta=None)
    assert dict(shown["gf"], meta=None) == command_document
    assert (shown["gf file"], shown["gf left out"], shown["gf cost unknown"]) == (None, [], [])
    assert sorted(shown["all"]) == ["export_ghostfolio", "export_portfolio_performance"]
    assert shown["keyword_only"] == ["dividends", "holdings", "base_currency", "earlier_transactions"]


# --- the README


def readme_block(starting: str, fence: str = "text") -> str:
    text = (Path(__file__).resolve().parents[1] / "README.md").read_text(encoding="utf-8")
    return next(part.split("```", 1)[0] for part in text.split(f"```{fence}\n") if part.startswith(starting))


def test_the_readmes_excerpts_are_the_samples_export(sample):
    csv_lines = readme_block("Date,Type,Value,Transaction Currency").splitlines()
    written = (sample.folder / "account-transactions.csv").read_text(encoding="utf-8").splitlines()
    activity = json.loads(readme_block('{"date"'))

    assert csv_lines[0] == written[0]
    assert set(csv_lines[1:]) <= set(written[1:]) and len(csv_lines) > 1
    assert activity in sample.ghostfolio["document"]["activities"]


def test_the_readmes_python_example_writes_both_exports(tmp_path):
    block = readme_block("import datetime\n\nimport velmora", fence="python")
    result = subprocess.run([sys.executable, "-c", block], capture_output=True, text=True, timeout=300,
                            env=command_environment(), cwd=tmp_path)

    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "['DEGIRO EUR', 'DEGIRO USD']\n"
    read_pp_account_file(tmp_path / "degiro-2026" / "account-transactions.csv")
    read_pp_portfolio_file(tmp_path / "degiro-2026" / "portfolio-transactions.csv")
    read_ghostfolio((tmp_path / "degiro-2026.json").read_text(encoding="utf-8"))
