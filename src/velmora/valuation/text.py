"""``totals_text``: the account's totals and cash as lines of text, for a command to print.

The only place where figures are rounded: to the cent, for display.
"""

from __future__ import annotations

from velmora.valuation.records import Valuation


def totals_text(valuation: Valuation) -> str:
    """One line per figure, the currency beside each; a foreign cash balance also shows its base value."""
    base = valuation["base_currency"]
    lines = [
        ("Positions", valuation["positions_value"], base, ""),
        ("Cash", valuation["cash_value"], base, ""),
        ("Total value", valuation["total_value"], base, ""),
        ("Profit/loss", valuation["unrealised_pl"], base, ""),
        ("Profit/loss today", valuation["unrealised_pl_today"], base, ""),
    ]
    for balance in valuation["cash"]:
        currency = balance["currency"]
        note = "" if currency == base else f"  ({cents(balance['value'])} {base})"
        lines.append((f"Cash in {currency}", balance["amount"], currency, note))
    label_width = max(len(label) for label, *_ in lines)
    amount_width = max(len(cents(amount)) for _, amount, *_ in lines)
    return "\n".join(
        f"{label:<{label_width}}  {cents(amount):>{amount_width}} {currency}{note}"
        for label, amount, currency, note in lines
    )


def cents(amount: float) -> str:
    return f"{amount:,.2f}"
