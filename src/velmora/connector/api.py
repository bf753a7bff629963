"""``API``: the object ``velmora.dutchlink`` binds as ``DegiroAPI``, over the current client library.

It takes the operations and arguments of the old library and answers as it did:
``get_update`` gives DEGIRO's reply, which ``pb_handler.message_to_dict`` turns into
the old rows; ``get_products_info`` and ``get_products_config`` give DEGIRO's JSON,
as they did with ``raw=True``. Where the library gives up on a request and
answers None, the reason is raised instead: DEGIRO's HTTP error, with its
status and its own text (``RequestRefusedError``), or the time limit
(``RequestTimeoutError``); otherwise None, as the library answers. ``logout``
answers as the library does. The sign-in (``connect``) waits for an approval in
the DEGIRO app when DEGIRO asks for one, and every HTTP request has one
deadline for the whole of it. Inside ``static_cache.kept_a_day()`` (the front
door's blocks) the products' details and the dictionary are answered from the
day's cache where it has them (``static_cache``).

The library logs through ``velmora.degiro`` at DEBUG, without secrets
(``redaction``): its own loggers are not used.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, TypeVar

import requests
from degiro_connector.core.constants import urls
from degiro_connector.core.models.model_connection import ModelConnection
from degiro_connector.trading.api import API as LibraryAPI
from degiro_connector.trading.models.credentials import Credentials as LibraryCredentials

from velmora.connector import errors, redaction, sign_in, static_cache
from velmora.connector.credentials import Credentials
from velmora.connector.models import ProductsInfo, Update
from velmora.connector.transport import TimedSessions

Reply = TypeVar("Reply")


class QuietLibraryAPI(LibraryAPI):
    """The library's API whose actions log through velmora's logger, not their own module loggers.

    The library hands its actions no logger: each would take the logger of its
    module, out of reach of the redaction.
    """

    def setup_one_action(self, action: str) -> None:
        super().setup_one_action(action)
        vars(self)[action]._logger = self._logger


class API:
    def __init__(self, credentials: Credentials) -> None:
        if not isinstance(credentials, Credentials):
            raise TypeError(
                f"credentials must be velmora.connector.models.Credentials, not {type(credentials).__name__}"
            )
        connection = ModelConnection(timeout=LibraryAPI.TRADING_TIMEOUT)
        hooks: dict[str, Any] = connection.build_hooks()  # type: ignore[no-untyped-call]
        self._sessions = TimedSessions(credentials.request_timeout, hooks=hooks)
        library_credentials = credentials.library_credentials
        redaction.known.add(
            self, library_credentials.password, library_credentials.totp_secret_key,
            library_credentials.one_time_password,
        )
        self._library = QuietLibraryAPI(
            library_credentials,
            connection_storage=connection,
            logger=redaction.library_logger(),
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
            self._library, self._sessions, self._approval_timeout, self._on_approval_request,
            on_secret=lambda secret: redaction.known.add(self, secret),
        )
        session_id: str = self._library.connection_storage.session_id
        redaction.known.add(self, session_id)
        return session_id

    def _answered(self, what: str, request: Callable[[], Reply | None]) -> Reply | None:
        """The library's reply to ``request``; when it gave up, why, raised."""
        self._sessions.forget()
        reply = request()
        if reply is None:
            reason = self._reason(what)
            if reason is not None:
                raise reason
        return reply

    def _reason(self, what: str) -> errors.RequestError | None:
        sessions = self._sessions
        if isinstance(sessions.failure, requests.Timeout):
            return errors.RequestTimeoutError(
                f"DEGIRO did not answer the {what} within {sessions.timeout:g} s: try again later, "
                "or allow more time with request_timeout"
            )
        refusal = sessions.refusal
        if refusal is not None:
            said = f": {redaction.redact(refusal.text)}" if refusal.text else " without an explanation"
            return errors.RequestRefusedError(
                f"DEGIRO refused the {what} with HTTP {refusal.status}{said}",
                refusal.status,
                redaction.redact(refusal.text),
            )
        return None

    def get_client_details(self) -> dict[str, Any] | None:
        return self._answered("client details request", self._library.get_client_details)

    def logout(self) -> bool | None:
        done: bool | None = self._library.logout()
        return done

    def get_update(self, request_list: Update.RequestList, raw: bool = False) -> dict[str, Any] | None:
        # DEGIRO's own form in either case: the library's model holds the same nested rows.
        requests_wanted = list(request_list.values)
        reply: dict[str, Any] | None = self._answered(
            "portfolio request", lambda: self._library.get_update(request_list=requests_wanted, raw=True)
        )
        return reply

    def get_products_info(self, request: ProductsInfo.Request, raw: bool = False) -> Any:
        products = [int(product) for product in request.products]

        def ask(numbers: list[int]) -> Any:
            return self._answered(
                "product details request", lambda: self._library.get_products_info(product_list=numbers, raw=raw)
            )

        # Only DEGIRO's JSON is kept a day, not the library's typed reply.
        cache = static_cache.for_address(urls.PRODUCTS_INFO) if raw else None
        return ask(products) if cache is None else cache.products_info(products, ask)

    def get_products_config(self, raw: bool = False) -> dict[str, Any] | None:
        # The library gives the JSON in any case and no longer takes ``raw``.
        def ask() -> dict[str, Any] | None:
            config: dict[str, Any] | None = self._answered(
                "product configuration request", self._library.get_products_config
            )
            return config

        cache = static_cache.for_address(urls.PRODUCT_SEARCH_DICTIONARY)
        return ask() if cache is None else cache.dictionary(ask)
