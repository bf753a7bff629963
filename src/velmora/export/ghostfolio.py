"""Ghostfolio's import: ``{"meta": ..., "activities": [...], "assetProfiles": [...]}``.

- BUY and SELL: the shares at DEGIRO's price in the product's currency, the fee
  (DEGIRO's transaction and AutoFX fees and the taxes on the trade, which DEGIRO
  charges in the base currency) converted into that currency at the trade's rate.
- DIVIDEND: the shares held at the gross amount per share, the tax withheld as
  the activity's ``fee``; Ghostfolio takes the fee off the value, so what it
  shows as the net is what DEGIRO credited. When the shares held are not known,
  one share at the gross amount.
- FEE: DEGIRO's fees not tied to a trade, interest charged, and withholding tax
  booked later without its dividend: no shares, no price, the amount in ``fee``.
- INTEREST: one unit at the amount.
- A corporate action (Ghostfolio's import has no split or transfer): the
  shares it takes out a SELL and those it brings in a BUY, at their cost in the
  product's currency (``velmora.export.corporate_actions``), the same total on
  both sides and no fee, so that Ghostfolio, which works on the average cost,
  realises nothing and holds the new number of shares. The BUY comes a second
  after the SELL: Ghostfolio takes a day's activities in the order of their
  time, and a purchase first would change the average cost the sale takes out.
  The cash an action pays is a SELL (put in, a BUY) of that part at DEGIRO's
  price.

Each activity's ``comment`` holds DEGIRO's ids and descriptions of its rows, so
that a second import of the same rows is matched as a duplicate. ``symbol`` is
the exchange-qualified ticker with ``dataSource`` YAHOO where velmora knows
one, else the ISIN with MANUAL, whose asset profile (name, currency, ISIN) the
file carries. Prices in pence (DEGIRO's GBX) are Ghostfolio's GBp.

Ghostfolio has no activity for cash moved in or out, converted, or given back:
deposits, withdrawals and conversions are not activities, and a refund of a fee
or of withholding tax (which would be a negative fee) is left out and listed.
"""

from __future__ import annotations

import datetime
import json
from collections.abc import Sequence
from decimal import Decimal
from typing import Any, TypedDict

from velmora.export.bookings import Bookings, LeftOut, Security, Source, sources_text
from velmora.export.numbers import EXACT, rounded

# DEGIRO's currency codes that Ghostfolio writes otherwise: amounts in pence.
CURRENCIES = {"GBX": "GBp", "ZAC": "ZAc"}
# Each of them, and the currency it is the hundredth part of.
SUBUNIT_OF = {"GBX": "GBP", "ZAC": "ZAR"}
# Each activity's keys, in this order.
KEYS = ("date", "type", "symbol", "dataSource", "currency", "quantity", "unitPrice", "fee", "comment")

Activity = dict[str, Any]


class GhostfolioExport(TypedDict):
    """What ``export_ghostfolio`` made: the document, where it was written, and what was left out."""

    document: dict[str, Any]
    # The file written, or None when the document was only returned.
    file: str | None
    left_out: list[LeftOut]
    # The corporate actions booked at DEGIRO's stated amounts, the cost of their shares not being in the records.
    cost_unknown: list[LeftOut]


def comment(sources: Sequence[Source], broker: str = "DEGIRO") -> str:
    return sources_text(sources, broker)


def number(amount: Decimal, places: int = 8) -> float | int:
    """A JSON number: whole amounts as integers, others to ``places`` decimals."""
    value = rounded(amount, places)
    if value == value.to_integral_value():
        return int(value)
    return float(value)


def identity(security: Security) -> tuple[str, str]:
    """(symbol, dataSource)."""
    if security.ticker:
        return security.ticker, "YAHOO"
    return str(security.isin), "MANUAL"


def currency_of(code: str) -> str:
    return CURRENCIES.get(code, code)


def second_later(when: str) -> str:
    """The moment a second after ``when`` (a day alone is its midnight), with its offset from UTC if it has one."""
    try:
        return (datetime.datetime.fromisoformat(when) + datetime.timedelta(seconds=1)).isoformat()
    except ValueError:
        return when


