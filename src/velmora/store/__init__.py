"""Where a DEGIRO session is kept between runs, so that the next run need not sign in again.

A kept session is the session id and the account number, under a key made of
the user name and DEGIRO's address; never the password, a one-time code or the
authenticator's setup key. The session id alone lets its holder read the
account until DEGIRO ends the session, so it goes where the user's other
secrets go: the OS keyring when a real one is there (``keyring``), otherwise a
file only the user can read, in the user's state folder (``platformdirs``).

``open_store()`` picks the place; each store offers ``get``, ``put`` and ``remove``.
"""

from __future__ import annotations

import math
import time
from dataclasses import dataclass
from typing import Any, Protocol


class StoreError(OSError):
    """A store cannot be used safely: another user's folder, a FIFO or a link for a file, a full disk, a failing keyring."""


@dataclass(frozen=True)
class KeptSession:
    session_id: str
    int_account: int
    saved_at: float

    def __repr__(self) -> str:
        # The session id stays out of reprs and tracebacks.
        return f"KeptSession(int_account={self.int_account!r}, saved_at={self.saved_at!r})"

    @classmethod
    def now(cls, session_id: str, int_account: int) -> KeptSession:
        return cls(session_id, int_account, time.time())

    def to_json(self) -> dict[str, Any]:
        return {"session_id": self.session_id, "int_account": self.int_account, "saved_at": self.saved_at}

    @classmethod
    def from_json(cls, entry: Any) -> KeptSession | None:
        """The session an entry holds, or None for an entry that is not one (written by hand, or cut short)."""
        if not isinstance(entry, dict):
            return None
        session_id, int_account, saved_at = entry.get("session_id"), entry.get("int_account"), entry.get("saved_at")
        if not (isinstance(session_id, str) and session_id and session_id.isprintable()):
            return None
        if isinstance(int_account, bool) or not isinstance(int_account, int) or int_account <= 0:
            return None
        if isinstance(saved_at, bool) or not isinstance(saved_at, (int, float)):
            return None
        try:
            saved_at = float(saved_at)
        except OverflowError:  # an int beyond any float
            return None
        if not math.isfinite(saved_at):
            return None
        return cls(session_id, int_account, saved_at)


class SessionStore(Protocol):
    where: str  # said to the user: the keyring's name, or the file's path

    def get(self, key: str) -> KeptSession | None: ...

    def put(self, key: str, session: KeptSession) -> None: ...

    def remove(self, key: str) -> bool: ...


def store_key(username: str, login_url: str) -> str:
    """The key of a user's session at one DEGIRO address (a test's fake DEGIRO never meets a real account's)."""
    from urllib.parse import urlsplit

    parts = urlsplit(login_url)
    return f"{username} at {parts.scheme}://{parts.netloc}"


def open_store() -> SessionStore:
    """The OS keyring when a real one is there, else the file in the user's state folder."""
    from velmora.store.keyring_entries import KeyringStore, usable_keyring

    backend = usable_keyring()
    if backend is not None:
        return KeyringStore(backend)
    from velmora.store.session_file import FileStore, default_folder

    return FileStore(default_folder())
