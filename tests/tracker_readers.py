"""Readers of the trackers' import files, written to the trackers' own rules, not to velmora's writers.

Portfolio Performance (CSV import wizard, English column names):
- account transactions: ``Date`` and ``Value`` required; ``Type`` one of the wizard's account types; a
  ``Dividend`` names a security (ISIN, Ticker Symbol or WKN); ``Buy``/``Sell`` a security and ``Shares``;
  a ``Transfer`` a ``Cash Account`` and an ``Offset Account``; between two currencies the source side is
  ``Value`` in ``Transaction Currency``, the target side ``Gross Amount`` in ``Currency Gross Amount``, and
  the importer books ``round(Exchange Rate * Gross Amount)`` (in cents) on the source side.
- portfolio transactions: ``Date``, ``Value``, ``Shares`` and a security required; ``Type`` Buy, Sell,
  Delivery or Transfer (Inbound/Outbound); ``Value`` is the amount paid or received including ``Fees`` and
  ``Taxes``; with ``Gross Amount`` (in ``Currency Gross Amount``) the importer books
  ``round(Exchange Rate * Gross Amount)`` as the gross value in ``Value``'s currency, which must be ``Value``
  less (for a buy or an inbound delivery) or plus (for a sale or an outbound delivery) the fees and taxes.
  A delivery moves shares without cash: the importer books it in the securities account alone.
- realised gains (``pp_realised``): first in, first out per security; a Buy or a Delivery (Inbound) adds a
  lot at its gross value (``Value`` less fees and taxes), a Sell or a Delivery (Outbound) realises its gross
  value (``Value`` plus fees and taxes) less the lots it takes, each part rounded to the cent as the
  importer's calculation rounds it.
- dates ``YYYY-MM-DD``; numbers ``0,000.00`` style with no thousands separator written, ``.`` the decimal
  mark; UTF-8.

Ghostfolio (import JSON): ``activities`` required; each activity ``currency`` (ISO 4217, or one of
Ghostfolio's minor units GBp, ZAc), ``date`` (ISO 8601, after 1970), ``fee`` (a number >= 0), ``quantity``
(>= 0), ``symbol`` (text), ``type`` (BUY, SELL, DIVIDEND, FEE, INTEREST, LIABILITY), ``unitPrice`` (>= 0);
``dataSource`` one of its sources; a MANUAL symbol of a BUY, SELL or DIVIDEND needs its asset profile in the
file's ``assetProfiles`` (Ghostfolio cannot look it up anywhere else). Realised results (``gf_realised``):
per symbol on the average cost, in the order of the activities' days and within a day of their times; a BUY
adds ``quantity * unitPrice`` to the investment, a SELL realises ``quantity * (unitPrice - average price)``
and takes ``quantity * average price`` out; fees are apart.

Every reader raises ``AssertionError`` naming the row and the rule a file breaks.
"""

from __future__ import annotations

import csv
import datetime
import io
import json
import re
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path

CENT = Decimal("0.01")

PP_ACCOUNT_COLUMNS = {
    "Date", "Time", "ISIN", "Ticker Symbol", "WKN", "Value", "Transaction Currency", "Type", "Security Name",
    "Shares", "Note", "Taxes", "Fees", "Cash Account", "Offset Account", "Securities Account", "Gross Amount",
    "Currency Gross Amount", "Exchange Rate",
}
PP_ACCOUNT_TYPES = {
    "Deposit", "Removal", "Interest", "Interest Charge", "Dividend", "Fees", "Fees Refund", "Taxes", "Tax Refund",
    "Buy", "Sell", "Transfer (Inbound)", "Transfer (Outbound)",
}
PP_PORTFOLIO_COLUMNS = {
    "Date", "Time", "ISIN", "Ticker Symbol", "WKN", "Security Name", "Value", "Transaction Currency", "Fees",
    "Taxes", "Gross Amount", "Currency Gross Amount", "Exchange Rate", "Shares", "Type", "Note", "Cash Account",
    "Securities Account",
}
PP_PORTFOLIO_TYPES = {
    "Buy", "Sell", "Delivery (Inbound)", "Delivery (Outbound)", "Transfer (Inbound)", "Transfer (Outbound)",
}
PP_NUMBER = re.compile(r"-?\d+(\.\d+)?")
PP_DATE = re.compile(r"\d{4}-\d{2}-\d{2}")
CURRENCY = re.compile(r"[A-Z]{3}")
ISIN = re.compile(r"[A-Z]{2}[A-Z0-9]{9}\d")