class Document:
    def __init__(self, bookings: Bookings) -> None:
        self.bookings = bookings
        self.activities: list[tuple[str, Activity]] = []
        self.profiles: dict[str, dict[str, Any]] = {}
        self.left_out: list[LeftOut] = list(bookings.left_out)

    def add(self, when: str, activity: Activity, security: Security | None = None) -> None:
        if security is not None:
            activity["symbol"], activity["dataSource"] = identity(security)
            if activity["dataSource"] == "MANUAL" and activity["symbol"] not in self.profiles:
                self.profiles[activity["symbol"]] = {
                    "currency": activity["currency"], "dataSource": "MANUAL", "symbol": activity["symbol"],
                    "isin": security.isin, "name": security.name or security.isin, "marketData": [],
                }
        self.activities.append((when, {key: activity[key] for key in KEYS}))

    def leave_out(self, date: str, currency: str, amount: Decimal, sources: Sequence[Source], reason: str) -> None:
        for source in sources:
            self.left_out.append({"date": date, "description": source.description, "id": source.id,
                                  "change": float(amount), "currency": currency, "reason": reason})

    def trades(self) -> None:
        for trade in self.bookings.trades:
            currency = trade.security.currency or trade.base_currency
            costs = trade.fees_base + trade.taxes_base
            if trade.foreign and trade.fx_rate:
                fee = EXACT.multiply(costs, trade.fx_rate)
                price = trade.price
            elif trade.foreign:
                # No rate to convert the costs with: the trade in the base currency.
                currency, fee, price = trade.base_currency, costs, EXACT.divide(trade.gross_base, trade.shares)
            else:
                fee, price = costs, trade.price
            # A corporate action's purchase comes after its sale (``deliveries``).
            when = second_later(trade.date) if trade.action and trade.side == "buy" else trade.date
            self.add(when, {
                "type": "BUY" if trade.side == "buy" else "SELL", "date": when,
                "currency": currency_of(currency), "quantity": number(trade.shares), "unitPrice": number(price),
                "fee": number(fee), "comment": comment(trade.sources, self.bookings.broker_name),
            }, trade.security)

    def deliveries(self) -> None:
        """A corporate action's shares: a SELL of those it takes out, then a BUY of those it brings in, at cost."""
        for delivery in self.bookings.deliveries:
            if delivery.value is not None:
                currency, value = delivery.security.currency or delivery.base_currency, delivery.value
            else:  # no cost in the product's currency: the shares in the base currency, as a trade without a rate
                currency, value = delivery.base_currency, delivery.value_base
            when = delivery.date if delivery.direction == "out" else second_later(delivery.date)
            self.add(when, {
                "type": "SELL" if delivery.direction == "out" else "BUY", "date": when,
                "currency": currency_of(currency), "quantity": number(delivery.shares),
                "unitPrice": number(EXACT.divide(value, delivery.shares), 10), "fee": 0,
                "comment": comment(delivery.sources, self.bookings.broker_name),
            }, delivery.security)

    def dividends(self) -> None:
        for dividend in self.bookings.dividends:
            currency, scale = self.dividend_currency(dividend.currency, dividend.security)
            shares = dividend.shares or Decimal(1)
            self.add(dividend.day, {
                "type": "DIVIDEND", "date": dividend.day, "currency": currency, "quantity": number(shares),
                "unitPrice": number(EXACT.divide(dividend.gross * scale, shares), 10),
                "fee": number(dividend.tax * scale),
                "comment": comment(dividend.sources, self.bookings.broker_name),
            }, dividend.security)
        for correction in self.bookings.tax_corrections:
            if correction.amount > 0:
                self.leave_out(correction.day, correction.currency, correction.amount, correction.sources,
                               "a refund of withholding tax: Ghostfolio has no activity for it")
                continue
            currency, scale = self.dividend_currency(correction.currency, correction.security)
            self.add(correction.day, {
                "type": "FEE", "date": correction.day, "currency": currency, "quantity": 0, "unitPrice": 0,
                "fee": number(-correction.amount * scale),
                "comment": comment(correction.sources, self.bookings.broker_name),
            }, correction.security)

    @staticmethod
    def dividend_currency(currency: str, security: Security) -> tuple[str, Decimal]:
        """A payment in pounds on a product priced in pence is written in pence, as Ghostfolio keeps the product."""
        if security.currency in SUBUNIT_OF and SUBUNIT_OF[security.currency] == currency:
            return currency_of(security.currency), Decimal(100)
        return currency_of(currency), Decimal(1)

    def cash(self) -> None:
        for booking in self.bookings.cash:
            currency = currency_of(booking.currency)
            if booking.kind in ("deposit", "removal"):
                continue  # cash moved in or out is the account's balance, not an activity
            if booking.kind == "fee refund":
                self.leave_out(booking.date, booking.currency, booking.amount, [booking.source],
                               "a refund of a fee: Ghostfolio has no activity for it")
                continue
            activity: Activity = {"date": booking.date, "currency": currency,
                                  "comment": comment([booking.source], self.bookings.broker_name)}
            if booking.kind == "interest":
                activity.update(type="INTEREST", quantity=1, unitPrice=number(booking.amount), fee=0)
                symbol = f"{self.bookings.broker_name} interest"
            else:
                activity.update(type="FEE", quantity=0, unitPrice=0, fee=number(booking.amount))
                symbol = f"{self.bookings.broker_name} {'interest' if booking.kind == 'interest charge' else 'fees'}"
            if booking.security is not None and booking.kind == "fee" and booking.security.currency == booking.currency:
                self.add(booking.date, activity, booking.security)
            else:
                activity.update(symbol=symbol, dataSource="MANUAL")
                self.add(booking.date, activity)

    def build(self, exported_at: datetime.datetime) -> dict[str, Any]:
        self.trades()
        self.deliveries()
        self.dividends()
        self.cash()
        from velmora import __version__

        activities = [activity for _, activity in sorted(self.activities, key=lambda pair: pair[0][:10])]
        document: dict[str, Any] = {
            "meta": {"date": exported_at.isoformat(timespec="seconds"), "version": f"velmora {__version__}"},
            "activities": activities,
        }
        if self.profiles:
            document["assetProfiles"] = list(self.profiles.values())
        return document


def document(bookings: Bookings, exported_at: datetime.datetime | None = None) -> tuple[dict[str, Any], list[LeftOut]]:
    """The import document, and DEGIRO's rows it leaves out."""
    made = Document(bookings)
    built = made.build(exported_at or datetime.datetime.now(datetime.timezone.utc))
    return built, made.left_out


def text(document_: dict[str, Any]) -> str:
    return json.dumps(document_, ensure_ascii=False, indent=2) + "\n"
