"""``KeptSessionAPI``: an API object on a session that an earlier run opened, and DEGIRO may have ended since.

It is built from the stored session id and account number, with the full
credentials in memory as for any sign-in, and makes no request of its own: the
first data request is the test of the session. When DEGIRO refuses that session
(HTTP 401, or the client library's None before any request on it was answered),
it signs in afresh, once, and asks again; the caller sees only the answer, and
``refused`` tells the front door that the stored session is to be replaced.
With ``ask_password`` the password is asked for only then: a run on a session
DEGIRO still accepts needs none.
Every action of the client library is watched so, whichever module calls it.
Requests sent side by side (``side_by_side``) that DEGIRO refuses together
cost one fresh sign-in, made in the caller's own thread (where a prompt or the
approval wait belongs), after which each is asked again.
``end()`` signs the session out, and tells a session DEGIRO had ended already
from a DEGIRO that could not be reached.

``session_id_of(api)`` reads the session id of any of this layer's API objects,
for the front door to store.
"""

from __future__ import annotations

import logging
import threading
from collections.abc import Callable
from typing import Any, TypeVar, cast

import requests

from degiro_connector.trading.api import API as LibraryAPI

from velmora.connector import errors, redaction, side_by_side
from velmora.connector.api import API, QuietLibraryAPI
from velmora.connector.credentials import Credentials

Reply = TypeVar("Reply")

HTTP_UNAUTHORIZED = 401

logger = logging.getLogger("velmora.connector")


class KeptSessionAPI(API):
    def __init__(
        self, credentials: Credentials, session_id: str, ask_password: Callable[[], str] | None = None
    ) -> None:
        super().__init__(credentials)
        self._ask_password = ask_password
        self._library.connection_storage.session_id = session_id
        # Taken out of every log record, as a session this object signs in with is.
        redaction.known.add(self, session_id)
        # Every data request goes through the watch, whoever makes it: this layer's own
        # operations and any module that calls the library's actions on ``_library``.
        self._library = cast(QuietLibraryAPI, RefusalWatchingLibrary(self._library, self))
        self.on_kept_session = True  # False once signed in afresh
        self.refused = False  # DEGIRO refused the kept session
        self._kept_session_answered = False  # a request on the kept session was answered
        self._statuses = threading.local()  # the HTTP status of this thread's last request
        self._renewals = 0  # fresh sign-ins so far
        self._renewing = threading.Lock()

    def __repr__(self) -> str:
        return f"<velmora.connector.KeptSessionAPI of {self.credentials.username!r}>"

    def connect(self) -> str:
        if self._ask_password is not None:
            password = self._ask_password()
            self._ask_password = None
            redaction.known.add(self, password)
            self.credentials.password = password
        session_id = super().connect()
        self.on_kept_session = False
        return session_id

    def end(self) -> bool:
        """Sign the session out at DEGIRO: True when DEGIRO ended it now, False when it had ended it already.

        Only DEGIRO's refusal of the session (HTTP 401) means it had ended. No
        answer is not a refusal, and the session may still be open then:
        ``RequestTimeoutError`` when DEGIRO did not answer in time, ``RequestError``
        when it could not be reached at all, ``RequestRefusedError`` when it
        refused the sign-out for another reason (a server error, maintenance).
        """
        self._sessions.forget()
        if self._library.logout() is not None:
            return True  # answered without an HTTP error
        refusal = self._sessions.refusal
        if refusal is not None and refusal.status == HTTP_UNAUTHORIZED:
            return False
        if isinstance(self._sessions.failure, requests.Timeout):
            raise errors.RequestTimeoutError(
                f"DEGIRO could not be reached: no answer to the sign-out within {self._sessions.timeout:g} s"
            )
        reason = self._reason("sign-out")
        if isinstance(reason, errors.RequestRefusedError):
            raise reason
        raise errors.RequestError("DEGIRO could not be reached: the connection failed")

    def asked(self, request: Callable[[], Reply]) -> Reply:
        """The reply to ``request()``, asked again once after a fresh sign-in when DEGIRO refused the kept session."""
        self._watch_statuses()
        self._statuses.last = None
        renewals = self._renewals
        on_kept_session = self.on_kept_session
        reply = request()
        if on_kept_session and self._refused(reply):
            status = self._statuses.last
            if side_by_side.in_worker():
                raise side_by_side.AskAgainAfter(lambda: self._renew(renewals, status))
            self._renew(renewals, status)
            reply = request()
        elif reply is not None:
            self._kept_session_answered = True
        return reply

    def _renew(self, renewals: int, status: int | None) -> None:
        """Sign in afresh, unless that was done since the refused request was sent."""
        with self._renewing:
            if self._renewals != renewals:
                return
            self.refused = True
            logger.info("DEGIRO no longer accepts the kept session (HTTP %s); signing in afresh", status)
            self.connect()
            self._renewals += 1

    def _refused(self, reply: object) -> bool:
        if self._statuses.last == HTTP_UNAUTHORIZED:
            return True
        # The library answers None for any failure; before the kept session has been
        # answered once, that is taken for a refusal of it, unless DEGIRO was not reached
        # at all or not in time, which a fresh sign-in would not mend.
        if self._sessions.failure is not None:
            return False
        return reply is None and not self._kept_session_answered

    def _watch_statuses(self) -> None:
        # The library makes one HTTP session per thread; each gets the hook once.
        session = self._library.session_storage.session
        hooks = session.hooks.setdefault("response", [])
        if self._note_status not in hooks:
            session.hooks["response"] = [*hooks, self._note_status]

    def _note_status(self, response: requests.Response, *args: object, **kwargs: object) -> None:
        self._statuses.last = response.status_code


class RefusalWatchingLibrary:
    """The client library's API object, whose data requests go through ``KeptSessionAPI.asked``.

    Signing in and out, and every attribute that is not one of the library's
    actions (its credentials, its connection and session storage), pass through as they are.
    """

    PASSED_THROUGH = frozenset({"connect", "logout"})

    def __init__(self, library: LibraryAPI, owner: KeptSessionAPI) -> None:
        object.__setattr__(self, "_wrapped", library)
        object.__setattr__(self, "_owner", owner)

    def __getattr__(self, name: str) -> Any:
        library = self._wrapped
        value = getattr(library, name)
        if name in self.PASSED_THROUGH or name not in library.action_list or not callable(value):
            return value
        owner = self._owner

        def watched(*args: Any, **kwargs: Any) -> Any:
            return owner.asked(lambda: getattr(library, name)(*args, **kwargs))

        return watched

    def __setattr__(self, name: str, value: Any) -> None:
        setattr(self._wrapped, name, value)


def session_id_of(api: object) -> str | None:
    """The session id an API object of this layer holds, or None (another object, or no live session)."""
    if not isinstance(api, API):
        return None
    try:
        session_id: str = api._library.connection_storage.session_id
    except (ConnectionError, TimeoutError):
        return None
    return session_id or None