GF_TYPES = {"BUY", "SELL", "DIVIDEND", "FEE", "INTEREST", "LIABILITY"}
GF_SOURCES = {"YAHOO", "MANUAL", "ALPHA_VANTAGE", "COINGECKO", "EOD_HISTORICAL_DATA", "FINANCIAL_MODELING_PREP",
              "GOOGLE_SHEETS", "RAPID_API", "GHOSTFOLIO"}
GF_MINOR_UNITS = {"GBp", "ZAc"}
YAHOO_SYMBOL = re.compile(r"[A-Z0-9][A-Z0-9\-]*(\.[A-Z]{1,3})?")


def cents(amount: Decimal) -> Decimal:
    return amount.quantize(CENT, rounding=ROUND_HALF_UP)


def pp_number(text: str, where: str) -> Decimal:
    assert PP_NUMBER.fullmatch(text), f"{where}: {text!r} is not a number with '.' as the decimal mark"
    return Decimal(text)


def read_csv(path: Path) -> tuple[list[str], list[dict[str, str]]]:
    raw = path.read_bytes()
    assert not raw.startswith(b"\xef\xbb\xbf"), f"{path.name}: a byte order mark"
    text = raw.decode("utf-8")
    rows = list(csv.reader(io.StringIO(text, newline="")))
    header, body = rows[0], rows[1:]
    return header, [dict(zip(header, row, strict=True)) for row in body]


def pp_common(row: dict[str, str], where: str) -> dict:
    """The columns both files share, parsed: date, value, fees, taxes, shares, currencies, the gross amount."""
    assert row.get("Date") and PP_DATE.fullmatch(row["Date"]), f"{where}: Date {row.get('Date')!r}"
    datetime.date.fromisoformat(row["Date"])
    assert row.get("Value"), f"{where}: no Value"
    parsed: dict = {"row": row, "date": row["Date"], "type": row.get("Type", ""),
                    "value": pp_number(row["Value"], f"{where} Value")}
    for column, key in (("Fees", "fees"), ("Taxes", "taxes")):
        parsed[key] = pp_number(row[column], f"{where} {column}") if row.get(column) else Decimal(0)
        assert parsed[key] >= 0, f"{where}: {column} {parsed[key]} below zero"
    parsed["shares"] = pp_number(row["Shares"], f"{where} Shares") if row.get("Shares") else None
    for column in ("Transaction Currency", "Currency Gross Amount"):
        assert not row.get(column) or CURRENCY.fullmatch(row[column]), f"{where}: {column} {row[column]!r}"
    parsed["currency"] = row.get("Transaction Currency", "")
    parsed["security"] = {key: row.get(column, "") for key, column in
                          (("isin", "ISIN"), ("ticker", "Ticker Symbol"), ("wkn", "WKN"), ("name", "Security Name"))}
    assert not parsed["security"]["isin"] or ISIN.fullmatch(parsed["security"]["isin"]), f"{where}: ISIN"
    parsed["has_security"] = any(parsed["security"][key] for key in ("isin", "ticker", "wkn"))
    parsed["gross"] = None
    if row.get("Gross Amount"):
        assert row.get("Currency Gross Amount") and row.get("Exchange Rate"), f"{where}: a gross amount alone"
        gross = pp_number(row["Gross Amount"], f"{where} Gross Amount")
        rate = pp_number(row["Exchange Rate"], f"{where} Exchange Rate")
        assert rate > 0, f"{where}: Exchange Rate {rate}"
        # What the importer books in Value's currency for the gross amount.
        parsed["gross"] = (gross, row["Currency Gross Amount"], cents(rate * gross))
    return parsed


