"""Trading 212's instrument list kept a day on disk, one file per base URL.

The list is about 5 MB, may be asked for once in 50 seconds, and changes a few
times a day at most, so ``Trading212API.instruments()`` keeps it in the user's
cache folder (``platformdirs``: ``$XDG_CACHE_HOME/velmora/trading212`` on Linux)
for ``KEPT_SECONDS`` after it was read. The file is named after the base URL
(live and practice money apart, a proxy apart), never after the key: every key of
an account sees the same list, and a file name is no place for a key.

The file keeps the rules of every private file of velmora
(``velmora.store.private_file``): 0600 in a 0700 folder, written whole through a
new file that replaces the old, writers taking turns through a lock, read only
when it is a regular file of the user's. A file that cannot be read or written
costs a request, never the command: the trouble is logged as a warning on
``velmora.store`` once per file and run, and Trading 212 is asked.
"""

from __future__ import annotations

import hashlib
import json
import logging
import math
import re
import time
from pathlib import Path
from typing import Any
from urllib.parse import urlsplit

from velmora.store import StoreError
from velmora.store.private_file import locked, read_private_file, write_private_file

KEPT_SECONDS = 24 * 60 * 60
FOLDER_NAME = "trading212"  # in velmora's cache folder
LOCK_NAME = "instruments.lock"
FORMAT = 1
# The list is some 5 MB; a file far larger is none of ours.
MAX_BYTES = 64 << 20
WHAT = "the cache of Trading 212's instrument list"

logger = logging.getLogger("velmora.store")
_told: set[Path | str] = set()


def tell(about: Path | str, message: str, *args: object) -> None:
    if about not in _told:
        _told.add(about)
        logger.warning(message, *args)


def cache_folder() -> Path:
    """``velmora/trading212`` in the user's cache folder."""
    import platformdirs

    folder = Path(platformdirs.user_cache_dir("velmora", appauthor=False)) / FOLDER_NAME
    if not folder.is_absolute():
        # A relative folder would land wherever the command happens to run.
        raise StoreError(f"the cache folder {str(folder)!r} is not an absolute path: set XDG_CACHE_HOME or HOME")
    return folder


def file_name(base_url: str) -> str:
    """The file of one base URL: its scheme, host, port and path (never a user or password in the address)."""
    parts = urlsplit(base_url)
    address = "_".join(str(part) for part in (parts.scheme, parts.hostname, parts.port, parts.path.strip("/")) if part)
    name = re.sub(r"[^A-Za-z0-9.-]", "_", address)
    if len(name) > 100:
        name = name[:80] + "_" + hashlib.sha256(address.encode()).hexdigest()[:16]
    return f"instruments_{name}.json"


class InstrumentsCache:
    """The kept instrument list of one base URL."""

    def __init__(self, base_url: str) -> None:
        self.base_url = base_url
        self.path: Path | None = None
        try:
            self.path = cache_folder() / file_name(base_url)
        except (OSError, ValueError) as error:
            tell("the folder", "%s is not used: %s", WHAT, error)

    def read(self) -> list[dict[str, Any]] | None:
        """The list when it was kept less than a day ago, else None."""
        if self.path is None:
            return None
        try:
            text = read_private_file(self.path, MAX_BYTES)
        except OSError as error:  # a StoreError among them
            tell(self.path, "%s could not be read, Trading 212 is asked: %s", WHAT, error)
            return None
        if text is None:
            return None
        try:
            content = json.loads(text)
        except (ValueError, RecursionError):
            content = None
        if not (isinstance(content, dict) and content.get("format") == FORMAT and content.get("base_url") == self.base_url
                and is_instrument_list(content.get("instruments"))):
            tell(self.path, "%s %s could not be read; it is started afresh", WHAT, self.path)
            return None
        if not within_a_day(content.get("saved_at"), time.time()):
            return None
        instruments: list[dict[str, Any]] = content["instruments"]
        return instruments

    def write(self, instruments: list[dict[str, Any]]) -> None:
        """Keep ``instruments``; a failure is logged, and the list read stands."""
        if self.path is None:
            return
        text = json.dumps({"format": FORMAT, "base_url": self.base_url, "saved_at": time.time(),
                           "instruments": instruments}).encode()
        try:
            with locked(self.path.parent / LOCK_NAME):
                write_private_file(self.path, text)
        except OSError as error:  # a StoreError among them, and a full disk
            tell(self.path, "%s could not be written: %s", WHAT, error)


def is_instrument_list(value: Any) -> bool:
    return isinstance(value, list) and all(isinstance(entry, dict) for entry in value)


def within_a_day(saved_at: Any, now: float) -> bool:
    if isinstance(saved_at, bool) or not isinstance(saved_at, (int, float)) or not math.isfinite(saved_at):
        return False
    return 0 <= now - saved_at < KEPT_SECONDS
