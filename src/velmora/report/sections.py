"""The report's sections, each from the records it needs: its figures, its charts and their tables."""

from __future__ import annotations

import datetime
from collections.abc import Sequence

from velmora.history.amounts import summed
from velmora.history.records import CashMovement, Dividends, DividendTotals, Performance, Transaction
from velmora.report import charts, figures
from velmora.report.page import (
    Cell, Table, Tile, card_html, cards_html, counted, left_out_note, money, percent, section_html, signed_money,
    table_html, tiles_html,
)
from velmora.valuation.amounts import cents_text
from velmora.valuation.records import Valuation


def tone(amount: float) -> str:
    return "gain" if amount > 0 else "loss" if amount < 0 else ""


def xirr_text(performance: Performance) -> str:
    rate = performance["xirr"]
    return f"{rate * 100:.2f} % a year" if rate is not None else "-"


def glance(valuation: Valuation, performance: Performance | None) -> str:
    """The account's value, cash and profit or loss, as ``velmora summary`` gives them, and the cash per currency."""
    base = valuation["base_currency"]

    def tile(key: str, label: str, signed: bool = False) -> Tile:
        amount: float | None = valuation[key]  # type: ignore[literal-required]
        if amount is None:  # a figure the broker does not state
            return Tile(key, label, "-", "")
        return Tile(key, label, f"{cents_text(amount)} {base}", tone(amount) if signed else "")

    tiles = [
        tile("total_value", "Total value"),
        tile("positions_value", "Positions"),
        tile("cash_value", "Cash"),
        tile("unrealised_pl", "Unrealised P/L", signed=True),
        tile("realised_pl", "Realised P/L", signed=True),
        tile("total_pl", "Total P/L", signed=True),
        tile("unrealised_pl_today", "Unrealised P/L today", signed=True),
        tile("realised_pl_today", "Realised P/L today", signed=True),
        tile("total_pl_today", "Total P/L today", signed=True),
    ]
    if performance is not None and performance["xirr"] is not None:
        rate = performance["xirr"]
        tiles.append(Tile("xirr", "Return a year (XIRR)", f"{rate * 100:.2f} %", tone(rate)))
    cash = Table(
        "cash", "The cash in each currency",
        (Cell("Currency"), Cell("Amount", number=True), Cell(f"Value {base}", number=True)),
        [(Cell(balance["currency"]), money(balance["amount"]), money(balance["value"])) for balance in valuation["cash"]],
    )
    return section_html(
        "glance", "At a glance", tiles_html(tiles) + (table_html(cash) if valuation["cash"] else ""),
        "Realised and total P/L are the broker's figures over the whole time each position was held.",
    )


ALLOCATIONS = (
    ("allocation-position", "By position", "Position", figures.by_position),
    ("allocation-currency", "By currency", "Currency", lambda p: figures.allocation(p, lambda h: h["currency"])),
    ("allocation-country", "By exchange country", "Country",
     lambda p: figures.allocation(p, lambda h: h["exchange_country"])),
    ("allocation-type", "By product type", "Type", lambda p: figures.allocation(p, lambda h: h["product_type"])),
)


def allocation(valuation: Valuation) -> str:
    base = valuation["base_currency"]
    positions = valuation["positions"]
    cards = []
    for key, title, column, group in ALLOCATIONS:
        shares = group(positions)
        chart = charts.allocation_chart(key, shares) if shares else None
        table = Table(
            key, f"{title}: value in {base} and share of the positions",
            (Cell(column), Cell(f"Value {base}", number=True), Cell("Share", number=True)),
            [(Cell(share.label, detail=share.detail), money(share.value), percent(share.share)) for share in shares],
            (Cell("All positions"), money(summed(position["value"] for position in positions)), percent(1.0)),
        )
        cards.append(card_html(key, title, "", chart, table, "No positions."))
    return section_html(
        "allocation", "Allocation", cards_html(cards),
        f"How the positions' value of {cents_text(valuation['positions_value'])} {base} is spread; cash is apart.",
    )


def unrealised(valuation: Valuation) -> str:
    base = valuation["base_currency"]
    results = figures.unrealised_results(valuation["positions"])
    chart = charts.unrealised_chart("unrealised", results) if results else None
    table = Table(
        "unrealised", f"Unrealised profit or loss per position, in {base}, largest gain first",
        (Cell("Position"), Cell(f"Unrealised {base}", number=True)),
        [(Cell(result.label, detail=result.company), signed_money(result.unrealised_pl)) for result in results],
        (Cell("All positions"), signed_money(valuation["unrealised_pl"])),
    )
    card = card_html(
        "unrealised", "Unrealised P/L per position",
        "What each position would add if sold at the last price, against its break-even price.",
        chart, table, "No positions.", wide=True,
    )
    return section_html("unrealised-section", "Winners and losers", cards_html([card]))


