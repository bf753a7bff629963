"""Drive velmora's DEGIRO broker through the published client library, offline.

Meant for a fresh interpreter whose import path does not hold the stand-in of
``sandbox/``, so that ``degiro_connector`` is the library installed from PyPI.
Its message classes, its API class and its protocol-buffer conversion are used
as published. Only the API object's network operations are replaced: they
answer from the sample account, and the replies are turned into messages by
the library's own converters, as its operations do with DEGIRO's answers.

The run signs in without an account number, reads the holdings, values the
portfolio and signs out, then prints one JSON document on stdout: the holdings
text, the valuation and what the library was handed along the way. When the library cannot be used here, it
prints the reason and exits with UNAVAILABLE.
"""

import copy
import importlib.metadata
import importlib.util
import json
import secrets
import sys
from pathlib import Path

UNAVAILABLE = 3

SAMPLE_ACCOUNT_FILE = Path(__file__).resolve().parents[1] / "src" / "velmora" / "sample" / "account.json"

LOGIN_URL = "https://trader.degiro.nl/login/secure/login"

# The operations of the API object that reach DEGIRO.
NETWORK_OPERATIONS = frozenset(
    {"connect", "logout", "get_client_details", "get_update", "get_products_info", "get_products_config"}
)


def unavailable(error):
    try:
        where = f"degiro-connector {importlib.metadata.version('degiro-connector')}"
    except importlib.metadata.PackageNotFoundError:
        where = "no degiro-connector installed"
    print(f"published client library not usable ({where}): {error}")
    sys.exit(UNAVAILABLE)


def import_library():
    """The pieces of the published library used here, or exit with UNAVAILABLE."""
    spec = importlib.util.find_spec("degiro_connector")
    if spec is None:
        unavailable("no module named 'degiro_connector'")
    if "sandbox" in Path(spec.origin).parts:
        sys.exit("the offline stand-in is on the import path, not the published library: clear PYTHONPATH")
    try:
        from degiro_connector.core.helpers import pb_handler
        from degiro_connector.trading.actions.action_get_products_info import ActionGetProductsInfo
        from degiro_connector.trading.actions.action_get_update import ActionGetUpdate
        from degiro_connector.trading.api import API
        from degiro_connector.trading.models.trading_pb2 import Credentials, ProductsInfo, Update  # noqa: F401
    except ImportError as error:
        unavailable(error)
    return pb_handler, ActionGetProductsInfo, ActionGetUpdate, API


def message_name(message):
    return message.DESCRIPTOR.full_name


def degiro_update_reply(account, sections):
    """The sections asked for as DEGIRO's update endpoint sends them: rows, and totals, of name/value pairs."""
    reply = {}
    if "portfolio" in sections:
        reply["portfolio"] = degiro_portfolio(account["portfolio"])
    if "totalPortfolio" in sections:
        totals = account["totalPortfolio"]
        pairs = [{"name": name, "value": value, "isAdded": True} for name, value in totals["values"].items()]
        reply["totalPortfolio"] = {"lastUpdated": totals["lastUpdated"], "value": pairs}
    return reply


def degiro_portfolio(portfolio):
    rows = [
        {
            "name": "positionrow",
            "id": row["id"],
            "value": [{"name": name, "value": value, "isAdded": True} for name, value in row.items()],
            "isAdded": True,
        }
        for row in portfolio["values"]
    ]
    return {"lastUpdated": portfolio["lastUpdated"], "value": rows}


def offline_api_class(account, pb_handler, ActionGetProductsInfo, ActionGetUpdate, API):
    """A subclass of the published API class whose network operations answer from ``account``."""
    int_account = account["clientDetails"]["data"]["intAccount"]

    class OfflineAPI(API):
        instances = []

        def __init__(self, *args, **kwargs):
            self.calls = []
            self.session_id = None
            self.update_replies = []
            OfflineAPI.instances.append(self)
            super().__init__(*args, **kwargs)

        def setup_one_action(self, action):
            # The constructor sets one action object per operation on the
            # instance; those of the network operations would hide the methods below.
            if action not in NETWORK_OPERATIONS:
                super().setup_one_action(action)

        def _require_session(self):
            if self.session_id is None:
                raise ConnectionError("Connection required.")

        def connect(self):
            self.calls.append(["connect"])
            if (self.credentials.username, self.credentials.password) != (account["username"], account["password"]):
                raise ConnectionError("400 Client Error: Bad Request for url: " + LOGIN_URL)
            self.session_id = secrets.token_hex(16).upper()
            return self.session_id

        def logout(self):
            self.calls.append(["logout"])
            self._require_session()
            return True

        def get_client_details(self):
            self.calls.append(["get_client_details"])
            self._require_session()
            return copy.deepcopy(account["clientDetails"])

        def get_update(self, request_list, raw=False):
            params = ActionGetUpdate.update_request_list_to_api(request_list=request_list)
            self.calls.append([
                "get_update",
                {
                    "message": message_name(request_list),
                    "request_list": pb_handler.message_to_dict(message=request_list),
                    "params": params,
                    "raw": raw,
                },
            ])
            self._require_session()
            if self.credentials.int_account != int_account:
                return None  # the library logs DEGIRO's 404 and answers None
            reply = degiro_update_reply(account, params)
            if raw:
                return reply
            update = ActionGetUpdate.update_to_grpc(payload=reply)
            self.update_replies.append(update)
            return update

        def get_products_info(self, request, raw=False):
            product_ids = ActionGetProductsInfo.products_info_to_api(request=request)
            self.calls.append(
                ["get_products_info", {"message": message_name(request), "products": product_ids, "raw": raw}]
            )
            self._require_session()
            if self.credentials.int_account != int_account:
                return None
            products = account["products"]
            reply = {"data": {pid: copy.deepcopy(products[pid]) for pid in product_ids if pid in products}}
            return reply if raw else ActionGetProductsInfo.products_info_to_grpc(payload=reply)

        def get_products_config(self, raw=False):
            self.calls.append(["get_products_config", {"raw": raw}])
            self._require_session()
            if not raw:
                raise NotImplementedError("only the raw products configuration is served offline")
            return copy.deepcopy(account["productsConfig"])

    return OfflineAPI


def main():
    pb_handler, ActionGetProductsInfo, ActionGetUpdate, API = import_library()
    account = json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))
    OfflineAPI = offline_api_class(account, pb_handler, ActionGetProductsInfo, ActionGetUpdate, API)

    import velmora.dutchlink
    from velmora.brokers import Brokers
    from velmora.selector import BrokerFactory
    from velmora.valuation import value_portfolio

    velmora.dutchlink.DegiroAPI = OfflineAPI
    broker = BrokerFactory.create_broker(Brokers.DEGIRO)
    broker.authenticate_with_username_password(username=account["username"], password=account["password"])
    holdings = broker.get_current_stock_holdings()
    valuation = value_portfolio(broker)
    broker.logout_with_username_password()

    apis = OfflineAPI.instances
    report = {
        "versions": {name: importlib.metadata.version(name) for name in ("degiro-connector", "protobuf")},
        "holdings": holdings,
        "valuation": valuation,
        "int_account": broker.int_account,
        "stored_api": apis.index(broker.trading_api),
        "apis": [
            {
                "credentials": {
                    "message": message_name(api.credentials),
                    "fields": pb_handler.message_to_dict(message=api.credentials),
                },
                "calls": api.calls,
            }
            for api in apis
        ],
        "updates": [pb_handler.message_to_dict(message=update) for api in apis for update in api.update_replies],
    }
    json.dump(report, sys.stdout)


if __name__ == "__main__":
    main()
