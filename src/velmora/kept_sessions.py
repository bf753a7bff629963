"""Signing in with a kept session: the front door's ``signed_in(..., keep_session=True)`` and ``velmora logout``.

A block signed in this way starts on the session the store holds for the user
at this DEGIRO address, when there is one, through a ``KeptSessionAPI`` handed
to the broker; the broker's own sign-in is used only when there is none. When
the block is left, however it is left, the session is kept for the next run
and not signed out: Ctrl-C or an error leaves a session that DEGIRO still
accepts, so it stays kept. A session that DEGIRO refused and no fresh sign-in
replaced is removed. A session that is not kept (opened by a block that ended
in an error, or refused by the store) is signed out, as a one-shot block does.

The password may be given as a function that asks for it: it is called only
when a sign-in is needed (no kept session, or DEGIRO refused it), so a run on a
kept session asks for nothing.

The store is only ever given the session id and the account number. A store
that cannot be used (a full disk, a file that is not a regular one of the
user's, a keyring that fails) costs the keeping, never the command: it is
logged as a warning on the ``velmora.store`` logger, and the block runs as a
one-shot one, signed out at the end.
"""

from __future__ import annotations

import logging
from collections.abc import Iterator
from contextlib import contextmanager
from typing import TYPE_CHECKING, Any

from velmora.store import KeptSession, SessionStore, StoreError, open_store, store_key

if TYPE_CHECKING:
    from velmora.contract import BrokerBase

logger = logging.getLogger("velmora.store")

# The keywords of the broker's sign-in that its Credentials take besides the user name and the password.
SIGN_IN_OPTIONS = ("totp_secret_key", "one_time_password", "approval_timeout", "on_approval_request", "request_timeout")


class KeepingUnavailable(Exception):
    """Sessions cannot be kept here: the reason is the message."""


def keeping_possible(broker: str) -> None:
    """Raise ``KeepingUnavailable`` unless this broker and the installed client library can keep sessions."""
    from velmora import connector
    from velmora.brokers import Brokers

    if broker != Brokers.DEGIRO:
        raise KeepingUnavailable(f"only DEGIRO sessions are kept, not {broker}")
    if not connector.in_use():
        raise KeepingUnavailable("keeping a session needs degiro-connector 3.0.36 or later")


def login_url() -> str:
    from degiro_connector.core.constants import urls

    return str(urls.LOGIN)


@contextmanager
def kept_signed_in(broker: str, sign_in: dict[str, Any], one_shot: Any) -> Iterator[BrokerBase]:
    """The broker, signed in on the kept session or afresh; ``one_shot(broker, sign_in)`` where none can be kept."""
    username = sign_in.get("username")
    try:
        keeping_possible(broker)
        key = store_key(username, login_url()) if isinstance(username, str) and username else None
        store = open_store()
        kept = usable_kept_session(store, key, sign_in)
    except KeepingUnavailable as error:
        logger.info("the session is not kept: %s", error)
        store = None
    except StoreError as error:
        # A store that cannot be read now would not take the session at the end either.
        logger.warning("the session store cannot be used, so the session is not kept but signed out: %s", error)
        store = None
    if store is None:
        with one_shot(broker=broker, **with_password(sign_in)) as signed_in_broker:
            yield signed_in_broker
        return
    if kept is not None:
        signed_in_broker = broker_on(kept, sign_in)
    else:
        signed_in_broker = broker_signed_in_afresh(broker, with_password(sign_in))
    try:
        yield signed_in_broker
    except Exception:
        keep_or_sign_out(store, key, kept, signed_in_broker, confirmed=False)
        raise
    except BaseException:
        keep_or_sign_out(store, key, kept, signed_in_broker, confirmed=True)  # Ctrl-C: the session is still good
        raise
    keep_or_sign_out(store, key, kept, signed_in_broker, confirmed=True)


def keep_or_sign_out(
    store: SessionStore, key: str | None, kept: KeptSession | None, broker: Any, confirmed: bool
) -> None:
    """Keep the block's session, or, where it is not kept (after an error, or refused by the store), sign it out."""
    if key is None or not remember(store, key, kept, broker, confirmed):
        sign_out_unkept(broker)


def with_password(sign_in: dict[str, Any]) -> dict[str, Any]:
    """``sign_in`` with the password asked for now, where it was given as a function that asks."""
    password = sign_in.get("password")
    return {**sign_in, "password": password()} if callable(password) else sign_in


def usable_kept_session(store: SessionStore, key: str | None, sign_in: dict[str, Any]) -> KeptSession | None:
    """The kept session to start on, if any; ``StoreError`` when the store cannot be read."""
    if key is None or not sign_in.get("password"):
        return None  # the broker's sign-in tells what is missing
    kept = store.get(key)
    wanted_account = sign_in.get("int_account")
    if kept is not None and wanted_account and account_number(wanted_account) != kept.int_account:
        return None  # another account of the same user (or no number at all): the broker's own sign-in
    return kept


def account_number(value: object) -> int | None:
    """An account number as the store keeps it: an int, or the digits of one; None for anything else."""
    if isinstance(value, bool):
        return None
    if isinstance(value, str) and value.isascii() and value.isdigit():
        value = int(value)
    return value if isinstance(value, int) and value > 0 else None


