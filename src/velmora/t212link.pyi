import json as json
from collections.abc import Iterable, Mapping
from typing import Any, NoReturn

from velmora.contract import BrokerBase as BrokerBase
from velmora.records import StockHolding
from velmora.trading212.api import Trading212API as Trading212API
from velmora.utils import get_exchange_mic_to_suffix_dict as get_exchange_mic_to_suffix_dict

# (MIC, exchange name, city, country); None where not known.
_Listing = tuple[str | None, str | None, str | None, str | None]

# Trading 212's venue codes (the letter after the symbol, or the code spelled out) to their listing.
VENUES: dict[str, _Listing]
# The names of Trading 212's exchange list that say the venue, to their listing.
EXCHANGE_VENUES: dict[str, _Listing]

class BrokerTrading212(BrokerBase):
    trading_api: Trading212API | None
    # "live" or "demo" once signed in.
    environment: str | None
    # The account summary of the key check.
    account_summary: dict[str, Any]
    def __init__(self) -> None: ...
    def authenticate_with_username_password(self, **kwargs: Any) -> NoReturn: ...
    def authenticate_with_email_password(self, **kwargs: Any) -> NoReturn: ...
    def authenticate_with_token(self, **kwargs: Any) -> None: ...
    def logout_with_username_password(self, **kwargs: Any) -> None: ...
    def get_current_stock_holdings(self) -> str: ...
    # instruments and exchanges: Trading 212's lists, or None when no position needs them.
    def _map_positions(
        self,
        positions: Iterable[Mapping[str, Any]],
        instruments: Iterable[Mapping[str, Any]] | None,
        exchanges: Iterable[Mapping[str, Any]] | None,
    ) -> list[StockHolding]: ...

__test__: dict[str, Any]
