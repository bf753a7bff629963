"""Kept sessions in ``sessions.json`` in the user's state folder, a private file (``private_file``).

Every change reads the file, changes one entry and writes it whole, under the
lock on ``sessions.lock`` beside it, so two commands that finish together both
leave their session in. A file whose content is not a store of ours (not JSON,
JSON of another shape or nested too deep, an unknown format) holds no session
anyone can use: it reads as empty, with a warning, and the next write replaces
it. A file that cannot be read safely at all is a ``StoreError``.
"""

from __future__ import annotations

import json
import logging
from pathlib import Path
from typing import Any

from velmora.store import KeptSession, StoreError
from velmora.store.private_file import locked, read_private_file, remove_private_file, write_private_file

FILE_NAME = "sessions.json"
LOCK_NAME = "sessions.lock"
FORMAT = 1
# Some thousand sessions: far more than anyone keeps, far less than memory can hold.
MAX_BYTES = 1 << 20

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
    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.path = folder / FILE_NAME
        self.where = str(self.path)
        self._told_unreadable = False  # the warning is given once, not at each read of the same file

    def get(self, key: str) -> KeptSession | None:
        return KeptSession.from_json(self._entries().get(key))

    def put(self, key: str, session: KeptSession) -> None:
        with locked(self.folder / LOCK_NAME):
            entries = self._entries()
            entries[key] = session.to_json()
            self._save(entries)

    def remove(self, key: str) -> bool:
        with locked(self.folder / LOCK_NAME):
            entries = self._entries()
            if key not in entries:
                return False
            del entries[key]
            self._save(entries)
        return True

    def _entries(self) -> dict[str, Any]:
        text = read_private_file(self.path, MAX_BYTES)
        if text is None:
            return {}
        try:
            content = json.loads(text)
        except (ValueError, RecursionError):  # RecursionError: arrays or objects nested too deep
            content = None
        ours = isinstance(content, dict) and content.get("format") == FORMAT and isinstance(content.get("sessions"), dict)
        if not ours:
            # Not ours, or from an unknown version: the sessions in it are lost, nothing more.
            if not self._told_unreadable:
                logger.warning("the session store %s could not be read; it is started afresh", self.path)
                self._told_unreadable = True
            return {}
        # Only the entries that are sessions are written back: whatever else an entry holds
        # (written by hand, or by another program) is no use, and might not even be written out again.
        entries: dict[str, Any] = {}
        for key, entry in content["sessions"].items():
            session = KeptSession.from_json(entry)
            if session is not None:
                entries[key] = session.to_json()
        return entries

    def _save(self, entries: dict[str, Any]) -> None:
        if not entries:
            remove_private_file(self.path)  # nothing kept: no file left behind either
            return
        text = json.dumps({"format": FORMAT, "sessions": entries}, indent=1, sort_keys=True).encode()
        write_private_file(self.path, text)
