"""``Credentials``, ``ProductsInfo`` and ``Update``: the requests ``velmora.dutchlink`` builds.

They are made the way the old protobuf messages were made (``Update.RequestList()``
with ``values.extend(...)``, ``ProductsInfo.Request()`` with ``products.extend(...)``),
and ``velmora.connector.api.API`` hands their content to the current library.
"""

from __future__ import annotations

from degiro_connector.trading.models.account import UpdateOption, UpdateRequest

from velmora.connector.credentials import Credentials

__all__ = ["Credentials", "ProductsInfo", "Update"]


class ProductsInfo:
    class Request:
        def __init__(self) -> None:
            self.products: list[int] = []

        def __repr__(self) -> str:
            return f"ProductsInfo.Request(products={self.products!r})"


class Update:
    Option = UpdateOption
    Request = UpdateRequest

    class RequestList:
        def __init__(self) -> None:
            self.values: list[UpdateRequest] = []

        def __repr__(self) -> str:
            return f"Update.RequestList(values={self.values!r})"
