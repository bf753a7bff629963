"""Trading API stand-in that answers from a fictitious account kept in a data file.

It follows the published client's contract where callers can see it: login
failures raise the builtin ConnectionError with the HTTP library's text, any
call before a login raises ConnectionError("Connection required."), and a
failed request (a missing or wrong account number, a call after logout) is
logged and answered with None instead of raising.
"""

import copy
import json
import logging
import secrets
from pathlib import Path

from degiro_connector._protobuf import Struct, Timestamp
from degiro_connector.trading.models.trading_pb2 import ProductsInfo, Update

# The package's own sample account, the one `velmora holdings --sample` reads: one file for both.
SAMPLE_ACCOUNT_FILE = Path(__file__).resolve().parents[3] / "src" / "velmora" / "sample" / "account.json"

_BASE_URL = "https://trader.degiro.nl"


class API:
    # Names of operations whose requests fail on DEGIRO's side (HTTP 500), to
    # show what callers get then: the failure is logged and None answered.
    failing_requests: frozenset[str] = frozenset()

    def __init__(self, credentials, connection_storage=None, logger=None, preload=True, session_storage=None):
        self.credentials = credentials
        self.connection_storage = connection_storage
        self.logger = logger if logger is not None else logging.getLogger(__name__)
        self.preload = preload
        self.session_storage = session_storage
        self._account = json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))
        self._session_id = None
        self._logged_out = False

    def connect(self):
        """Log in and return the session id."""
        account = self._account
        if (
            self.credentials.username != account["username"]
            or self.credentials.password != account["password"]
        ):
            raise ConnectionError(f"400 Client Error: Bad Request for url: {_BASE_URL}/login/secure/login")
        self._session_id = f"{secrets.token_hex(16).upper()}.prod_b_112_1"
        self._logged_out = False
        return self._session_id

    def logout(self):
        """End the login: True on success, None (logged) when the session is already gone."""
        url = f"{_BASE_URL}/trading/secure/logout;jsessionid={self._require_session()}"
        if self._logged_out:
            return self._fail(f"401 Client Error: Unauthorized for url: {url}")
        self._logged_out = True
        return True

    def get_client_details(self):
        url = f"{_BASE_URL}/pa/secure/client?sessionId={self._require_session()}"
        refusal = self._refusal(url, "get_client_details")
        if refusal:
            return self._fail(refusal)
        return copy.deepcopy(self._account["clientDetails"])

    def get_update(self, request_list, raw=False):
        """Answer an update request; the portfolio and total portfolio sections are served.

        With ``raw`` the reply is DEGIRO's JSON, each row and the totals a list
        of name/value pairs; otherwise an ``Update`` message with one Struct
        per row and one Struct of totals.
        """
        session_id = self._require_session()
        url = f"{_BASE_URL}/trading/secure/v5/update/{self.credentials.int_account};jsessionid={session_id}"
        refusal = self._account_refusal(url, "get_update")
        if refusal:
            return self._fail(refusal)
        options = {request.option for request in request_list.values}
        wants_portfolio = Update.Option.PORTFOLIO in options
        wants_totals = Update.Option.TOTALPORTFOLIO in options
        portfolio = self._account["portfolio"]
        totals = self._account["totalPortfolio"]
        if raw:
            reply = {}
            if wants_portfolio:
                reply["portfolio"] = _raw_portfolio(portfolio)
            if wants_totals:
                reply["totalPortfolio"] = _raw_total_portfolio(totals)
            return reply
        section = None
        if wants_portfolio:
            rows = [Struct(row) for row in portfolio["values"]]
            section = Update.Portfolio(last_updated=portfolio["lastUpdated"], values=rows)
        totals_section = None
        if wants_totals:
            totals_section = Update.TotalPortfolio(last_updated=totals["lastUpdated"], values=Struct(totals["values"]))
        return Update(response_datetime=Timestamp.now(), portfolio=section, total_portfolio=totals_section)

    def get_products_info(self, request, raw=False):
        """Product entries, keyed by id text, for the requested ids that exist."""
        session_id = self._require_session()
        url = (
            f"{_BASE_URL}/product_search/secure/v5/products/info"
            f"?intAccount={self.credentials.int_account}&sessionId={session_id}"
        )
        refusal = self._account_refusal(url, "get_products_info")
        if refusal:
            return self._fail(refusal)
        products = self._account["products"]
        wanted = [str(product_id) for product_id in request.products]
        found = {
            product_id: copy.deepcopy(products[product_id]) for product_id in wanted if product_id in products
        }
        return {"data": found} if raw else ProductsInfo(values=Struct(found))

    def get_products_config(self, raw=False):
        """DEGIRO's product search dictionary: exchanges, countries, product types, regions."""
        url = f"{_BASE_URL}/product_search/config/dictionary/?sessionId={self._require_session()}"
        refusal = self._refusal(url, "get_products_config")
        if refusal:
            return self._fail(refusal)
        config = copy.deepcopy(self._account["productsConfig"])
        return config if raw else Struct(config)

    def _require_session(self):
        if self._session_id is None:
            raise ConnectionError("Connection required.")
        return self._session_id

    def _refusal(self, url, operation):
        """DEGIRO's HTTP error text for this request, or None when it is served."""
        if self._logged_out:
            return f"401 Client Error: Unauthorized for url: {url}"
        if operation in self.failing_requests:
            return f"500 Server Error: Internal Server Error for url: {url}"
        return None

    def _account_refusal(self, url, operation):
        # Requests that name the account fail with 404 without one, 401 with another's.
        int_account = self.credentials.int_account
        if not int_account:
            return f"404 Client Error: Not Found for url: {url}"
        if int_account != self._account["clientDetails"]["data"]["intAccount"]:
            return f"401 Client Error: Unauthorized for url: {url}"
        return self._refusal(url, operation)

    def _fail(self, text):
        # The published client logs failed requests and answers None.
        self.logger.fatal(text)
        return None


def _raw_portfolio(portfolio):
    rows = []
    for row in portfolio["values"]:
        pairs = [
            {"name": name, "value": copy.deepcopy(value), "isAdded": True} for name, value in row.items()
        ]
        rows.append({"name": "positionrow", "id": row["id"], "value": pairs, "isAdded": True})
    return {"lastUpdated": portfolio["lastUpdated"], "value": rows}


def _raw_total_portfolio(totals):
    pairs = [{"name": name, "value": copy.deepcopy(value), "isAdded": True} for name, value in totals["values"].items()]
    return {"lastUpdated": totals["lastUpdated"], "name": "totalPortfolio", "value": pairs, "isAdded": True}
