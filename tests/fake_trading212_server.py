"""A fake of Trading 212's public API on 127.0.0.1, for velmora to talk to over real HTTP.

It follows what is known of the API (shared/data/trading212-api-facts.md): every
read endpoint, HTTP Basic authentication with a key pair per environment, 401 for
a wrong key or one of the other environment, 403 for a key without the endpoint's
scope, history in pages with ``nextPagePath`` from the host's root (transactions'
pages carry ``cursor`` and ``time``, and a next page asked without its ``time`` is
a 400), the ``x-ratelimit-*`` headers on every reply and a 429 when an endpoint's
limit for its period is spent. Nothing here reaches beyond 127.0.0.1.

Use::

    with FakeTrading212Server() as server:           # time_scale=0.01: every period a hundredth of Trading 212's
        url = server.base_url("live")                # http://127.0.0.1:PORT/live/api/v0 ("demo" likewise)
        key = server.keys["live"]                    # ApiKey(key, secret, scopes): the account's full key
        narrow = server.add_key("live", scopes={"account"})  # a key lacking every other scope (403 there)
        server.force_429("/equity/positions", times=1, reset_in=1.2)  # the next request(s) answered 429
        ...
        server.requests_to("/equity/history/orders")  # LoggedRequest(environment, endpoint, path, query, at, status)

``server.accounts[environment]`` is an ``Account`` of plain lists and dicts in
Trading 212's own shapes (``summary``, ``positions``, ``orders``, ``dividends``,
``transactions``, ``instruments``, ``exchanges``, ``exports``), changeable before
or between requests; ``default_account(environment)`` is what a server starts
with: seven positions in the US, the UK (one in pence), Germany and the
Netherlands with fractional quantities, an account in EUR whose summary adds up
with its positions, and about three pages (at 20) of each history kind: buys and
sells with taxes by name and a ``STOCK_SPLIT`` fill, dividends of several types,
deposits, withdrawals, fees and transfers. Sells carry negative quantities, and
withdrawals and fees negative amounts.

Limits are Trading 212's (``LIMITS``) with each period times ``time_scale``;
``limits`` replaces them per endpoint. A window of an endpoint starts at its first
request and lasts its period; requests beyond the limit in it are answered 429.
``latency`` holds every answer that many seconds. ``most_per_page`` makes pages
shorter than the ``limit`` asked (as a server may give fewer), so that a client
asking 50 at a time still meets several pages of the default account.
"""

from __future__ import annotations

import base64
import binascii
import json
import random
import secrets
import threading
import time
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any
from urllib.parse import parse_qs, quote, urlencode, urlsplit

ENVIRONMENTS = ("live", "demo")
API_ROOT = "/api/v0"
DEFAULT_PAGE = 20
LARGEST_PAGE = 50

# Each endpoint's scope and Trading 212's limit on it: (requests, period in seconds).
ENDPOINTS: dict[str, str] = {
    "/equity/account/summary": "account",
    "/equity/positions": "portfolio",
    "/equity/metadata/instruments": "metadata",
    "/equity/metadata/exchanges": "metadata",
    "/equity/history/orders": "history:orders",
    "/equity/history/dividends": "history:dividends",
    "/equity/history/transactions": "history:transactions",
    "/equity/history/exports": "history:exports",
}
LIMITS: dict[str, tuple[int, float]] = {
    "/equity/account/summary": (1, 5.0),
    "/equity/positions": (1, 1.0),
    "/equity/metadata/instruments": (1, 50.0),
    "/equity/metadata/exchanges": (1, 30.0),
    "/equity/history/orders": (50, 60.0),
    "/equity/history/dividends": (50, 60.0),
    "/equity/history/transactions": (50, 60.0),
    "/equity/history/exports": (1, 60.0),
}
ALL_SCOPES = frozenset(ENDPOINTS.values())
PAGED = ("/equity/history/orders", "/equity/history/dividends", "/equity/history/transactions")


@dataclass(frozen=True)
class ApiKey:
    key: str
    secret: str
    scopes: frozenset[str] = ALL_SCOPES