def read_pp_account_file(path: Path) -> list[dict]:
    header, rows = read_csv(path)
    assert {"Date", "Value"} <= set(header) <= PP_ACCOUNT_COLUMNS, f"{path.name}: columns {header}"
    parsed = []
    for number, row in enumerate(rows, start=2):
        where = f"{path.name} line {number}"
        booking = pp_common(row, where)
        kind = booking["type"]
        assert kind in PP_ACCOUNT_TYPES, f"{where}: Type {kind!r}"
        assert booking["value"] >= 0, f"{where}: a signed Value where the Type tells the direction"
        if kind == "Dividend":
            assert booking["has_security"], f"{where}: a dividend without a security"
        if kind in ("Buy", "Sell"):
            assert booking["has_security"] and booking["shares"] is not None, f"{where}: a trade without security"
        if kind.startswith("Transfer"):
            assert row.get("Cash Account") and row.get("Offset Account"), f"{where}: a transfer without accounts"
            assert row["Cash Account"] != row["Offset Account"], f"{where}: a transfer to its own account"
            if booking["gross"] is not None:
                assert booking["gross"][2] == booking["value"], f"{where}: rate * gross is not the Value"
        parsed.append(booking)
    return parsed


def read_pp_portfolio_file(path: Path) -> list[dict]:
    header, rows = read_csv(path)
    assert {"Date", "Value", "Shares"} <= set(header) <= PP_PORTFOLIO_COLUMNS, f"{path.name}: columns {header}"
    parsed = []
    for number, row in enumerate(rows, start=2):
        where = f"{path.name} line {number}"
        booking = pp_common(row, where)
        assert booking["type"] in PP_PORTFOLIO_TYPES, f"{where}: Type {booking['type']!r}"
        assert booking["has_security"], f"{where}: no security"
        assert booking["shares"] is not None and booking["shares"] > 0, f"{where}: Shares"
        costs = booking["fees"] + booking["taxes"]
        booking["gross_value"] = booking["value"] - costs if inbound(booking) else booking["value"] + costs
        if booking["gross"] is not None:
            gross_in_value = booking["gross"][2]
            expected = gross_in_value + costs if inbound(booking) else gross_in_value - costs
            assert expected == booking["value"], f"{where}: gross {gross_in_value} and costs {costs} vs Value"
            assert booking["gross"][1] != booking["currency"], f"{where}: a gross amount in Value's currency"
        parsed.append(booking)
    return parsed


def inbound(booking: dict) -> bool:
    """Whether a portfolio booking brings shares in (a purchase, in Portfolio Performance's words)."""
    return booking["type"] in ("Buy", "Delivery (Inbound)", "Transfer (Inbound)")


def security_key(booking: dict) -> str:
    security = booking["security"]
    return security["isin"] or security["ticker"] or security["wkn"]


def pp_shares(portfolio: list[dict], until: str = "9999-12-31") -> dict[str, Decimal]:
    """The shares each security's bookings up to a day (included) add up to, by ISIN (else ticker)."""
    held: dict[str, Decimal] = {}
    for booking in portfolio:
        if booking["date"] <= until:
            key = security_key(booking)
            held[key] = held.get(key, Decimal(0)) + (booking["shares"] if inbound(booking) else -booking["shares"])
    return held


def half_up(amount: Decimal) -> Decimal:
    return amount.quantize(CENT, rounding=ROUND_HALF_UP)


def pp_realised(portfolio: list[dict]) -> list[tuple[dict, Decimal]]:
    """Each booking that takes shares out, with the gain it realises, first in, first out, in Value's currency."""
    lots: dict[str, list[list[Decimal]]] = {}
    realised = []
    for booking in sorted(portfolio, key=lambda b: b["date"]):
        key = security_key(booking)
        if inbound(booking):
            lots.setdefault(key, []).append([booking["shares"], booking["gross_value"]])
            continue
        gain = Decimal(0)
        left = booking["shares"]
        for lot in lots.get(key, []):
            if left <= 0:
                break
            if lot[0] == 0:
                continue
            taken = min(left, lot[0])
            start = half_up(taken / lot[0] * lot[1])
            gain += half_up(taken / booking["shares"] * booking["gross_value"]) - start
            lot[0] -= taken
            lot[1] -= start
            left -= taken
        assert left <= 0, f"{booking['row']}: more shares taken out than held"
        realised.append((booking, gain))
    return realised


