"""Kept sessions in the OS keyring, one entry per key, through the ``keyring`` package."""

from __future__ import annotations

import json
import logging
from typing import Any

from velmora.store import KeptSession, StoreError

SERVICE = "velmora DEGIRO session"

logger = logging.getLogger("velmora.store")


def usable_keyring() -> Any | None:
    """The keyring backend, when it is a real one; None for keyring's "fail" and "null" backends.

    ``PYTHON_KEYRING_BACKEND`` chooses the backend as keyring documents it.
    """
    try:
        import keyring
    except ImportError:
        return None
    try:
        backend = keyring.get_keyring()
        priority = backend.priority
    except Exception:  # noqa: BLE001  (a backend that cannot even say its priority is no backend)
        logger.debug("the keyring backend could not be loaded", exc_info=True)
        return None
    return backend if priority > 0 else None


class KeyringStore:
    def __init__(self, backend: Any) -> None:
        self.backend = backend
        self.where = f"the keyring ({type(backend).__module__}.{type(backend).__name__})"

    def get(self, key: str) -> KeptSession | None:
        text = self._call("read", self.backend.get_password, SERVICE, key)
        if text is None:
            return None
        try:
            return KeptSession.from_json(json.loads(text))
        except (ValueError, TypeError, RecursionError):  # not JSON text, or nested too deep: no session
            return None

    def put(self, key: str, session: KeptSession) -> None:
        self._call("write", self.backend.set_password, SERVICE, key, json.dumps(session.to_json()))

    def remove(self, key: str) -> bool:
        import keyring.errors

        if self._call("read", self.backend.get_password, SERVICE, key) is None:
            return False
        try:
            self._call("remove", self.backend.delete_password, SERVICE, key)
        except StoreError as error:
            if isinstance(error.__cause__, keyring.errors.PasswordDeleteError):
                return False
            raise
        return True

    def _call(self, what: str, operation: Any, *args: str) -> Any:
        try:
            return operation(*args)
        except Exception as error:  # noqa: BLE001  (a backend's failures are its own: each costs only the keeping)
            raise StoreError(f"could not {what} the kept session in {self.where}: {type(error).__name__}") from error