@dataclass
class Account:
    summary: dict[str, Any]
    positions: list[dict[str, Any]]
    orders: list[dict[str, Any]]  # newest first, as Trading 212 pages them
    dividends: list[dict[str, Any]]
    transactions: list[dict[str, Any]]
    instruments: list[dict[str, Any]]
    exchanges: list[dict[str, Any]]
    exports: list[dict[str, Any]] = field(default_factory=list)


@dataclass(frozen=True)
class LoggedRequest:
    environment: str | None  # None: a path of neither environment
    endpoint: str | None  # the path under /api/v0, None when unknown
    path: str
    query: dict[str, str]
    at: float  # time.monotonic() when it arrived
    status: int
    key: str | None  # the user name sent (the API key), for tests to tell keys apart


class FakeTrading212Server:
    def __init__(self, accounts: dict[str, Account] | None = None, *, time_scale: float = 0.01,
                 limits: dict[str, tuple[int, float]] | None = None) -> None:
        self.accounts = accounts if accounts is not None else {env: default_account(env) for env in ENVIRONMENTS}
        self.keys = {env: ApiKey(f"{env}K{secrets.token_hex(12)}", f"S{secrets.token_urlsafe(18)}") for env in ENVIRONMENTS}
        self._extra_keys: list[tuple[str, ApiKey]] = []
        self.limits = {path: (count, period * time_scale) for path, (count, period) in LIMITS.items()}
        self.limits.update(limits or {})
        self.latency = 0.0
        self.most_per_page: int | None = None  # pages of at most this many items, whatever the limit asked
        self.requests: list[LoggedRequest] = []
        self._windows: dict[tuple[str, str], list[float]] = {}  # (environment, endpoint): [start, used]
        self._forced: dict[str, list[float]] = {}  # endpoint: the reset delays of the 429s still to give
        self._lock = threading.Lock()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler_class())
        self._server.daemon_threads = True
        # A short poll: stop() returns within it, and tests start and stop many servers.
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)

    # --- the API for tests

    @property
    def origin(self) -> str:
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"

    def base_url(self, environment: str = "live") -> str:
        """The environment's base URL, up to and including /api/v0."""
        return f"{self.origin}/{environment}{API_ROOT}"

    def add_key(self, environment: str, scopes: set[str] | frozenset[str] = ALL_SCOPES) -> ApiKey:
        """A further key pair of the environment's account with only ``scopes`` (of ``ENDPOINTS``' values)."""
        key = ApiKey(f"{environment}K{secrets.token_hex(12)}", f"S{secrets.token_urlsafe(18)}", frozenset(scopes))
        self._extra_keys.append((environment, key))
        return key

    def force_429(self, endpoint: str, times: int = 1, reset_in: float = 1.0) -> None:
        """Answer the next ``times`` requests to ``endpoint`` with 429, their window resetting ``reset_in`` s on."""
        with self._lock:
            self._forced.setdefault(endpoint, []).extend([reset_in] * times)

    def requests_to(self, endpoint: str, environment: str | None = None) -> list[LoggedRequest]:
        return [entry for entry in self.requests
                if entry.endpoint == endpoint and (environment is None or entry.environment == environment)]

    def start(self) -> FakeTrading212Server:
        self._thread.start()
        return self

    def stop(self) -> None:
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)

    def __enter__(self) -> FakeTrading212Server:
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.stop()

    # --- answering

    def _key_environment(self, key: str, secret: str) -> tuple[str, ApiKey] | None:
        for environment, known in [*self.keys.items(), *self._extra_keys]:
            if known.key == key and known.secret == secret:
                return environment, known
        return None

    def _rate(self, environment: str, endpoint: str) -> tuple[bool, dict[str, str]]:
        """Whether the request is within the endpoint's limit, and the rate-limit headers of its answer."""
        count, period = self.limits[endpoint]
        with self._lock:
            now = time.time()
            forced = self._forced.get(endpoint)
            if forced:
                reset_in = forced.pop(0)
                return False, rate_headers(count, period, 0, now + reset_in, count)
            window = self._windows.get((environment, endpoint))
            if window is None or now >= window[0] + period:
                window = self._windows[(environment, endpoint)] = [now, 0]
            allowed = window[1] < count
            if allowed:
                window[1] += 1
            used = int(window[1])
            return allowed, rate_headers(count, period, count - used, window[0] + period, used)

    def _answer(self, method: str, target: str, authorization: str | None) -> tuple[int, Any, dict[str, str]]:
        parts = urlsplit(target)
        query = {name: values[-1] for name, values in parse_qs(parts.query, keep_blank_values=True).items()}
        segments = parts.path.split("/", 2)  # "", environment, rest
        environment = segments[1] if len(segments) > 2 and segments[1] in ENVIRONMENTS else None
        rest = "/" + segments[2] if environment is not None else ""
        endpoint = rest[len(API_ROOT):] if rest.startswith(API_ROOT + "/") else None
        if endpoint not in ENDPOINTS:
            return self._log(environment, None, parts.path, query, 404, None, {"code": "NotFound"}, {})
        if method != "GET":
            return self._log(environment, endpoint, parts.path, query, 405, None, {"code": "MethodNotAllowed"}, {})
        assert environment is not None
        user, secret = basic_credentials(authorization)
        found = self._key_environment(user, secret) if user is not None else None
        if found is None or found[0] != environment:
            return self._log(environment, endpoint, parts.path, query, 401, user, None, {})
        if ENDPOINTS[endpoint] not in found[1].scopes:
            return self._log(environment, endpoint, parts.path, query, 403, user, None, {})
        allowed, headers = self._rate(environment, endpoint)
        if not allowed:
            return self._log(environment, endpoint, parts.path, query, 429, user, {"code": "TooManyRequests"}, headers)
        status, body = self._read(environment, endpoint, query)
        return self._log(environment, endpoint, parts.path, query, status, user, body, headers)

    def _log(self, environment: str | None, endpoint: str | None, path: str, query: dict[str, str], status: int,
             key: str | None, body: Any, headers: dict[str, str]) -> tuple[int, Any, dict[str, str]]:
        with self._lock:
            self.requests.append(LoggedRequest(environment, endpoint, path, query, time.monotonic(), status, key))
        return status, body, headers

    def _read(self, environment: str, endpoint: str, query: dict[str, str]) -> tuple[int, Any]:
        account = self.accounts[environment]
        if endpoint == "/equity/account/summary":
            return 200, account.summary
        if endpoint == "/equity/positions":
            ticker = query.get("ticker")
            return 200, [entry for entry in account.positions if ticker is None or entry["instrument"]["ticker"] == ticker]
        if endpoint == "/equity/metadata/instruments":
            return 200, account.instruments
        if endpoint == "/equity/metadata/exchanges":
            return 200, account.exchanges
        if endpoint == "/equity/history/exports":
            return 200, account.exports
        return self._page(environment, endpoint, query)

    def _page(self, environment: str, endpoint: str, query: dict[str, str]) -> tuple[int, Any]:
        account = self.accounts[environment]
        items = {"/equity/history/orders": account.orders, "/equity/history/dividends": account.dividends,
                 "/equity/history/transactions": account.transactions}[endpoint]
        try:
            limit = int(query.get("limit", DEFAULT_PAGE))
            start = int(query.get("cursor", 0))
        except ValueError:
            return 400, {"code": "BadRequest", "clarification": "limit and cursor are whole numbers"}
        if not 1 <= limit <= LARGEST_PAGE or start < 0:
            return 400, {"code": "BadRequest", "clarification": f"limit is 1 to {LARGEST_PAGE}"}
        ticker = query.get("ticker")
        if ticker is not None and endpoint != "/equity/history/transactions":
            items = [item for item in items if item_ticker(item) == ticker]
        transactions = endpoint == "/equity/history/transactions"
        if transactions and "cursor" in query and start < len(items) and query.get("time") != items[start]["dateTime"]:
            return 400, {"code": "BadRequest", "clarification": "cursor needs the time it was given with"}
        size = limit if self.most_per_page is None else min(limit, self.most_per_page)
        page = items[start:start + size]
        following = start + size
        next_path = None
        if following < len(items):
            params = {"limit": str(limit), "cursor": str(following)}
            if ticker is not None and not transactions:
                params["ticker"] = ticker
            if transactions:
                params["time"] = items[following]["dateTime"]
            next_path = f"/{environment}{API_ROOT}{endpoint}?{urlencode(params, quote_via=quote)}"
        return 200, {"items": page, "nextPagePath": next_path}

    def _handler_class(self) -> type[BaseHTTPRequestHandler]:
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _handle(self) -> None:
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                status, body, headers = server._answer(self.command, self.path, self.headers.get("Authorization"))
                if server.latency:
                    time.sleep(server.latency)
                data = b"" if body is None else json.dumps(body).encode()
                self.send_response(status)
                if body is not None:
                    self.send_header("Content-Type", "application/json")
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_PUT = do_DELETE = _handle

            def log_message(self, format: str, *args: Any) -> None:  # noqa: A002  (the base class's name)
                pass

        return Handler


