"""What a cash movement is: deposit, withdrawal, dividend, dividend tax, fee, interest, FX, trade or other.

DEGIRO's structured fields decide first: a ``TRANSACTION`` row is the cash leg
of a trade, and the cash fund rows are interest. Only where they tell nothing
(a ``CASH_TRANSACTION`` is a dividend, a fee, a deposit or an FX leg alike) does
the description decide, from ``DESCRIPTIONS``: the words DEGIRO writes in each
language an account can be kept in. A row nothing recognises is "other", never
dropped.
"""

from __future__ import annotations

import re
import unicodedata
from collections.abc import Mapping
from typing import Any

from velmora.history.records import MovementType

# DEGIRO's row types that say by themselves what a row is.
TYPES: dict[str, MovementType] = {
    "TRANSACTION": "trade",
    "CASH_FUND_NAV_CHANGE": "interest",
    "CASH_FUND_TRANSACTION": "interest",
}

# Descriptions, by what they mean: (kind, language, pattern). The patterns are matched
# against the description without accents and in lower case, from its start unless
# they start with ".*"; the first match wins, so a longer text comes before a text
# it begins with ("Dividendbelasting" before "Dividend").
DESCRIPTIONS: tuple[tuple[MovementType, str, str], ...] = (
    # Withholding tax on a dividend.
    ("dividend tax", "en", r"dividend tax"),
    ("dividend tax", "nl", r"dividendbelasting"),
    ("dividend tax", "de", r"dividendensteuer"),
    ("dividend tax", "fr", r"impots? sur (le )?dividende"),
    ("dividend tax", "es", r"retencion del dividendo"),
    ("dividend tax", "it", r"ritenuta sul dividendo"),
    ("dividend tax", "pt", r"imposto sobre (o )?dividendo"),
    ("dividend tax", "pl", r"podatek dywidendowy"),
    # Dividends, a fund's distribution and a return of capital.
    ("dividend", "en/nl", r"dividend\b"),
    ("dividend", "de/fr", r"dividende\b"),
    ("dividend", "de", r"fondsausschuttung|kapitalruckzahlung"),
    ("dividend", "es/it/pt", r"dividendo\b"),
    ("dividend", "pl", r"dywidenda"),
    ("dividend", "es", r"rendimiento de capital"),
    ("dividend", "nl", r"vermogenswinst"),
    # FX legs: the conversion of a trade's or a dividend's amount.
    ("fx", "en", r"fx (credit|debit)|auto ?fx"),
    ("fx", "nl", r"valuta (creditering|debitering)"),
    ("fx", "de", r"wahrungswechsel"),
    ("fx", "fr", r"operation de change"),
    ("fx", "es", r"(ingreso|retirada) cambio de divisa"),
    ("fx", "it", r"(credito|prelievo) fx"),
    ("fx", "pt", r"(credito|levantamento) de divisa"),
    # Interest, paid or charged.
    ("interest", "en", r"(flatex )?interest( income)?\b"),
    ("interest", "nl", r"rente\b"),
    ("interest", "de", r"zinsen\b"),
    ("interest", "it", r"interess[ei]\b"),
    ("interest", "es", r"interes(es)?\b"),
    ("interest", "pt", r"juros\b"),
    # Withdrawals, before deposits: "flatex terugstorting" holds "storting".
    ("withdrawal", "en", r"(processed )?flatex withdrawal|withdrawal\b"),
    ("withdrawal", "nl", r"(flatex )?terugstorting"),
    ("withdrawal", "de", r"(flatex )?auszahlung\b(?! von ihrem)"),
    ("withdrawal", "it", r"prelievo( flatex)?\b"),
    ("withdrawal", "fr", r"retrait\b"),
    ("withdrawal", "es", r"retirada\b"),
    ("withdrawal", "pt", r"levantamento\b"),
    # Deposits.
    ("deposit", "en", r"(flatex |ideal |sofort |reservation ideal / sofort )?deposit\b|.*\bdeposit$"),
    ("deposit", "nl", r"(ideal |flatex )?storting\b"),
    ("deposit", "de", r"(sofort |flatex )?einzahlung\b"),
    ("deposit", "fr", r"depot( flatex)?\b"),
    ("deposit", "es", r"ingreso\b"),
    ("deposit", "it", r"deposito( flatex)?\b"),
    ("deposit", "pt", r"deposito\b"),
    # Fees: per trade, per exchange and year, pass-through and corporate-action fees, trade taxes.
    ("fee", "en", r"degiro transaction|degiro exchange connection fee|giro exchange connection fee"),
    ("fee", "en", r"adr/gdr pass-through fee|.*\bstamp duty\b|spanish transaction tax"),
    ("fee", "nl", r"degiro (transactiekosten|aansluitingskosten|corporate action kosten)|adr/gdr externe kosten"),
    ("fee", "de", r"(degiro )?transaktionsgebuhr|einrichtung von handelsmodalitaten|adr/gdr weitergabegebuhr"),
    ("fee", "de", r"gebuhr fur kapitalmassnahme"),
    ("fee", "fr", r"frais (degiro de courtage|de connexion)|taxe sur les operations boursieres"),
    ("fee", "es", r"costes de transaccion|.*\bcomision(es)? de conectividad"),
    ("fee", "it", r"degiro commissioni|degiro costi di connessione"),
    ("fee", "pt", r"comissoes de transacao|custo de conectividade"),
    # A trade's cash leg where the row type does not say so.
    ("trade", "en", r"(stock split: |isin change: |merger: )?(buy|sell) \d"),
    ("trade", "nl", r"(stock dividend: |productwijziging ?: )?(koop|verkoop) \d"),
    ("trade", "de", r"(isin-anderung: )?(kauf|verkauf) \d"),
    ("trade", "fr", r"(achat|vente) \d"),
    ("trade", "es/pt", r"(compra|venta|venda) \d"),
    ("trade", "it", r"(acquisto|vendita) \d"),
)

