"""DEGIRO's static data kept a day on disk: the products' details and DEGIRO's dictionary.

A product's name, ISIN, symbol, exchange, currency and type, and DEGIRO's
dictionary (its exchanges, countries, product types), change a few times a
year, yet every command would ask for them again. Inside ``kept_a_day()`` this
layer's ``API`` answers them from a file in the user's cache folder
(``platformdirs``), one file per DEGIRO address, for a day after they were
read; a product that is not there, or not for a day, is asked for, with only
the missing products in the request. Prices, quantities and values are never
kept: of a product, only the details named in ``STATIC_DETAILS``, and a product
answered from the file carries only those.

``kept_a_day(refresh=True)`` reads everything afresh and keeps what came.
Outside the block nothing is kept: the broker used on its own asks DEGIRO each
time. Requests answered by a transport adapter (the sample account,
``transport.answered_by``) are not DEGIRO's, and are never kept either.

The file keeps the rules of every private file of velmora
(``velmora.store.private_file``): 0600 in a 0700 folder, written whole through
a new file that replaces the old, writers taking turns through a lock, read
only when it is a regular file of the user's (never through a link, never
blocking on a FIFO). A file that cannot be read or written costs the speed,
never the command: the failure is logged as a warning on ``velmora.store`` (once
per file and run), and DEGIRO is asked. A file whose content is not a cache of ours is started afresh
by the next write; one that cannot be read safely is left as it is.
"""

from __future__ import annotations

import json
import logging
import math
import re
import time
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from contextvars import ContextVar
from pathlib import Path
from typing import Any, cast
from urllib.parse import urlsplit

from velmora.store import StoreError
from velmora.store.private_file import locked, read_private_file, write_private_file

KEPT_SECONDS = 24 * 60 * 60
FOLDER_NAME = "degiro"  # in velmora's cache folder
LOCK_NAME = "static.lock"
FORMAT = 1
# DEGIRO's dictionary is some hundred kilobytes; a file far larger is none of ours.
MAX_BYTES = 16 << 20
# Of a product's details, those kept: what identifies it and where it trades, nothing of its price.
STATIC_DETAILS = ("id", "name", "isin", "symbol", "exchangeId", "currency", "productType", "productTypeId")
# A kept product without one of these is of no use to the broker, which reads them all.
NEEDED_DETAILS = ("name", "isin", "symbol", "exchangeId", "currency")

logger = logging.getLogger("velmora.store")

Reply = dict[str, Any]


class _Use:
    def __init__(self, refresh: bool) -> None:
        self.refresh = refresh


_in_use: ContextVar[_Use | None] = ContextVar("velmora_static_cache", default=None)


@contextmanager
def kept_a_day(refresh: bool = False) -> Iterator[None]:
    """Answer static data from the cache inside the block; with ``refresh``, read it afresh and keep it."""
    token = _in_use.set(_Use(refresh))
    try:
        yield
    finally:
        _in_use.reset(token)


def for_address(url: str) -> StaticCache | None:
    """The cache of the DEGIRO address ``url`` is on, or None where nothing is kept."""
    use = _in_use.get()
    if use is None:
        return None
    from velmora.connector.transport import answering_adapter

    if answering_adapter() is not None:
        return None
    try:
        return StaticCache(cache_folder(), file_name(url), use.refresh)
    except (OSError, ValueError) as error:
        tell("the folder", "%s is not used: %s", WHAT, error)
        return None


def cache_folder() -> Path:
    """``velmora/degiro`` in the user's cache folder: $XDG_CACHE_HOME (or ~/.cache) on Linux."""
    import platformdirs

    folder = Path(platformdirs.user_cache_dir("velmora", appauthor=False)) / FOLDER_NAME
    if not folder.is_absolute():
        # A relative folder would land wherever the command happens to run.
        raise StoreError(f"the cache folder {str(folder)!r} is not an absolute path: set XDG_CACHE_HOME or HOME")
    return folder


def file_name(url: str) -> str:
    """The file of one DEGIRO address (scheme, host and port; never a user or password in the address)."""
    parts = urlsplit(url)
    address = "_".join(str(part) for part in (parts.scheme, parts.hostname, parts.port) if part)
    return re.sub(r"[^A-Za-z0-9.-]", "_", address) + ".json"


WHAT = "the cache of DEGIRO's static data"
_told: set[Path | str] = set()  # the files (and the folder) whose trouble was told, once a run, not at each use


def tell(about: Path | str, message: str, *args: object) -> None:
    if about not in _told:
        _told.add(about)
        logger.warning(message, *args)


class CacheFile:
    """``{"format": 1, "static": {...}}`` in a private file: the sections of the static data, by name."""

    def __init__(self, folder: Path, name: str) -> None:
        self.path = folder / name
        self.lock = folder / LOCK_NAME

    def read(self) -> dict[str, Any]:
        """The sections; none when the file is missing or its content is not ours. ``StoreError`` when unsafe."""
        text = read_private_file(self.path, MAX_BYTES)
        if text is None:
            return {}
        try:
            content = json.loads(text)
        except (ValueError, RecursionError):  # RecursionError: arrays or objects nested too deep
            content = None
        if not (isinstance(content, dict) and content.get("format") == FORMAT and isinstance(content.get("static"), dict)):
            tell(self.path, "%s %s could not be read; it is started afresh", WHAT, self.path)
            return {}
        sections: dict[str, Any] = content["static"]
        return sections

    def write(self, sections: dict[str, Any]) -> None:
        text = json.dumps({"format": FORMAT, "static": sections}, sort_keys=True).encode()
        write_private_file(self.path, text)


