"""Kept sessions in a file only the user can read: ``sessions.json`` in the user's state folder.

The folder is 0700 and the file 0600, created so from the start (never widened
and narrowed after). A write goes to a new file in the same folder that then
replaces the old one, so a reader sees the old content or the new, never a
part. Writers take turns through a lock on ``sessions.lock`` beside it (POSIX
``flock``), so two commands that finish together both leave their session in;
where there is no ``flock`` the last writer's content wins, still whole.
"""

from __future__ import annotations

import contextlib
import json
import logging
import os
import secrets
import stat
from collections.abc import Iterator
from pathlib import Path
from typing import Any

from velmora.store import KeptSession, StoreError

FILE_NAME = "sessions.json"
LOCK_NAME = "sessions.lock"
FORMAT = 1

logger = logging.getLogger("velmora.store")


def default_folder() -> Path:
    """``velmora`` in the user's state folder: $XDG_STATE_HOME (or ~/.local/state) on Linux."""
    import platformdirs

    folder = Path(platformdirs.user_state_dir("velmora", appauthor=False))
    if not folder.is_absolute():
        # A relative folder would land wherever the command happens to run.
        raise StoreError(f"the state folder {str(folder)!r} is not an absolute path: set XDG_STATE_HOME or HOME")
    return folder


class FileStore:
    # What a file of this kind is named and called, and where its entries are in it: the
    # cache of DEGIRO's static data (``velmora.connector.static_cache``) is such a file too.
    lock_name = LOCK_NAME
    section = "sessions"
    what = "the session store"

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.path = folder / FILE_NAME
        self.where = str(self.path)

    def get(self, key: str) -> KeptSession | None:
        return KeptSession.from_json(self._read().get(key))

    def put(self, key: str, session: KeptSession) -> None:
        with self._locked():
            entries = self._read()
            entries[key] = session.to_json()
            self._write(entries)

    def remove(self, key: str) -> bool:
        with self._locked():
            entries = self._read()
            if key not in entries:
                return False
            del entries[key]
            self._write(entries)
        return True

    # --- the file

    def _read(self) -> dict[str, Any]:
        try:
            fd = os.open(self.path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
        except FileNotFoundError:
            return {}
        except OSError as error:
            raise StoreError(f"could not read {self.path}: {error.strerror}") from error
        with os.fdopen(fd, "rb") as file:
            owner = os.fstat(file.fileno()).st_uid
            if hasattr(os, "getuid") and owner != os.getuid():
                raise StoreError(f"{self.path} belongs to another user: remove it")
            text = file.read()
        try:
            content = json.loads(text)
        except ValueError:
            content = None
        if not (isinstance(content, dict) and content.get("format") == FORMAT and isinstance(content.get(self.section), dict)):
            # Not ours, or from an unknown version: the sessions in it are lost, nothing more.
            logger.warning("%s %s could not be read; it is started afresh", self.what, self.path)
            return {}
        sessions: dict[str, Any] = content[self.section]
        return sessions

    def _write(self, entries: dict[str, Any]) -> None:
        if not entries:
            # Nothing kept: no file left behind either.
            with contextlib.suppress(FileNotFoundError):
                os.unlink(self.path)
            return
        text = json.dumps({"format": FORMAT, self.section: entries}, indent=1, sort_keys=True).encode()
        temporary = self.folder / f".{self.path.name}.{os.getpid()}.{secrets.token_hex(4)}.tmp"
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0), 0o600)
        try:
            with os.fdopen(fd, "wb") as file:
                file.write(text)
                file.flush()
                os.fsync(file.fileno())
            os.replace(temporary, self.path)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
            raise

    @contextlib.contextmanager
    def _locked(self) -> Iterator[None]:
        self._make_folder()
        try:
            import fcntl
        except ImportError:  # Windows: atomic replacement alone
            yield
            return
        fd = os.open(self.folder / self.lock_name, os.O_RDWR | os.O_CREAT | getattr(os, "O_NOFOLLOW", 0), 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            yield
        finally:
            os.close(fd)  # closing releases the lock

    def _make_folder(self) -> None:
        try:
            os.makedirs(self.folder, mode=0o700, exist_ok=True)
            status = os.lstat(self.folder)
        except OSError as error:
            raise StoreError(f"could not make the folder {self.folder}: {error.strerror}") from error
        if not stat.S_ISDIR(status.st_mode):
            raise StoreError(f"{self.folder} is not a folder (a link or a file): remove it")
        if hasattr(os, "getuid") and status.st_uid != os.getuid():
            raise StoreError(f"the folder {self.folder} belongs to another user")
        if stat.S_IMODE(status.st_mode) != 0o700:
            # Made by someone else's umask or by hand: only the user may look inside.
            os.chmod(self.folder, 0o700)
