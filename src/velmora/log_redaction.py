"""Secrets taken out of every log record of velmora and of the HTTP stack under it, whichever broker is used.

A session id or an API key lets whoever holds it act as the user, so none may
reach a log. ``install()`` puts ``RedactingFilter`` on every logger of velmora
and of the HTTP stack under it (``COVERED``: urllib3, which logs each request's
address at DEBUG and warns of a reply's malformed header with it, requests,
charset_normalizer; a broker's layer adds its client library's namespace with
``cover``), those made later included, so every record they make, at every
level, has the secrets taken out of its message, its arguments, its exception
text and its stack. A handler anywhere (``logging.basicConfig``, or ``velmora
-v``'s on ``velmora``) receives these records already redacted.

Two nets: the names a broker gives its secrets (``hide_names``: DEGIRO's are
registered by ``velmora.connector.redaction``), wherever they stand before a
``=`` or ``:``; and the values themselves (``known``), which a broker's layer
registers while an object that knows them is alive (Trading 212's key and
secret, DEGIRO's session id and password).
"""

from __future__ import annotations

import logging
import re
import threading
import weakref
from collections.abc import Callable

HIDDEN = "<hidden>"

# The namespaces whose loggers may see a request's address, a reply or a credential: velmora's (a
# client library's records come through ``velmora.degiro``, the session store logs under velmora's
# ``TimedSessions``) and the HTTP stack's; a broker's layer adds its client library's with ``cover``.
# Each logger in them gets the filter, whatever its depth.
COVERED = ("velmora", "urllib3", "requests", "charset_normalizer")

# Shorter values are left to the names: a short one would blot out ordinary text.
SHORTEST_VALUE = 6

# The names a broker gives its secrets (regular expressions), registered by its layer (``hide_names``).
_secret_names: list[str] = []
_named_secret: re.Pattern[str] | None = None
_covered: tuple[str, ...] = COVERED
_names_lock = threading.Lock()


def hide_names(*patterns: str) -> None:
    """Hide the value after each of these names (regular expressions), wherever it stands before ``=`` or ``:``."""
    global _named_secret
    with _names_lock:
        _secret_names.extend(pattern for pattern in patterns if pattern not in _secret_names)
        _named_secret = re.compile(
            r"(?P<name>\b(?:" + "|".join(_secret_names) + r"))"
            r"(?P<between>['\"]?\s*[:=]\s*)"
            r"(?P<value>'[^']*'|\"[^\"]*\"|[^\s&;?,'\"()\[\]{}<>]+)",
            re.IGNORECASE,
        )


def _hide_value(match: re.Match[str]) -> str:
    value = match["value"]
    shown = f"{value[0]}{HIDDEN}{value[0]}" if value[:1] in ("'", '"') else HIDDEN
    return f"{match['name']}{match['between']}{shown}"


class _Known:
    """The secret values of the live API objects, each registered by its owner."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._by_owner: weakref.WeakKeyDictionary[object, set[str]] = weakref.WeakKeyDictionary()

    def add(self, owner: object, *values: object) -> None:
        found = {value for value in values if isinstance(value, str) and len(value) >= SHORTEST_VALUE}
        if found:
            with self._lock:
                self._by_owner.setdefault(owner, set()).update(found)

    def values(self) -> list[str]:
        with self._lock:
            every = set().union(*self._by_owner.values()) if self._by_owner else set()
        return sorted(every, key=len, reverse=True)  # a longer value first, so no part of it is left


known = _Known()


def redact(text: str) -> str:
    """``text`` without any secret it holds."""
    named = _named_secret
    if named is not None:
        text = named.sub(_hide_value, text)
    for value in known.values():
        text = text.replace(value, HIDDEN)
    return text


class RedactingFilter(logging.Filter):
    """Takes the secrets out of every record, which it always lets through."""

    def filter(self, record: logging.LogRecord) -> bool:
        try:
            message = record.getMessage()
        except Exception:  # noqa: BLE001  (arguments that do not fit the message: shown as they are)
            message = f"{record.msg!s} {record.args!r}"
        record.msg = redact(message)
        record.args = None
        if record.exc_info:
            text = logging.Formatter().formatException(record.exc_info)
            record.exc_text = redact(text)
            # Handlers format exc_info anew only when it is set; the text stays, redacted.
            record.exc_info = None
        elif record.exc_text:
            record.exc_text = redact(record.exc_text)
        if record.stack_info:
            record.stack_info = redact(record.stack_info)
        return True


_filter = RedactingFilter()
_installed = False
_install_lock = threading.Lock()


def covered(name: str) -> bool:
    """Whether the logger ``name`` is one of ``COVERED`` (or those ``cover`` added) or below one."""
    return any(name == top or name.startswith(top + ".") for top in _covered)


def cover(namespace: str) -> None:
    """Put the loggers of ``namespace`` (a client library's) among the covered ones, those made already too."""
    global _covered
    with _install_lock:
        if namespace in _covered:
            return
        _covered = (*_covered, namespace)
        if _installed:
            _filter_existing()


class _FilteringNewLoggers:
    """The logging manager's ``getLogger``, which also puts the filter on a covered logger.

    A logger's filters see only the records made on that logger, not those its
    children pass up, so each covered logger needs the filter of its own, those
    made after ``install()`` too (a module of urllib3 or requests imported later,
    such as urllib3's SOCKS support, makes its own; an application may make
    ``urllib3.x`` to give it a handler). Every logger, new or
    not, is handed out by the one manager, and this stands in for its method on
    that object alone. The other ways were worse: a filter on the handlers is
    not ours to set (the application's); a record factory or a logger class is
    one per process, would see every record of every library, and is often set
    by the application or a framework, which would undo it or be undone.
    """

    def __init__(self, get_logger: Callable[[str], logging.Logger]) -> None:
        self.get_logger = get_logger

    def __call__(self, name: str) -> logging.Logger:
        logger = self.get_logger(name)
        if covered(name) and _filter not in logger.filters:
            logger.addFilter(_filter)
        return logger


def install() -> None:
    """Put the redacting filter on every covered logger, now and as they are made; once per process."""
    global _installed
    with _install_lock:
        if _installed:
            return
        manager = logging.Logger.manager
        manager.getLogger = _FilteringNewLoggers(manager.getLogger)  # type: ignore[method-assign]
        _filter_existing()
        _installed = True


def _filter_existing() -> None:
    """The filter on every covered logger made already (under ``_install_lock``)."""
    # A copy, as another thread may be making one (then through the new method).
    for name, logger in logging.Logger.manager.loggerDict.copy().items():
        if isinstance(logger, logging.Logger) and covered(name) and _filter not in logger.filters:
            logger.addFilter(_filter)