def dividend_table(key: str, caption: str, column: str, totals: Sequence[DividendTotals], base: str) -> Table:
    """The sums of the payments converted into the base currency; a sum that leaves out others is marked."""
    unknown = sum(entry["payments_unknown"] for entry in totals)
    return Table(
        key, caption,
        (Cell(column), Cell("Payments", number=True), Cell("Gross", number=True), Cell("Withheld", number=True),
         Cell("Net", number=True)),
        [(Cell(entry["key"]), Cell(str(entry["payments"]), number=True),
          *(Cell("-", number=True) if amount is None else money(amount, marked=entry["payments_unknown"] > 0)
            for amount in (entry["gross_base"], entry["withholding_tax_base"], entry["net_base"])))
         for entry in totals],
        note=left_out_note([f"{counted(unknown, 'payment', 'payments')} not converted to {base}"] if unknown else []),
    )


def dividends(records: Dividends) -> str:
    base = records["base_currency"]
    months = figures.dividends_by_month(records)
    years = records["by_year"]
    month_chart = charts.dividends_chart("dividends-month", months, monthly=True) if months else None
    year_chart = charts.dividends_chart("dividends-year", years, monthly=False) if years else None
    cards = [
        card_html("dividends-month", "Dividends per month", "Net paid, and the tax withheld on top.",
                  month_chart,
                  dividend_table("dividends-month", f"Dividends per month, in {base}", "Month", months, base),
                  "No dividends in this period."),
        card_html("dividends-year", "Dividends per year", "Net paid, and the tax withheld on top.",
                  year_chart, dividend_table("dividends-year", f"Dividends per year, in {base}", "Year", years, base),
                  "No dividends in this period."),
    ]
    return section_html("dividends", "Dividends", cards_html(cards))


def money_in_and_out(
    movements: Sequence[CashMovement], valuation: Valuation, performance: Performance | None, today: datetime.date,
) -> str:
    base = valuation["base_currency"]
    flows = figures.money_in_and_out(movements, base)
    value_today = valuation["total_value"]
    chart = charts.money_chart("money", flows, today, value_today) if flows else None
    net = flows[-1].cumulative if flows else 0.0
    table = Table(
        "money", f"Deposits and withdrawals, in {base}, and what they add up to",
        (Cell("Date"), Cell("Movement"), Cell("Amount", number=True), Cell("In less out", number=True)),
        [(Cell(flow.day.isoformat()), Cell(flow.kind), money(flow.amount), money(flow.cumulative)) for flow in flows],
        (Cell(f"Value on {today.isoformat()}", span=3), money(value_today)),
    )
    if performance is None:
        rate = ""
    elif performance["xirr"] is not None:
        rate = f" The money-weighted return (XIRR) of the period is {xirr_text(performance)}."
    else:
        rate = f" The period has no money-weighted return (XIRR): {performance['xirr_note']}."
    description = (
        f"Money put in less money taken out: {cents_text(net)} {base}; the account is worth "
        f"{cents_text(value_today)} {base}.{rate}"
    )
    card = card_html("money", "Money in and out against today's value", description, chart, table,
                     "No deposits or withdrawals in this period.", wide=True)
    return section_html("money-section", "Money in and out", cards_html([card]))


def realised(transactions: Sequence[Transaction], performance: Performance) -> str:
    base = performance["base_currency"]
    years = figures.realised_by_year(transactions, performance)
    chart = charts.years_chart("realised", years) if years else None
    products_unknown = performance["realised_pl_unknown"]
    fees_unknown = sum(year.fees_unknown for year in years)
    parts = [f"{counted(products_unknown, 'product', 'products')} whose result is not known"] if products_unknown else []
    if fees_unknown:
        parts.append(f"{counted(fees_unknown, 'fee', 'fees')} in another currency")
    table = Table(
        "realised", f"Realised profit or loss and fees per year, in {base}",
        (Cell("Year"), Cell("Realised P/L", number=True), Cell("Fees", number=True)),
        [(Cell(str(year.year)), signed_money(year.realised_pl, marked=year.realised_unknown > 0),
          money(year.fees, marked=year.fees_unknown > 0)) for year in years],
        (Cell("Period"), signed_money(performance["realised_pl"], marked=products_unknown > 0),
         money(summed(year.fees for year in years), marked=fees_unknown > 0)),
        note=left_out_note(parts),
    )
    card = card_html(
        "realised", "Realised P/L and fees per year",
        "What sales made on the average cost of what they sold, their own fees included; and every fee of the "
        "year, trades' and others', as the performance command gives them.",
        chart, table, "No transactions or fees in this period.", wide=True,
    )
    return section_html("realised-section", "Results per year", cards_html([card]))