class StaticCache:
    """The kept static data of one DEGIRO address."""

    def __init__(self, folder: Path, name: str, refresh: bool) -> None:
        self._file = CacheFile(folder, name)
        self._refresh = refresh

    # --- the products' details

    def products_info(self, products: Sequence[int], ask: Callable[[list[int]], Reply | None]) -> Reply | None:
        """DEGIRO's products info reply for ``products``; ``ask(ids)`` asks DEGIRO for those not kept."""
        kept = {} if self._refresh else self._kept_products()
        wanted = [str(number) for number in dict.fromkeys(products)]
        missing = [int(number) for number in wanted if number not in kept]
        if not missing:
            return {"data": {number: kept[number] for number in wanted}}
        reply = ask(missing)
        if not (isinstance(reply, dict) and isinstance(reply.get("data"), dict)):
            return reply  # DEGIRO's own failure, told as without the cache
        fresh: dict[str, Any] = reply["data"]
        self._keep_products(fresh)
        if not kept:
            return reply
        # In the order asked for; a product DEGIRO does not know stays out, as in its own answer.
        merged = {number: kept[number] if number in kept else fresh[number] for number in wanted
                  if number in kept or number in fresh}
        return {**reply, "data": merged}

    def _kept_products(self) -> dict[str, dict[str, Any]]:
        products = self._read().get("products")
        if not isinstance(products, dict):
            return {}
        now = time.time()
        return {number: entry["details"] for number, entry in products.items() if usable_product(entry, now)}

    def _keep_products(self, fresh: dict[str, Any]) -> None:
        now = time.time()
        entries = {str(number): {"saved_at": now, "details": static_details(details)}
                   for number, details in fresh.items() if isinstance(details, dict)}
        kept = {number: entry for number, entry in entries.items() if usable_product(entry, now)}
        if kept:
            self._update("products", lambda products: {**fresh_only(products, usable_product, now), **kept})

    # --- DEGIRO's dictionary

    def dictionary(self, ask: Callable[[], Reply | None]) -> Reply | None:
        """DEGIRO's dictionary (its products config); ``ask()`` asks DEGIRO when it is not kept."""
        if not self._refresh:
            entry = self._read().get("dictionary")
            kept = entry.get("value") if isinstance(entry, dict) else None
            if within_a_day(entry, time.time()) and is_dictionary(kept):
                return cast(Reply, kept)
        reply = ask()
        if is_dictionary(reply):
            self._update("dictionary", lambda _: {"saved_at": time.time(), "value": reply})
        return reply

    # --- the file

    def _read(self) -> dict[str, Any]:
        try:
            return self._file.read()
        except OSError as error:  # a StoreError among them
            tell(self._file.path, "%s could not be read, DEGIRO is asked: %s", WHAT, error)
            return {}

    def _update(self, section: str, change: Callable[[Any], Any]) -> None:
        """Write the file with ``section`` changed; a failure is logged, and the answer stands."""
        try:
            with locked(self._file.lock):
                sections = self._file.read()
                sections[section] = change(sections.get(section))
                self._file.write(sections)
        except OSError as error:  # a StoreError among them, and a full disk
            tell(self._file.path, "%s could not be written: %s", WHAT, error)


def static_details(details: dict[str, Any]) -> dict[str, Any]:
    return {key: details[key] for key in STATIC_DETAILS if key in details}


def fresh_only(entries: Any, usable: Callable[[Any, float], bool], now: float) -> dict[str, Any]:
    """The entries still good; a file's others (outdated, or not entries at all) are dropped."""
    if not isinstance(entries, dict):
        return {}
    return {key: entry for key, entry in entries.items() if usable(entry, now)}


def within_a_day(entry: Any, now: float) -> bool:
    if not isinstance(entry, dict):
        return False
    saved_at = entry.get("saved_at")
    if isinstance(saved_at, bool) or not isinstance(saved_at, (int, float)) or not math.isfinite(saved_at):
        return False
    return 0 <= now - saved_at < KEPT_SECONDS


def usable_product(entry: Any, now: float) -> bool:
    if not within_a_day(entry, now):
        return False
    details = entry.get("details")
    return (isinstance(details, dict) and all(key in details for key in NEEDED_DETAILS)
            and all(key in STATIC_DETAILS and is_scalar(value) for key, value in details.items()))


def is_dictionary(value: Any) -> bool:
    """Whether ``value`` is a dictionary the broker can use: its exchanges a list of objects."""
    exchanges = value.get("exchanges") if isinstance(value, dict) else None
    return isinstance(exchanges, list) and all(isinstance(exchange, dict) for exchange in exchanges)


def is_scalar(value: Any) -> bool:
    return value is None or isinstance(value, (str, int, float, bool))
