"""Read an account's history through the published client library, over HTTP to the fake DEGIRO on 127.0.0.1.

Meant for a fresh interpreter without the stand-in of ``sandbox/`` on its path, so
that ``degiro_connector`` is the release installed from PyPI. Each scenario signs
in at a fake DEGIRO set up its own way, reads with ``velmora.history``, signs out,
and records what it read and what the server was asked. One JSON document goes
to stdout; when no current release is installed, it prints why and exits with
UNAVAILABLE.
"""

from __future__ import annotations

import copy
import datetime
import json
import sys
import time

from over_http_check import SAMPLE_ACCOUNT_FILE, UNAVAILABLE, library_unavailable

YEAR = (datetime.date(2025, 12, 15), datetime.date(2026, 12, 15))
AS_OF = datetime.date(2026, 12, 15)

# One cash movement per description, as DEGIRO writes them in each language (en, nl, de, fr, es, it, pt).
DESCRIPTIONS = [
    ("en", "Dividend", "dividend"), ("en", "Dividend Tax", "dividend tax"), ("en", "FX Credit", "fx"),
    ("en", "DEGIRO Transaction and/or third party fees", "fee"), ("en", "Deposit", "deposit"),
    ("en", "flatex Withdrawal", "withdrawal"), ("en", "Interest", "interest"),
    ("en", "Reservation iDEAL / Sofort Deposit", "deposit"), ("en", "Processed Flatex Withdrawal", "withdrawal"),
    ("en", "DEGIRO Exchange Connection Fee 2019 (Euronext Paris - EPA)", "fee"),
    ("en", "ADR/GDR Pass-Through Fee", "fee"), ("en", "Flatex Interest Income", "interest"),
    ("en", "Buy 85 ACME INC. COM@9.45 USD (CODE123)", "trade"),
    ("nl", "Dividendbelasting", "dividend tax"), ("nl", "Valuta Debitering", "fx"), ("nl", "iDEAL storting", "deposit"),
    ("nl", "flatex terugstorting", "withdrawal"), ("nl", "DEGIRO Transactiekosten en/of kosten van derden", "fee"),
    ("nl", "DEGIRO Aansluitingskosten 2023 (NASDAQ - NDQ)", "fee"), ("nl", "Rente", "interest"),
    ("nl", "Koop 14 @ 100,26 EUR", "trade"), ("nl", "Vermogenswinst", "dividend"),
    ("de", "Dividende", "dividend"), ("de", "Fondsausschüttung", "dividend"), ("de", "Dividendensteuer", "dividend tax"),
    ("de", "Währungswechsel (Einbuchung)", "fx"), ("de", "Währungswechsel (Ausbuchung)", "fx"),
    ("de", "SOFORT Einzahlung", "deposit"), ("de", "flatex Auszahlung", "withdrawal"), ("de", "Zinsen", "interest"),
    ("de", "DEGIRO Transaktionsgebühren und/oder Fremdkosten", "fee"),
    ("de", "Einrichtung von Handelsmodalitäten 2019 (NASDAQ - NDQ)", "fee"),
    ("de", "Kauf 2 zu je 349.0165 USD (US2441991054)", "trade"),
    ("fr", "Impôts sur dividende", "dividend tax"), ("fr", "Operation de change - Crédit", "fx"),
    ("fr", "Opération de change - Débit", "fx"), ("fr", "Dépôt flatex", "deposit"),
    ("fr", "Frais DEGIRO de courtage et/ou de parties tierces", "fee"),
    ("fr", "Taxe sur les Opérations Boursières belge (TOB)", "fee"),
    ("es", "Dividendo", "dividend"), ("es", "Retención del dividendo", "dividend tax"),
    ("es", "Ingreso Cambio de Divisa", "fx"), ("es", "Retirada Cambio de Divisa", "fx"), ("es", "Ingreso", "deposit"),
    ("es", "Costes de transacción y/o externos de DEGIRO", "fee"), ("es", "Interés", "interest"),
    ("es", "Compra 95 INDITEX@21,31 EUR (ES0148396007)", "trade"),
    ("it", "Ritenuta sul dividendo", "dividend tax"), ("it", "Credito FX", "fx"), ("it", "Prelievo FX", "fx"),
    ("it", "Deposito flatex", "deposit"), ("it", "Prelievo flatex", "withdrawal"), ("it", "Interesse", "interest"),
    ("it", "DEGIRO Commissioni di transazione e/o di terze parti", "fee"),
    ("pt", "Imposto sobre dividendo", "dividend tax"), ("pt", "Crédito de divisa", "fx"),
    ("pt", "Levantamento de divisa", "fx"), ("pt", "Depósito", "deposit"), ("pt", "Juros", "interest"),
    ("pt", "Comissões de transação DEGIRO e/ou taxas de terceiros", "fee"), ("pt", "Venda 3 X@1,0 EUR (X)", "trade"),
    ("pl", "Podatek Dywidendowy", "dividend tax"), ("pl", "Dywidenda", "dividend"),
    ("-", "Degiro Cash Sweep Transfer", "other"),
    ("-", "Overboeking naar uw geldrekening bij flatexDEGIRO Bank: 328,78 EUR", "other"),
    ("-", "Something DEGIRO never wrote before", "other"),
]