def rate_headers(count: int, period: float, remaining: int, reset: float, used: int) -> dict[str, str]:
    return {
        "x-ratelimit-limit": str(count),
        "x-ratelimit-period": f"{period:g}",
        "x-ratelimit-remaining": str(max(0, remaining)),
        "x-ratelimit-reset": f"{reset:.3f}",
        "x-ratelimit-used": str(used),
    }


def basic_credentials(authorization: str | None) -> tuple[str | None, str]:
    if not authorization or not authorization.startswith("Basic "):
        return None, ""
    try:
        user, _, secret = base64.b64decode(authorization[6:], validate=True).decode().partition(":")
    except (binascii.Error, UnicodeDecodeError):
        return None, ""
    return user, secret


def item_ticker(item: dict[str, Any]) -> str | None:
    order = item.get("order")
    return order.get("ticker") if isinstance(order, dict) else item.get("ticker")


# --- the default account -------------------------------------------------------------------------------------

# ticker, name, ISIN, currency, type, exchange id, final quantity, average price paid, current price
HOLDINGS = [
    ("AAPL_US_EQ", "Apple Inc", "US0378331005", "USD", "STOCK", 1, 12.5, 171.42, 228.15),
    ("MSFT_US_EQ", "Microsoft Corporation", "US5949181045", "USD", "STOCK", 1, 3.2467, 362.80, 441.06),
    ("NVDA_US_EQ", "NVIDIA Corporation", "US67066G1040", "USD", "STOCK", 1, 20.0, 61.37, 134.29),
    ("VUSAl_EQ", "Vanguard S&P 500 UCITS ETF (Dist)", "IE00B3XXRP09", "GBP", "ETF", 3, 40.1234, 78.91, 96.47),
    ("ULVRl_EQ", "Unilever PLC", "GB00B10RZP78", "GBX", "STOCK", 3, 15.0, 4012.5, 4471.0),
    ("SAPd_EQ", "SAP SE", "DE0007164600", "EUR", "STOCK", 4, 6.5, 139.60, 227.35),
    ("ADYENa_EQ", "Adyen N.V.", "NL0012969182", "EUR", "STOCK", 5, 0.85, 1288.00, 1492.20),
]
OTHER_INSTRUMENTS = [
    ("TSLA_US_EQ", "Tesla Inc", "US88160R1014", "USD", "STOCK", 1),
    ("ASMLa_EQ", "ASML Holding N.V.", "NL0010273215", "EUR", "STOCK", 5),
    ("VWRL_LSE_EQ", "Vanguard FTSE All-World UCITS ETF (Dist)", "IE00B3RBWM25", "GBP", "ETF", 3),
    ("BTCEd_EQ", "BTCetc Bitcoin Exchange Traded Crypto", "DE000A27Z304", "EUR", "ETF", 4),
    ("AIRp_EQ", "Airbus SE", "NL0000235190", "EUR", "STOCK", 6),
]
EXCHANGES = [(1, "NASDAQ"), (2, "NYSE"), (3, "London Stock Exchange"), (4, "Deutsche Börse Xetra"),
             (5, "Euronext Amsterdam"), (6, "Euronext Paris")]