_COMPILED = tuple((kind, re.compile(pattern)) for kind, _, pattern in DESCRIPTIONS)


def plain_text(text: str) -> str:
    """Lower case without accents and with single spaces: "Impôts sur dividende" reads "impots sur dividende"."""
    decomposed = unicodedata.normalize("NFKD", text)
    without_accents = "".join(char for char in decomposed if not unicodedata.combining(char))
    return " ".join(without_accents.replace("ß", "ss").lower().split())


def by_description(description: str) -> MovementType | None:
    text = plain_text(description)
    for kind, pattern in _COMPILED:
        if pattern.match(text):
            return kind
    return None


def classify(row: Mapping[str, Any]) -> MovementType:
    """The kind of one cash movement as DEGIRO sends it (the account overview's raw row)."""
    kind = TYPES.get(str(row.get("type") or ""))
    if kind is not None:
        return kind
    description = row.get("description")
    found = by_description(description) if isinstance(description, str) else None
    if found is not None:
        return found
    return "other"


# Fee rows that are a tax on a trade rather than a charge of DEGIRO's: stamp duty, Belgium's
# tax on stock exchange transactions (TOB), Spain's financial transaction tax. They stay
# "fee" rows; an export books them as the trade's taxes.
TRADE_TAXES: tuple[tuple[str, str], ...] = (
    ("en", r".*\bstamp duty\b|spanish transaction tax"),
    ("fr", r"taxe sur les operations boursieres"),
)

_TRADE_TAXES = tuple(re.compile(pattern) for _, pattern in TRADE_TAXES)


def is_trade_tax(description: str) -> bool:
    """Whether a fee row is a tax on a trade (``London/Dublin Stamp Duty``), by its description."""
    text = plain_text(description)
    return any(pattern.match(text) for pattern in _TRADE_TAXES)