def classification_history() -> dict:
    rows = []
    for number, (_, description, _) in enumerate(DESCRIPTIONS):
        moment = datetime.datetime(2026, 2, 1, 9, 0) + datetime.timedelta(minutes=number)
        rows.append({"id": 900000 + number, "date": moment.isoformat() + "+01:00", "description": description,
                     "change": 1.0, "currency": "EUR", "type": "CASH_TRANSACTION"})
    # DEGIRO's row type decides before the words: a trade's cash leg, whatever it reads.
    rows.append({"id": 990000, "date": "2026-02-02T10:00:00+01:00", "description": "Dividend", "change": -5.0,
                 "currency": "EUR", "type": "TRANSACTION", "productId": 331868, "orderId": "a1b2c3d4-0000"})
    # A text row without an amount, and a row of a type never seen.
    rows.append({"id": 990001, "date": "2026-02-02T11:00:00+01:00", "description": "", "type": "NEW_KIND"})
    return {"transactions": [], "cashMovements": list(reversed(rows)), "upcomingPayments": []}


def scenario(name, **settings):
    return {"name": name, **settings}


SCENARIOS = [
    scenario("year, split into windows", read=["transactions", "cash", "dividends", "performance", "unsplit"]),
    scenario("year, one window never capped", capped=[], read=["transactions", "cash"]),
    # The same reads with one request in flight at a time, as a baseline for those sent side by side.
    scenario("year, one request at a time", in_flight=1, read=["transactions", "cash", "dividends", "performance"]),
    scenario("classification", history="classification", read=["cash"]),
    scenario("empty period", period=[datetime.date(2024, 1, 1), datetime.date(2024, 12, 31)],
             read=["transactions", "cash", "dividends", "performance"]),
    scenario("product missing from the products info", drop_products=[331868, 4586985], read=["transactions"]),
    # A window holding the fund bought for an amount (52.3817 units).
    scenario("typed reply of the library", period=[datetime.date(2026, 5, 1), datetime.date(2026, 7, 29)],
             read=["typed"]),
    # Requests DEGIRO refuses, or answers too slowly: each read's error is recorded.
    scenario("wrong account number", int_account=27182818, read=["transactions", "cash"]),
    scenario("transactions trickled", trickle_route="TRANSACTIONS_HISTORY", trickle_seconds=0.2,
             request_timeout=1.0, read=["transactions"]),
    scenario("upcoming payments headers trickled", trickle_route="UPCOMING_PAYMENTS", trickle_seconds=0.2,
             trickle_headers=True, request_timeout=1.0, read=["dividends"]),
]


def run(settings: dict, account: dict) -> dict:
    from fake_degiro_server import FakeDegiroServer, point_library_at

    from velmora.connector import history as layer
    from velmora.connector import side_by_side
    from velmora.dutchlink import BrokerDeGiro
    from velmora.history import request

    account = copy.deepcopy(account)
    for product in settings.get("drop_products", []):
        del account["products"][str(product)]
    server = FakeDegiroServer(account)
    if settings.get("history") == "classification":
        server.history = classification_history()
    if "capped" in settings:
        server.capped = frozenset(settings["capped"])
    server.trickle_route = settings.get("trickle_route", "UPDATE")
    server.trickle_seconds = settings.get("trickle_seconds", 0.0)
    server.trickle_headers = settings.get("trickle_headers", False)
    start, end = settings.get("period", YEAR)
    record: dict = {}
    options = {"request_timeout": settings["request_timeout"]} if "request_timeout" in settings else {}
    in_flight = side_by_side.IN_FLIGHT
    side_by_side.IN_FLIGHT = settings.get("in_flight", in_flight)
    with server:
        point_library_at(server)
        broker = BrokerDeGiro()
        broker.authenticate_with_username_password(
            username=account["username"], password=account["password"],
            int_account=settings.get("int_account", account["clientDetails"]["data"]["intAccount"]), **options,
        )
        try:
            for read in settings["read"]:
                before = len(server.requests)
                started = time.monotonic()
                try:
                    read_one(read, record, broker, layer, request, start, end)
                except ConnectionError as error:
                    record[f"{read} error"] = [f"{type(error).__module__}.{type(error).__qualname__}", str(error),
                                               isinstance(error, TimeoutError)]
                record[f"{read} seconds"] = time.monotonic() - started
                record[f"{read} requests"] = [
                    entry["path"] for entry in server.requests[before:] if not entry["path"].startswith("/login")
                ]
        finally:
            broker.logout_with_username_password()
        record["history requests"] = server.__dict__.get("history_requests", [])
    side_by_side.IN_FLIGHT = in_flight
    return record


def read_one(read, record, broker, layer, request, start, end) -> None:
    if read == "transactions":
        record[read] = request.transactions_of(broker, start, end, today=AS_OF)
    elif read == "cash":
        record[read] = request.cash_movements_of(broker, start, end, today=AS_OF)
    elif read == "dividends":
        record[read] = request.dividends_of(broker, start, end, today=AS_OF)
    elif read == "performance":
        record[read] = request.performance_of(broker, start, end, today=AS_OF)
    elif read == "unsplit":
        # One request for the whole year, as a caller without windows would make it.
        record[read] = len(layer.transactions(broker.trading_api, start, end))
    elif read == "typed":
        from degiro_connector.trading.models.transaction import HistoryRequest

        typed = broker.trading_api._library.get_transactions_history(
            transaction_request=HistoryRequest(from_date=start, to_date=end), raw=False)
        record[read] = None if typed is None else len(typed.data)
        record["raw"] = len(layer.transactions(broker.trading_api, start, end))


def main() -> None:
    reason = library_unavailable()
    if reason is not None:
        print(f"current client library not usable: {reason}")
        sys.exit(UNAVAILABLE)
    import logging

    logging.getLogger("degiro_connector").addHandler(logging.NullHandler())
    logging.getLogger("degiro_connector").propagate = False
    account = json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))
    report = {settings["name"]: run(settings, account) for settings in SCENARIOS}
    report["descriptions"] = DESCRIPTIONS
    json.dump(report, sys.stdout, default=str)


if __name__ == "__main__":
    main()