# Euros per unit of each instrument currency.
TO_EUR = {"EUR": 1.0, "USD": 0.9187, "GBP": 1.1842, "GBX": 0.011842}
WITHHELD = {"US": 0.15, "GB": 0.0, "IE": 0.0, "DE": 0.26375, "NL": 0.15}
START = datetime(2024, 1, 8, 14, 30, tzinfo=timezone.utc)
SPLIT_DAY = datetime(2024, 6, 10, 4, 0, tzinfo=timezone.utc)


def stamp(moment: datetime) -> str:
    return moment.strftime("%Y-%m-%dT%H:%M:%S.000Z")


def instrument_of(ticker: str, name: str, isin: str, currency: str) -> dict[str, Any]:
    return {"ticker": ticker, "name": name, "isin": isin, "currency": currency}


def default_account(environment: str = "live") -> Account:
    """A realistic account in EUR: its summary adds up with its positions; about three pages of each history."""
    rng = random.Random(f"trading212-{environment}")
    positions = []
    for ticker, name, isin, currency, _, _, quantity, average, price in HOLDINGS:
        rate = TO_EUR[currency]
        cost = round(quantity * average * rate * 1.003, 2)
        value = round(quantity * price * TO_EUR[currency], 2)
        positions.append({
            "instrument": instrument_of(ticker, name, isin, currency),
            "quantity": quantity, "quantityAvailableForTrading": quantity, "quantityInPies": 0,
            "currentPrice": price, "averagePricePaid": average, "createdAt": stamp(START),
            "walletImpact": {"currency": "EUR", "totalCost": cost, "currentValue": value,
                             "unrealizedProfitLoss": round(value - cost, 2),
                             "fxImpact": None if currency == "EUR" else round(value * 0.004, 2)},
        })
    orders = default_orders(rng)
    realised = round(sum(item["fill"]["walletImpact"]["realisedProfitLoss"] for item in orders), 2)
    invested = round(sum(entry["walletImpact"]["currentValue"] for entry in positions), 2)
    cost = round(sum(entry["walletImpact"]["totalCost"] for entry in positions), 2)
    cash = {"availableToTrade": 1843.27 if environment == "live" else 4210.55, "reservedForOrders": 250.0, "inPies": 0.0}
    summary = {
        "id": 31415926 if environment == "live" else 27182818, "currency": "EUR",
        "totalValue": round(invested + sum(cash.values()), 2), "cash": cash,
        "investments": {"currentValue": invested, "totalCost": cost, "realizedProfitLoss": realised,
                        "unrealizedProfitLoss": round(invested - cost, 2)},
    }
    return Account(summary=summary, positions=positions, orders=orders, dividends=default_dividends(rng),
                   transactions=default_transactions(rng), instruments=default_instruments(),
                   exchanges=default_exchanges())


