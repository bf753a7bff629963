import json as json
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, NoReturn, TypeVar

from velmora.contract import BrokerBase as BrokerBase
from velmora.records import StockHolding
from velmora.utils import get_exchange_mic_to_suffix_dict as get_exchange_mic_to_suffix_dict

# Taken from the installed client library when the release has them (3.0.1 to 3.0.6), else from
# velmora's own layer over the current release (velmora.connector): no one type fits both.
pb_handler: Any
DegiroAPI: Any
Credentials: Any
ProductsInfo: Any
Update: Any

_Holdings = TypeVar("_Holdings", bound=Iterable[dict[str, Any]])
_Ticker = TypeVar("_Ticker")

class BrokerDeGiro(BrokerBase):
    # As given to the sign-in or read from DEGIRO's client details, never converted.
    int_account: Any
    trading_api: Any
    def __init__(self) -> None: ...
    def _create_and_connect_api(self, username: str, password: str, **sign_in_options: Any) -> Any: ...
    def authenticate_with_username_password(self, **kwargs: Any) -> None: ...
    def authenticate_with_email_password(self, **kwargs: Any) -> NoReturn: ...
    def authenticate_with_token(self, **kwargs: Any) -> NoReturn: ...
    def logout_with_username_password(self, **kwargs: Any) -> None: ...
    def get_current_stock_holdings(self) -> str: ...
    def _aggregated_active_holdings(self, all_holdings: Iterable[Mapping[str, Any]]) -> list[StockHolding]: ...
    # A record as first made: the id and size as DEGIRO gave them, the nine details None.
    def _create_new_active_holding(self, id: Any, size: Any) -> dict[str, Any]: ...
    def _get_stock_info(self, ids: list[int]) -> Any: ...
    def _map_holdings_with_info(
        self,
        holdings: _Holdings,
        holdings_info: Mapping[Any, Mapping[str, Any]],
        exchanges_info: Sequence[Mapping[str, Any]],
    ) -> _Holdings: ...
    def _get_ticker_with_suffix(
        self,
        ticker_name: _Ticker,
        exchange_mic: Any,
        exchange_country: Any,
        exchange_mic_to_suffix_dict: Mapping[Any, Any],
    ) -> _Ticker | str: ...
    def _can_cast_to_int(self, value: Any) -> bool: ...

__test__: dict[str, Any]