def broker_on(kept: KeptSession, sign_in: dict[str, Any]) -> BrokerBase:
    """A DEGIRO broker on the kept session, with nothing asked of DEGIRO yet."""
    from velmora.connector.kept_session import KeptSessionAPI
    from velmora.connector.models import Credentials
    from velmora.dutchlink import BrokerDeGiro

    options = {name: sign_in[name] for name in SIGN_IN_OPTIONS if sign_in.get(name) is not None}
    password = sign_in["password"]
    # A password still to be asked for is asked only by a fresh sign-in, should DEGIRO refuse the kept session.
    ask_password = password if callable(password) else None
    credentials = Credentials(
        username=sign_in["username"], password="" if ask_password else password, int_account=kept.int_account,
        **options,
    )
    broker = BrokerDeGiro()
    broker.int_account = kept.int_account
    broker.trading_api = KeptSessionAPI(credentials, kept.session_id, ask_password)
    return broker


def broker_signed_in_afresh(broker: str, sign_in: dict[str, Any]) -> BrokerBase:
    from velmora.selector import BrokerFactory

    signed_in_broker = BrokerFactory.create_broker(broker)
    signed_in_broker.authenticate_with_username_password(**sign_in)
    return signed_in_broker


def remember(store: SessionStore, key: str, kept: KeptSession | None, broker: Any, confirmed: bool) -> bool:
    """Keep the broker's session for the next run, or remove a refused one; whether the session is kept.

    ``confirmed``: the block ended without an error of its own. Only then is a new
    session stored: after an error, the account number may be one DEGIRO rejects,
    and a stored session with it would fail every later run too. A session that
    is not kept (and one the store refused) is the caller's to sign out.
    """
    from velmora.connector.kept_session import KeptSessionAPI, session_id_of

    api = broker.trading_api
    try:
        if isinstance(api, KeptSessionAPI) and api.refused and (api.on_kept_session or not confirmed):
            store.remove(key)
            return False
        if isinstance(api, KeptSessionAPI) and api.on_kept_session:
            return True  # the kept session itself, still accepted: it stays as it is, no write
        if not confirmed:
            return False
        session_id = session_id_of(api)
        int_account = account_number(broker.int_account)
        if session_id is None or int_account is None:
            return False
        store.put(key, KeptSession.now(session_id, int_account))
    except StoreError as error:
        logger.warning("the session store refused the session, so it is not kept but signed out: %s", error)
        return False
    return True


def sign_out_unkept(broker: Any) -> None:
    """Sign out a session this block opened and the store does not hold, as a one-shot run does.

    A failure is only logged: the block's own error, or its result, is what the caller needs.
    """
    from velmora.connector.kept_session import KeptSessionAPI, session_id_of

    api = broker.trading_api
    if session_id_of(api) is None or (isinstance(api, KeptSessionAPI) and api.on_kept_session):
        return
    try:
        broker.logout_with_username_password()
    except Exception:
        logger.warning("signing out the session that was not kept failed", exc_info=True)


class SessionNotEnded(ConnectionError):
    """DEGIRO did not end the kept session (it could not be reached, or refused the sign-out): it stays kept."""

    def __init__(self, message: str, where: str) -> None:
        super().__init__(message)
        self.where = where


def end_kept_session(username: str, request_timeout: float | None = None) -> tuple[str, bool | None]:
    """Sign the user's kept session out at DEGIRO and remove it from the store.

    The result: where the store is, and whether DEGIRO ended the session (True),
    had ended it already (False: it refused the session), or there was no kept
    session (None); the entry is removed in each case. When DEGIRO could not be
    reached, or refused the sign-out for another reason, the session may still
    be open: it stays kept, for a later call to end, and ``SessionNotEnded``
    says why. ``KeepingUnavailable`` where no session can be kept, ``StoreError``
    where the store cannot be used.
    """
    from velmora.brokers import Brokers

    keeping_possible(Brokers.DEGIRO)
    from velmora.connector.credentials import DEFAULT_REQUEST_TIMEOUT
    from velmora.connector.errors import RequestError
    from velmora.connector.kept_session import KeptSessionAPI
    from velmora.connector.models import Credentials

    store = open_store()
    key = store_key(username, login_url())
    kept = store.get(key)
    if kept is None:
        store.remove(key)  # an entry that is not a session is no use either
        return store.where, None
    # No password is needed to end a session, and none is sent: the session id is the credential.
    credentials = Credentials(
        username=username, password="-", int_account=kept.int_account,
        request_timeout=DEFAULT_REQUEST_TIMEOUT if request_timeout is None else request_timeout,
    )
    try:
        ended = KeptSessionAPI(credentials, kept.session_id).end()
    except RequestError as error:
        raise SessionNotEnded(str(error), store.where) from error
    try:
        store.remove(key)
    except StoreError as error:
        what = "DEGIRO ended the session" if ended else "DEGIRO had ended the session already"
        raise StoreError(f"{what}, but it could not be removed from the store: {error}") from error
    return store.where, ended
