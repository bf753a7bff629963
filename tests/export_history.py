"""A year of history for the fake DEGIRO whose rows come in DEGIRO's languages, and what each row means.

The sample account's year (its trades match the positions the fake serves today),
with each month's descriptions written as an account kept in another language
would have them: the dividend and withholding-tax rows in English, German,
French, Spanish, Italian, Portuguese and Polish. A few rows are added: a refund
of withholding tax, a connection fee, a pass-through fee on a product in its
own currency, interest charged, and a cash sweep that velmora does not classify.

``MEANING`` is this file's own record of what each description it writes is, so
that a test can tell a dividend from a tax row without velmora's classification.
"""

from __future__ import annotations

import copy

from fake_degiro_history import sample_history

# The language of each month's rows.
LANGUAGE_BY_MONTH = {1: "en", 2: "de", 3: "fr", 4: "es", 5: "it", 6: "pt", 7: "pl", 8: "fr", 9: "de", 10: "en",
                     11: "pt", 12: "es"}

# The sample's Dutch texts, by what they are; then the same in each language (English where DEGIRO's
# text in that language is not known).
DUTCH = {
    "Dividend": "dividend", "Dividendbelasting": "dividend tax", "Valuta Debitering": "fx debit",
    "Valuta Creditering": "fx credit", "DEGIRO Transactiekosten en/of kosten van derden": "trade fee",
    "iDEAL storting": "deposit", "flatex Storting": "deposit", "flatex terugstorting": "withdrawal",
    "DEGIRO Aansluitingskosten 2026 (NASDAQ - NDQ)": "connection fee",
}
TEXTS = {
    "dividend": {"en": "Dividend", "de": "Dividende", "fr": "Dividende", "es": "Dividendo", "it": "Dividendo",
                 "pt": "Dividendo", "pl": "Dywidenda"},
    "dividend tax": {"en": "Dividend Tax", "de": "Dividendensteuer", "fr": "Impôts sur dividende",
                     "es": "Retención del dividendo", "it": "Ritenuta sul dividendo", "pt": "Imposto sobre dividendo",
                     "pl": "Podatek Dywidendowy"},
    "fx debit": {"en": "FX Debit", "de": "Währungswechsel (Ausbuchung)", "fr": "Opération de change - Débit",
                 "es": "Retirada Cambio de Divisa", "it": "Prelievo FX", "pt": "Levantamento de divisa"},
    "fx credit": {"en": "FX Credit", "de": "Währungswechsel (Einbuchung)", "fr": "Operation de change - Crédit",
                  "es": "Ingreso Cambio de Divisa", "it": "Credito FX", "pt": "Crédito de divisa"},
    "trade fee": {"en": "DEGIRO Transaction and/or third party fees",
                  "de": "DEGIRO Transaktionsgebühren und/oder Fremdkosten",
                  "fr": "Frais DEGIRO de courtage et/ou de parties tierces",
                  "es": "Costes de transacción y/o externos de DEGIRO",
                  "it": "DEGIRO Commissioni di transazione e/o di terze parti",
                  "pt": "Comissões de transação DEGIRO e/ou taxas de terceiros"},
    "deposit": {"en": "flatex Deposit", "de": "SOFORT Einzahlung", "fr": "Dépôt flatex", "es": "Ingreso",
                "it": "Deposito flatex", "pt": "Depósito"},
    "withdrawal": {"en": "flatex Withdrawal", "de": "flatex Auszahlung", "it": "Prelievo flatex"},
    "connection fee": {"en": "DEGIRO Exchange Connection Fee 2026 (NASDAQ - NDQ)",
                       "de": "Einrichtung von Handelsmodalitäten 2026 (NASDAQ - NDQ)",
                       "it": "DEGIRO Costi di connessione 2026 (NASDAQ - NDQ)",
                       "pt": "Custo de Conectividade DEGIRO 2026"},
}

# The rows added to the sample's: (id, date, description, change, currency, product, what it is).
ADDED = [
    (800000001, "2026-02-16T12:00:00+01:00", "Einrichtung von Handelsmodalitäten 2026 (XETRA - XET)", -2.5, "EUR",
     None, "connection fee"),
    (800000002, "2026-05-15T07:30:00+02:00", "ADR/GDR Pass-Through Fee", -0.12, "USD", 331868, "product fee"),
    (800000003, "2026-09-30T18:00:00+02:00", "Zinsen", -0.05, "EUR", None, "interest"),
    (800000004, "2026-10-20T09:00:00+02:00", "Degiro Cash Sweep Transfer", 5.0, "EUR", None, "unknown"),
    (800000005, "2026-12-12T07:30:00+01:00", "Imposto sobre dividendo", 1.0, "USD", 331909, "dividend tax"),
]

# What every description of the history means, by this file's own account.
MEANING: dict[str, str] = {
    **{text: kind for kind, texts in TEXTS.items() for text in texts.values()},
    **DUTCH,
    **{added[2]: added[6] for added in ADDED},
    "London/Dublin Stamp Duty": "trade tax",
    "Flatex Interest Income": "interest",
}


def translated(description: str, language: str) -> str:
    kind = DUTCH.get(description)
    if kind is None:
        return description  # a trade's own text, or a text DEGIRO writes in English everywhere
    return TEXTS[kind].get(language, TEXTS[kind]["en"])


def multilingual_history() -> dict:
    history = copy.deepcopy(sample_history())
    for row in history["cashMovements"]:
        row["description"] = translated(row["description"], LANGUAGE_BY_MONTH[int(row["date"][5:7])])
    for number, date, description, change, currency, product, _ in ADDED:
        row = {"id": number, "date": date, "valueDate": date, "description": description, "change": change,
               "currency": currency, "type": "CASH_TRANSACTION"}
        if product is not None:
            row["productId"] = product
        history["cashMovements"].append(row)
    history["cashMovements"].sort(key=lambda row: row["date"], reverse=True)  # newest first, as DEGIRO sends them
    return history


def languages_of(history: dict, kind: str) -> set[str]:
    """The languages the rows of one kind come in."""
    found = set()
    for row in history["cashMovements"]:
        for language, text in TEXTS[kind].items():
            if row["description"] == text and MEANING.get(text) == kind:
                found.add(language)
    return found
