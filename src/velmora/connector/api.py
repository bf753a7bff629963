"""``API``: the object ``velmora.dutchlink`` binds as ``DegiroAPI``, over the current client library.

It takes the operations and arguments of the old library and answers as it did:
``get_update`` gives DEGIRO's reply, which ``pb_handler.message_to_dict`` turns into
the old rows; ``get_products_info`` and ``get_products_config`` give DEGIRO's JSON,
as they did with ``raw=True``. A failed request is answered with None, as the
library does. The sign-in (``connect``) waits for an approval in the DEGIRO app
when DEGIRO asks for one, and every HTTP request has a time limit.
"""

from __future__ import annotations

from typing import Any

from degiro_connector.core.models.model_connection import ModelConnection
from degiro_connector.trading.api import API as LibraryAPI
from degiro_connector.trading.models.credentials import Credentials as LibraryCredentials

from velmora.connector import sign_in
from velmora.connector.credentials import Credentials
from velmora.connector.models import ProductsInfo, Update
from velmora.connector.transport import TimedSessions


class API:
    def __init__(self, credentials: Credentials) -> None:
        if not isinstance(credentials, Credentials):
            raise TypeError(
                f"credentials must be velmora.connector.models.Credentials, not {type(credentials).__name__}"
            )
        connection = ModelConnection(timeout=LibraryAPI.TRADING_TIMEOUT)
        hooks: dict[str, Any] = connection.build_hooks()  # type: ignore[no-untyped-call]
        self._sessions = TimedSessions(credentials.request_timeout, hooks=hooks)
        self._library = LibraryAPI(
            credentials.library_credentials,
            connection_storage=connection,
            preload=False,
            session_storage=self._sessions,
        )
        self._approval_timeout = credentials.approval_timeout
        self._on_approval_request = credentials.on_approval_request
        self.approved_in_app = False

    @property
    def credentials(self) -> LibraryCredentials:
        """The library's credentials, which its requests read (``int_account`` among them)."""
        return self._library.credentials

    def __repr__(self) -> str:
        return f"<velmora.connector.API of {self.credentials.username!r}>"

    def connect(self) -> str:
        self.approved_in_app = sign_in.connect(
            self._library, self._sessions, self._approval_timeout, self._on_approval_request
        )
        session_id: str = self._library.connection_storage.session_id
        return session_id

    def get_client_details(self) -> dict[str, Any] | None:
        details: dict[str, Any] | None = self._library.get_client_details()
        return details

    def logout(self) -> bool | None:
        done: bool | None = self._library.logout()
        return done

    def get_update(self, request_list: Update.RequestList, raw: bool = False) -> dict[str, Any] | None:
        # DEGIRO's own form in either case: the library's model holds the same nested rows.
        reply: dict[str, Any] | None = self._library.get_update(request_list=list(request_list.values), raw=True)
        return reply

    def get_products_info(self, request: ProductsInfo.Request, raw: bool = False) -> Any:
        return self._library.get_products_info(product_list=[int(product) for product in request.products], raw=raw)

    def get_products_config(self, raw: bool = False) -> dict[str, Any] | None:
        # The library gives the JSON in any case and no longer takes ``raw``.
        config: dict[str, Any] | None = self._library.get_products_config()
        return config