def default_orders(rng: random.Random) -> list[dict[str, Any]]:
    items: list[dict[str, Any]] = []
    number = [40_000_000_000]

    def add(ticker: str, name: str, isin: str, currency: str, moment: datetime, quantity: float, price: float,
            fill_type: str = "TRADE", realised: float = 0.0) -> None:
        number[0] += rng.randint(1_000, 90_000)
        side = "BUY" if quantity > 0 else "SELL"
        value = round(abs(quantity) * price * TO_EUR[currency], 2) if fill_type == "TRADE" else 0.0
        taxes = []
        if fill_type == "TRADE":
            if currency != "EUR":
                taxes.append({"name": "CURRENCY_CONVERSION_FEE", "quantity": round(value * 0.0015, 2), "currency": "EUR"})
            if currency == "USD" and side == "SELL":
                taxes.append({"name": "FINRA_FEE", "quantity": 0.01, "currency": "EUR"})
            if ticker == "ULVRl_EQ" and side == "BUY":
                taxes.append({"name": "STAMP_DUTY_RESERVE_TAX", "quantity": round(value * 0.005, 2), "currency": "EUR"})
            if ticker == "SAPd_EQ" and moment.month == 3:
                taxes.append({"name": "TRANSACTION_FEE", "quantity": 0.5, "currency": "EUR"})
        fees = round(sum(tax["quantity"] for tax in taxes), 2)
        quantity = round(quantity, 4)
        items.append({
            "order": {"id": number[0], "type": "MARKET" if rng.random() < 0.7 else "LIMIT", "ticker": ticker,
                      "instrument": instrument_of(ticker, name, isin, currency), "quantity": quantity,
                      "filledQuantity": quantity, "status": "FILLED", "side": side, "createdAt": stamp(moment)},
            "fill": {"id": number[0] + 1, "type": fill_type, "quantity": quantity, "price": price if fill_type == "TRADE" else 0.0,
                     "filledAt": stamp(moment + timedelta(seconds=2)), "tradingMethod": "TOTV" if fill_type == "TRADE" else None,
                     "walletImpact": {"currency": "EUR", "fxRate": round(1 / TO_EUR[currency], 4),
                                      "netValue": round(value + fees if side == "BUY" else value - fees, 2),
                                      "realisedProfitLoss": realised, "taxes": taxes}},
        })

    for index, (ticker, name, isin, currency, _, _, final, average, _) in enumerate(HOLDINGS):
        buys = 7 if ticker != "NVDA_US_EQ" else 6
        moment = START + timedelta(days=index * 3)
        if ticker == "NVDA_US_EQ":
            # 1.5 shares before the 10-for-1 split, 15 after it, then 5 more bought.
            for quantity in (1.0, 0.5):
                add(ticker, name, isin, currency, moment, quantity, round(average * 10 * rng.uniform(0.8, 0.95), 2))
                moment += timedelta(days=45)
            add(ticker, name, isin, currency, SPLIT_DAY, 13.5, 0.0, fill_type="STOCK_SPLIT")
            moment = SPLIT_DAY + timedelta(days=30)
            pieces = [1.25, 1.25, 1.0, 1.5]
        else:
            sold = round(final * 0.2, 4) if index % 2 == 0 else 0.0
            weights = [rng.uniform(0.5, 1.5) for _ in range(buys)]
            total = final + sold
            pieces = [round(total * weight / sum(weights), 4) for weight in weights]
            pieces[-1] = round(total - sum(pieces[:-1]), 4)
        for quantity in pieces:
            add(ticker, name, isin, currency, moment, quantity, round(average * rng.uniform(0.9, 1.1), 2))
            moment += timedelta(days=rng.randint(40, 90))
        if ticker != "NVDA_US_EQ" and index % 2 == 0:
            price = round(average * 1.25, 2)
            gain = round(final * 0.2 * (price - average) * TO_EUR[currency], 2)
            add(ticker, name, isin, currency, moment, -round(final * 0.2, 4), price, realised=gain)
    items.sort(key=lambda item: item["fill"]["filledAt"], reverse=True)
    return items


