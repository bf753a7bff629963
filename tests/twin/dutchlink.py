from __future__ import annotations

import json

try:
    import degiro_connector.core.helpers.pb_handler as pb_handler
except ModuleNotFoundError as error:
    # Releases from 3.0.13 on lack the protobuf messages; velmora's own layer
    # offers the same names over them. A missing library fails as before.
    if not (error.name or "").startswith("degiro_connector."):
        raise
    import velmora.connector.pb_handler as pb_handler
    from velmora.connector.api import API as DegiroAPI
    from velmora.connector.models import Credentials, ProductsInfo, Update
else:
    from degiro_connector.trading.api import API as DegiroAPI
    from degiro_connector.trading.models.trading_pb2 import Credentials, ProductsInfo, Update

from twin import docstrings
from twin.contract import BrokerBase
from velmora.utils import get_exchange_mic_to_suffix_dict


class BrokerDeGiro(BrokerBase):
    def __init__(self):
        self.int_account = None
        self.trading_api = None

    def _create_and_connect_api(self, username, password, **sign_in_options):
        trading_api = DegiroAPI(
            Credentials(username=username, password=password, int_account=self.int_account, **sign_in_options)
        )
        try:
            trading_api.connect()
        except ConnectionError as e:
            # Raised without `from e`: the caught error is this one's context, not its cause.
            raise ConnectionError(f"Failed to authenticate with Degiro API: {e}")  # noqa: B904
        return trading_api

    def authenticate_with_username_password(self, **kwargs) -> None:
        username = kwargs.get("username")
        password = kwargs.get("password")
        self.int_account = kwargs.get("int_account")
        if not username or not password:
            raise ValueError("Both 'username' and 'password' must be provided.")
        # Handed on only when given, so that a sign-in without them gives the
        # library exactly the three credentials it always had.
        sign_in_options = {
            option: kwargs[option]
            for option in (
                "totp_secret_key",
                "one_time_password",
                "approval_timeout",
                "on_approval_request",
                "request_timeout",
            )
            if kwargs.get(option) is not None
        }
        trading_api = self._create_and_connect_api(username, password, **sign_in_options)
        if not self.int_account:
            try:
                client_details_table = trading_api.get_client_details()
                if client_details_table is None:
                    raise ConnectionError(
                        "DEGIRO did not answer the client details request (the session may have expired, "
                        "or DEGIRO could not be reached): sign in again"
                    )
                self.int_account = client_details_table["data"]["intAccount"]
            except BaseException:
                # Neither kept nor needed: the session is ended before the error goes up.
                from velmora.connector import first_session

                first_session.sign_out_quietly(trading_api)
                raise
            if (
                "totp_secret_key" in sign_in_options
                or "one_time_password" in sign_in_options
                or getattr(trading_api, "approved_in_app", False)
            ):
                # The user let this session in with a second factor: a second
                # sign-in would send DEGIRO the same code again (which it refuses
                # as used) or ask for another approval. The session is kept and
                # given the number.
                if "totp_secret_key" in sign_in_options and getattr(trading_api, "credentials", None) is None:
                    # This API object cannot take the number after connecting: a
                    # second sign-in, with the code of the next window.
                    from velmora.connector import first_session

                    trading_api.logout()
                    first_session.wait_for_next_code_window()
                    trading_api = self._create_and_connect_api(username, password, **sign_in_options)
                else:
                    trading_api.credentials.int_account = self.int_account
            else:
                trading_api.logout()
                trading_api = self._create_and_connect_api(username, password, **sign_in_options)
        self.trading_api = trading_api

    def authenticate_with_email_password(self, **kwargs):
        raise NotImplementedError("DEGIRO does not support authentication with email and password.")

    def authenticate_with_token(self, **kwargs):
        raise NotImplementedError("DEGIRO does not support authentication with tokens.")

    def logout_with_username_password(self, **kwargs):
        self.trading_api.logout()

    def get_current_stock_holdings(self):
        request_list = Update.RequestList()
        request_list.values.extend([Update.Request(option=Update.Option.PORTFOLIO, last_updated=0)])
        update = self.trading_api.get_update(request_list=request_list)
        if update is None:
            # The client library logs a failed request and answers None.
            raise ConnectionError(
                "DEGIRO did not answer the portfolio request"
                " (the session may have expired, or the account number is wrong): sign in again"
            )
        return json.dumps(
            self._aggregated_active_holdings(pb_handler.message_to_dict(message=update)["portfolio"]["values"])
        )

    def _aggregated_active_holdings(self, all_holdings):
        active_holdings = []
        active_holding_ids = []
        for holding in all_holdings:
            if holding["value"] == 0.0:
                continue
            if not self._can_cast_to_int(holding["id"]):
                continue
            active_holdings.append(self._create_new_active_holding(holding["id"], holding["size"]))
            active_holding_ids.append(int(holding["id"]))
        active_holdings_info = self._get_stock_info(active_holding_ids)["data"]
        products_config = self.trading_api.get_products_config(raw=True)
        if products_config is None:
            raise ConnectionError(
                "DEGIRO did not answer the product configuration request (the session may have expired): sign in again"
            )
        exchange_info = products_config["exchanges"]
        return self._map_holdings_with_info(active_holdings, active_holdings_info, exchange_info)

    def _create_new_active_holding(self, id, size):
        return {
            "internal_id": id,
            "isin": None,
            "ticker": None,
            "ticker_suffix": None,
            "company": None,
            "exchange_id": None,
            "exchange_name": None,
            "exchange_city": None,
            "exchange_country": None,
            "currency": None,
            "quantity": size,
        }

    def _get_stock_info(self, ids):
        request = ProductsInfo.Request()
        request.products.extend(ids)
        products_info = self.trading_api.get_products_info(request=request, raw=True)
        if products_info is None:
            raise ConnectionError(
                "DEGIRO did not answer the product details request"
                " (the session may have expired, or the account number is wrong): sign in again"
            )
        return products_info

    def _map_holdings_with_info(self, holdings, holdings_info, exchanges_info):
        exchange_mic_to_suffix_dict = get_exchange_mic_to_suffix_dict()
        for holding in holdings:
            holding_info = holdings_info[holding["internal_id"]]
            # The record enters the search through the outermost iterable, which is
            # evaluated here: `holding` then stays a plain local of this method, as
            # the native code object lists it, instead of becoming a closure cell.
            exchange_index = next(
                (
                    index
                    for holding in (holding,)
                    for index, exchange in enumerate(exchanges_info)
                    if exchange["id"] == int(holdings_info[holding["internal_id"]]["exchangeId"])
                ),
                None,
            )
            if exchange_index is None:
                # A product on an exchange missing from the exchange list still
                # gets a complete record, so that one such product does not make
                # the whole portfolio unreadable.
                holding.update(
                    {
                        "isin": holding_info["isin"],
                        "ticker": holding_info["symbol"],
                        "company": holding_info["name"],
                        "exchange_id": holding_info["exchangeId"],
                        "exchange_name": None,
                        "exchange_city": None,
                        "exchange_country": None,
                        "currency": holding_info["currency"],
                        "ticker_suffix": holding_info["symbol"],
                        "internal_id": int(holding["internal_id"]),
                    }
                )
                continue
            # A listed exchange may lack details: FundShare Matching, where DEGIRO's
            # funds trade, has no MIC code, and the city is optional. Each missing
            # detail is None; without a MIC code there is no suffix to look up.
            update_holding = holding.update
            values = {
                "isin": holding_info["isin"],
                "ticker": holding_info["symbol"],
                "company": holding_info["name"],
                "exchange_id": holding_info["exchangeId"],
            }
            for key, detail in (("exchange_name", "name"), ("exchange_city", "city"), ("exchange_country", "country")):
                exchange = exchanges_info[exchange_index]
                try:
                    values[key] = exchange[detail]
                except KeyError:
                    values[key] = None
            values["currency"] = holding_info["currency"]
            to_ticker = self._get_ticker_with_suffix
            ticker_name = holding_info["symbol"]
            exchange = exchanges_info[exchange_index]
            try:
                exchange_mic = exchange["micCode"]
            except KeyError:
                values["ticker_suffix"] = ticker_name
            else:
                exchange = exchanges_info[exchange_index]
                try:
                    exchange_country = exchange["country"]
                except KeyError:
                    exchange_country = None
                values["ticker_suffix"] = to_ticker(ticker_name, exchange_mic, exchange_country,
                                                    exchange_mic_to_suffix_dict)
            values["internal_id"] = int(holding["internal_id"])
            update_holding(values)
        return holdings

    def _get_ticker_with_suffix(self, ticker_name, exchange_mic, exchange_country, exchange_mic_to_suffix_dict):
        suffix = exchange_mic_to_suffix_dict.get(exchange_mic)
        if not suffix:
            return ticker_name
        if exchange_country == "US":
            return ticker_name
        return f"{ticker_name}.{suffix}"

    def _can_cast_to_int(self, value):
        try:
            int(value)
        except ValueError:
            return False
        return True


for _name in ("authenticate_with_username_password", "authenticate_with_email_password", "authenticate_with_token",
              "logout_with_username_password", "get_current_stock_holdings"):
    vars(BrokerDeGiro)[_name].__doc__ = getattr(docstrings, _name.upper())
del _name, docstrings

__test__ = {}