def gf_shares(activities: list[dict], until: str = "9999-12-31") -> dict[str, Decimal]:
    """The shares of each symbol the BUY and SELL activities up to a day (included) add up to."""
    held: dict[str, Decimal] = {}
    for activity in activities:
        if activity["type"] in ("BUY", "SELL") and activity["date"][:10] <= until:
            sign = 1 if activity["type"] == "BUY" else -1
            held[activity["symbol"]] = held.get(activity["symbol"], Decimal(0)) + sign * activity["quantity"]
    return held


def gf_realised(activities: list[dict]) -> list[tuple[dict, Decimal]]:
    """Each SELL with what it realises on the average cost, in the activity's currency, unrounded."""
    held: dict[str, list[Decimal]] = {}
    realised = []
    ordered = sorted(activities, key=lambda a: (a["date"][:10], datetime.datetime.fromisoformat(a["date"]).timestamp()))
    for activity in ordered:
        if activity["type"] not in ("BUY", "SELL"):
            continue
        quantity, investment = held.setdefault(activity["symbol"], [Decimal(0), Decimal(0)])
        if activity["type"] == "BUY":
            held[activity["symbol"]] = [quantity + activity["quantity"],
                                        investment + activity["quantity"] * activity["unitPrice"]]
            continue
        assert activity["quantity"] <= quantity, f"{activity}: more sold than held"
        average = investment / quantity
        realised.append((activity, activity["quantity"] * (activity["unitPrice"] - average)))
        held[activity["symbol"]] = [quantity - activity["quantity"], investment - activity["quantity"] * average]
    return realised


def gf_number(value: object, where: str) -> Decimal:
    assert isinstance(value, (int, float)) and not isinstance(value, bool), f"{where}: {value!r} is not a number"
    return Decimal(repr(value))


def read_ghostfolio(text: str) -> dict:
    """The document, its activities with Decimal ``fee``, ``quantity`` and ``unitPrice``."""
    document = json.loads(text)
    assert isinstance(document, dict) and isinstance(document.get("activities"), list), "no activities"
    profiles = {(p["dataSource"], p["symbol"]): p for p in document.get("assetProfiles", [])}
    for profile in profiles.values():
        assert profile["dataSource"] == "MANUAL" and profile.get("currency") and profile.get("name"), profile
    activities = []
    for number, activity in enumerate(document["activities"]):
        where = f"activities.{number}"
        for key in ("currency", "date", "fee", "quantity", "symbol", "type", "unitPrice"):
            assert key in activity and activity[key] is not None, f"{where}: {key} missing or null"
        assert CURRENCY.fullmatch(activity["currency"]) or activity["currency"] in GF_MINOR_UNITS, \
            f"{where}: currency {activity['currency']!r}"
        moment = datetime.datetime.fromisoformat(activity["date"])
        assert moment.year > 1970, f"{where}: date {activity['date']}"
        parsed = dict(activity)
        for key in ("fee", "quantity", "unitPrice"):
            parsed[key] = gf_number(activity[key], f"{where}.{key}")
            assert parsed[key] >= 0, f"{where}: {key} below zero"
        assert isinstance(activity["symbol"], str) and activity["symbol"], f"{where}: symbol"
        assert activity["type"] in GF_TYPES, f"{where}: type {activity['type']!r}"
        source = activity.get("dataSource")
        assert source is None or source in GF_SOURCES, f"{where}: dataSource {source!r}"
        if source == "YAHOO":
            assert YAHOO_SYMBOL.fullmatch(activity["symbol"]) and not ISIN.fullmatch(activity["symbol"]), \
                f"{where}: {activity['symbol']!r} is no Yahoo Finance ticker"
        if activity["type"] in ("BUY", "SELL", "DIVIDEND"):
            assert parsed["quantity"] > 0, f"{where}: nothing traded or paid"
            assert parsed["unitPrice"] > 0 or activity["type"] != "DIVIDEND", f"{where}: a dividend of nothing"
            if source == "MANUAL":
                assert ("MANUAL", activity["symbol"]) in profiles, f"{where}: no asset profile for a MANUAL symbol"
        assert activity.get("comment") is None or isinstance(activity["comment"], str), f"{where}: comment"
        activities.append(parsed)
    return {"document": document, "activities": activities}