def default_dividends(rng: random.Random) -> list[dict[str, Any]]:
    plans = [  # ticker index, gross per share, payments a year, type
        (0, 0.25, 4, "ORDINARY"), (1, 0.83, 4, "ORDINARY"), (2, 0.01, 4, "DIVIDEND"), (3, 0.2876, 4, "ORDINARY"),
        (4, 37.08, 4, "ORDINARY"), (5, 2.20, 1, "ORDINARY"),
    ]
    items = []
    for index, gross, per_year, kind in plans:
        ticker, name, isin, currency, *_, quantity, _, _ = HOLDINGS[index]
        withheld = WITHHELD[isin[:2]]
        for paid in range(8 if per_year == 4 else 2):
            moment = datetime(2024, 2, 15, 9, 0, tzinfo=timezone.utc) + timedelta(days=(365 // per_year) * paid + index)
            net = round(gross * quantity * TO_EUR[currency] * (1 - withheld), 2)
            items.append({
                "ticker": ticker, "instrument": instrument_of(ticker, name, isin, currency),
                "type": kind, "amount": net, "amountInEuro": net, "currency": "EUR", "tickerCurrency": currency,
                "grossAmountPerShare": gross, "quantity": quantity, "paidOn": stamp(moment),
                "reference": f"DIV-{rng.getrandbits(40):010x}",
            })
    special = [(3, "RETURN_OF_CAPITAL", 0.05), (3, "CAPITAL_GAINS", 0.12), (0, "INTEREST", 0.02), (5, "BONUS", 0.5)]
    for number, (index, kind, gross) in enumerate(special):
        ticker, name, isin, currency, *_, quantity, _, _ = HOLDINGS[index]
        net = round(gross * quantity * TO_EUR[currency], 2)
        items.append({
            "ticker": ticker, "instrument": instrument_of(ticker, name, isin, currency), "type": kind,
            "amount": net, "amountInEuro": net, "currency": "EUR", "tickerCurrency": currency,
            "grossAmountPerShare": gross, "quantity": quantity,
            "paidOn": stamp(datetime(2025, 9, 1 + number * 3, 9, 0, tzinfo=timezone.utc)),
            "reference": f"DIV-{rng.getrandbits(40):010x}",
        })
    items.sort(key=lambda item: item["paidOn"], reverse=True)
    return items


def default_transactions(rng: random.Random) -> list[dict[str, Any]]:
    items = []

    def add(kind: str, amount: float, moment: datetime) -> None:
        items.append({"type": kind, "amount": round(amount, 2), "currency": "EUR", "dateTime": stamp(moment),
                      "reference": f"{rng.getrandbits(64):016x}"})

    for month in range(30):
        add("DEPOSIT", rng.choice([250.0, 500.0, 500.0, 1000.0]),
            datetime(2024 + (month // 12), month % 12 + 1, 2, 8, 15, tzinfo=timezone.utc))
    for number in range(6):  # card spending and a withdrawal to the bank
        add("WITHDRAW", -rng.choice([23.9, 64.5, 120.0, 300.0]), datetime(2024, 3, 19, 17, 42, tzinfo=timezone.utc) + timedelta(days=91 * number))
    for number in range(3):
        add("FEE", -rng.choice([0.5, 1.0, 2.5]), datetime(2024, 5, 28, 0, 0, tzinfo=timezone.utc) + timedelta(days=152 * number))
    for number in range(3):
        add("TRANSFER", rng.choice([150.0, -75.0, 400.0]), datetime(2025, 2 + number * 2, 11, 10, 5, tzinfo=timezone.utc))
    items.sort(key=lambda item: item["dateTime"], reverse=True)
    return items


def default_instruments() -> list[dict[str, Any]]:
    rows = [(ticker, name, isin, currency, kind, exchange) for ticker, name, isin, currency, kind, exchange, *_ in HOLDINGS]
    rows += OTHER_INSTRUMENTS
    return [{
        "ticker": ticker, "name": name, "shortName": ticker.split("_")[0].rstrip("abdlp") or ticker, "isin": isin,
        "currencyCode": currency, "type": kind, "maxOpenQuantity": 10000.0, "extendedHours": exchange in (1, 2),
        "workingScheduleId": 50 + exchange, "addedOn": "2019-03-11T10:00:00.000+02:00",
    } for ticker, name, isin, currency, kind, exchange in rows]


def default_exchanges() -> list[dict[str, Any]]:
    return [{
        "id": number, "name": name,
        "workingSchedules": [{"id": 50 + number, "timeEvents": [
            {"type": "OPEN", "date": "2026-12-17T08:00:00.000+00:00" if number > 2 else "2026-12-17T14:30:00.000+00:00"},
            {"type": "CLOSE", "date": "2026-12-17T16:30:00.000+00:00" if number > 2 else "2026-12-17T21:00:00.000+00:00"},
        ]}],
    } for number, name in EXCHANGES]
