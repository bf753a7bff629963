from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any

class BrokerBase(ABC):
    @abstractmethod
    def authenticate_with_email_password(self, **kwargs: Any) -> None: ...
    @abstractmethod
    def authenticate_with_username_password(self, **kwargs: Any) -> None: ...
    @abstractmethod
    def authenticate_with_token(self, **kwargs: Any) -> None: ...
    @abstractmethod
    def logout_with_username_password(self, **kwargs: Any) -> None: ...
    # The base leaves the result open; the brokers of this package give JSON text.
    @abstractmethod
    def get_current_stock_holdings(self) -> str: ...

__test__: dict[str, Any]
