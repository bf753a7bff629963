"""Signing in with a kept session: the front door's ``signed_in(..., keep_session=True)`` and ``velmora logout``.

A block signed in this way starts on the session the store holds for the user
at this DEGIRO address, when there is one, through a ``KeptSessionAPI`` handed
to the broker; the broker's own sign-in is used only when there is none. When
the block is left, however it is left, the session is kept for the next run
and not signed out: Ctrl-C or an error leaves a session that DEGIRO still
accepts, so it stays kept. A session that DEGIRO refused and no fresh sign-in
replaced is removed.

The password may be given as a function that asks for it: it is called only
when a sign-in is needed (no kept session, or DEGIRO refused it), so a run on a
kept session asks for nothing.

The store is only ever given the session id and the account number. A store
that cannot be used costs the keeping, never the command: it is logged, and
the block runs as a one-shot one.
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
    try:
        keeping_possible(broker)
        store = open_store()
    except (KeepingUnavailable, StoreError) as error:
        logger.info("the session is not kept: %s", error)
        with one_shot(broker=broker, **with_password(sign_in)) as signed_in_broker:
            yield signed_in_broker
        return
    username = sign_in.get("username")
    key = store_key(username, login_url()) if isinstance(username, str) and username else None
    kept = usable_kept_session(store, key, sign_in)
    if kept is not None:
        signed_in_broker = broker_on(kept, sign_in)
    else:
        signed_in_broker = broker_signed_in_afresh(broker, with_password(sign_in))
    try:
        yield signed_in_broker
    except Exception:
        if key is not None:
            remember(store, key, kept, signed_in_broker, confirmed=False)
        sign_out_unkept(signed_in_broker)
        raise
    except BaseException:
        if key is not None:
            remember(store, key, kept, signed_in_broker, confirmed=True)  # Ctrl-C: the session is still good
        raise
    if key is not None:
        remember(store, key, kept, signed_in_broker, confirmed=True)


def with_password(sign_in: dict[str, Any]) -> dict[str, Any]:
    """``sign_in`` with the password asked for now, where it was given as a function that asks."""
    password = sign_in.get("password")
    return {**sign_in, "password": password()} if callable(password) else sign_in


def usable_kept_session(store: SessionStore, key: str | None, sign_in: dict[str, Any]) -> KeptSession | None:
    if key is None or not sign_in.get("password"):
        return None  # the broker's sign-in tells what is missing
    try:
        kept = store.get(key)
    except StoreError as error:
        logger.warning("the kept session could not be read, signing in afresh: %s", error)
        return None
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


def remember(store: SessionStore, key: str, kept: KeptSession | None, broker: Any, confirmed: bool) -> None:
    """Keep the broker's session for the next run, or remove a refused one.

    ``confirmed``: the block ended without an error of its own. Only then is a new
    session stored: after an error, the account number may be one DEGIRO rejects,
    and a stored session with it would fail every later run too.
    """
    from velmora.connector.kept_session import KeptSessionAPI, session_id_of

    api = broker.trading_api
    try:
        if isinstance(api, KeptSessionAPI) and api.refused and (api.on_kept_session or not confirmed):
            store.remove(key)
            return
        if not confirmed:
            return
        session_id = session_id_of(api)
        int_account = account_number(broker.int_account)
        if session_id is None or int_account is None:
            return
        if kept is not None and (kept.session_id, kept.int_account) == (session_id, int_account):
            return  # unchanged: no write
        store.put(key, KeptSession.now(session_id, int_account))
    except StoreError as error:
        logger.warning("the session could not be kept: %s", error)


def sign_out_unkept(broker: Any) -> None:
    """After an error, a session opened by this block is not kept: it is signed out, as without keeping."""
    from velmora.connector.kept_session import KeptSessionAPI, session_id_of

    api = broker.trading_api
    if session_id_of(api) is None or (isinstance(api, KeptSessionAPI) and api.on_kept_session):
        return
    try:
        broker.logout_with_username_password()
    except Exception:
        # The block's error is what the caller needs to see.
        logger.warning("signing out after an error failed too", exc_info=True)


def end_kept_session(username: str) -> tuple[str, bool | None]:
    """Sign the user's kept session out at DEGIRO and remove it from the store.

    The result: where the store is, and whether DEGIRO ended the session (True),
    had ended it already (False), or there was no kept session (None). The entry
    is removed in every case. ``KeepingUnavailable`` where no session can be kept.
    """
    from velmora.brokers import Brokers

    keeping_possible(Brokers.DEGIRO)
    from velmora.connector.kept_session import KeptSessionAPI
    from velmora.connector.models import Credentials

    store = open_store()
    key = store_key(username, login_url())
    kept = store.get(key)
    if kept is None:
        store.remove(key)  # an entry that is not a session is no use either
        return store.where, None
    try:
        # No password is needed to end a session, and none is sent: the session id is the credential.
        api = KeptSessionAPI(Credentials(username=username, password="-", int_account=kept.int_account), kept.session_id)
        ended = api.logout() is True
    finally:
        store.remove(key)
    return store.where, ended
