"""``totals_text``: the account's totals and cash as lines of text, for a command to print.

Every amount is shown to the cent, a foreign cash balance's base value too; a
figure the broker does not state (None) is shown as ``-``.
"""

from __future__ import annotations

from velmora.valuation.amounts import cents_text
from velmora.valuation.records import Valuation

# The account's figures, by label, in the order shown.
ACCOUNT_LINES = (
    ("Positions", "positions_value"),
    ("Cash", "cash_value"),
    ("Total value", "total_value"),
    ("Unrealised P/L", "unrealised_pl"),
    ("Realised P/L", "realised_pl"),
    ("Total P/L", "total_pl"),
    ("Unrealised P/L today", "unrealised_pl_today"),
    ("Realised P/L today", "realised_pl_today"),
    ("Total P/L today", "total_pl_today"),
)


def totals_text(valuation: Valuation) -> str:
    """One line per figure, the currency beside each; a foreign cash balance also shows its base value."""
    base = valuation["base_currency"]
    lines = [(label, valuation[key], base, "") for label, key in ACCOUNT_LINES]  # type: ignore[literal-required]
    for balance in valuation["cash"]:
        currency = balance["currency"]
        note = "" if currency == base else f"  ({cents_text(balance['value'])} {base})"
        lines.append((f"Cash in {currency}", balance["amount"], currency, note))
    shown = [(label, "-", "", note) if amount is None else (label, cents_text(amount), currency, note)
             for label, amount, currency, note in lines]
    label_width = max(len(label) for label, *_ in shown)
    amount_width = max(len(amount) for _, amount, *_ in shown)
    return "\n".join(
        f"{label:<{label_width}}  {amount:>{amount_width}} {currency}{note}".rstrip()
        for label, amount, currency, note in shown
    )
