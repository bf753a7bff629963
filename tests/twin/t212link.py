from __future__ import annotations

import json

from twin import docstrings
from twin.contract import BrokerBase
from velmora.trading212.api import Trading212API
from velmora.utils import get_exchange_mic_to_suffix_dict

# Trading 212's venue codes, as its tickers carry them: the lower-case letter
# right after the symbol (ADYENa_EQ) or the code spelled out between
# underscores (AAPL_US_EQ, VUSA_LSE_EQ). Each is (MIC, exchange name, city,
# country). A US listing does not say which US exchange: only the country.
VENUES = {
    "US": (None, None, None, "US"),
    "a": ("XAMS", "Euronext Amsterdam", "Amsterdam", "NL"),
    "b": ("XBRU", "Euronext Brussels", "Brussels", "BE"),
    "d": ("XETR", "Xetra", "Frankfurt", "DE"),
    "l": ("XLON", "London Stock Exchange", "London", "GB"),
    "p": ("XPAR", "Euronext Paris", "Paris", "FR"),
    "LSE": ("XLON", "London Stock Exchange", "London", "GB"),
}

# Exchanges of Trading 212's exchange list whose name says the venue. An
# exchange named otherwise keeps its name, with no MIC and so no suffix.
EXCHANGE_VENUES = {
    "NYSE": ("XNYS", "NYSE", "New York", "US"),
    "NASDAQ": ("XNAS", "NASDAQ", "New York", "US"),
    "London Stock Exchange": ("XLON", "London Stock Exchange", "London", "GB"),
    "Euronext Amsterdam": ("XAMS", "Euronext Amsterdam", "Amsterdam", "NL"),
    "Euronext Brussels": ("XBRU", "Euronext Brussels", "Brussels", "BE"),
    "Euronext Paris": ("XPAR", "Euronext Paris", "Paris", "FR"),
    "Euronext Lisbon": ("XLIS", "Euronext Lisbon", "Lisbon", "PT"),
    "Xetra": ("XETR", "Xetra", "Frankfurt", "DE"),
    "Deutsche Börse Xetra": ("XETR", "Deutsche Börse Xetra", "Frankfurt", "DE"),
    "SIX Swiss Exchange": ("XSWX", "SIX Swiss Exchange", "Zurich", "CH"),
    "Toronto Stock Exchange": ("XTSE", "Toronto Stock Exchange", "Toronto", "CA"),
}


class BrokerTrading212(BrokerBase):
    def __init__(self):
        self.trading_api = None
        self.environment = None

    def authenticate_with_username_password(self, **kwargs):
        raise NotImplementedError(
            "Trading 212 does not support authentication with username and password: use authenticate_with_token."
        )

    def authenticate_with_email_password(self, **kwargs):
        raise NotImplementedError(
            "Trading 212 does not support authentication with email and password: use authenticate_with_token."
        )

    def authenticate_with_token(self, **kwargs) -> None:
        api_key = kwargs.get("api_key")
        api_secret = kwargs.get("api_secret")
        environment = kwargs.get("environment", "live")
        if not api_key or not api_secret:
            raise ValueError("Both 'api_key' and 'api_secret' must be provided.")
        if environment not in ("live", "demo"):
            raise ValueError(f"environment must be 'live' or 'demo', not {environment!r}")
        trading_api = Trading212API(
            api_key,
            api_secret,
            environment=environment,
            request_timeout=kwargs.get("request_timeout"),
            base_url=kwargs.get("base_url"),
            on_rate_limit=kwargs.get("on_rate_limit"),
            adapter=kwargs.get("adapter"),
        )
        try:
            # The key check: one account summary, which the values read later.
            account_summary = trading_api.account_summary()
        except BaseException:
            trading_api.close()
            raise
        self.trading_api = trading_api
        self.account_summary = account_summary
        self.environment = environment

    def logout_with_username_password(self, **kwargs):
        # Trading 212 has no sign-out: the key is forgotten.
        trading_api = self.trading_api
        self.trading_api = None
        if trading_api is not None:
            trading_api.close()

    def get_current_stock_holdings(self):
        positions = self.trading_api.positions()
        holdings = self._map_positions(positions, None, None)
        for holding in holdings:
            if holding["exchange_country"] is None:
                # A venue the ticker does not tell: only then are the instrument
                # list (about 5 MB, kept a day) and the exchange list read.
                instruments = self.trading_api.instruments()
                exchanges = self.trading_api.exchanges()
                holdings = self._map_positions(positions, instruments, exchanges)
                break
        return json.dumps(holdings)

    def _map_positions(self, positions, instruments, exchanges):
        suffixes = get_exchange_mic_to_suffix_dict()
        holdings = []
        for position in positions:
            instrument = position["instrument"]
            ticker = instrument["ticker"]
            # AAPL_US_EQ, VUSA_LSE_EQ: the venue spelled out; ADYENa_EQ: a letter.
            head = ticker.rpartition("_")[0]
            symbol, separator, venue = head.rpartition("_")
            if not separator:
                symbol = head
                venue = None
                if "a" <= head[-1:] <= "z":
                    symbol = head[:-1]
                    venue = head[-1:]
            listing = VENUES.get(venue)
            if listing is None and instruments is not None:
                schedule_id = None
                for item in instruments:
                    if item["ticker"] == ticker:
                        schedule_id = item["workingScheduleId"]
                        break
                if schedule_id is not None:
                    for exchange in exchanges:
                        for schedule in exchange["workingSchedules"]:
                            if schedule["id"] == schedule_id:
                                name = exchange["name"]
                                listing = EXCHANGE_VENUES.get(name) or (None, name, None, None)
                                break
                        if listing is not None:
                            break
            if listing is None:
                # Never a guessed suffix: the bare symbol, the exchange unknown.
                listing = (None, None, None, None)
            mic, exchange_name, exchange_city, exchange_country = listing
            suffix = suffixes.get(mic)
            holdings.append(
                {
                    "internal_id": ticker,
                    "isin": instrument["isin"],
                    "ticker": symbol,
                    "ticker_suffix": f"{symbol}.{suffix}" if suffix else symbol,
                    "company": instrument["name"],
                    "exchange_id": mic,
                    "exchange_name": exchange_name,
                    "exchange_city": exchange_city,
                    "exchange_country": exchange_country,
                    "currency": instrument["currency"],
                    "quantity": float(position["quantity"]),
                }
            )
        return holdings


for _name in ("authenticate_with_username_password", "authenticate_with_email_password", "authenticate_with_token",
              "logout_with_username_password", "get_current_stock_holdings"):
    vars(BrokerTrading212)[_name].__doc__ = getattr(docstrings, "T212_" + _name.upper())
del _name, docstrings

__test__ = {}
