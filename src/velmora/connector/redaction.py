"""The client library's log, under velmora's name and without the secrets of a sign-in.

The library logs the whole sign-in reply (the session id in it) at INFO, the
address of each failed request (``;jsessionid=`` and ``sessionId=`` in it) at
CRITICAL, and the in-app token on every poll of an approval in the DEGIRO app;
urllib3 logs each request's address at DEBUG. A session id lets whoever holds
it act as the user, so none of that may reach a log.

``library_logger()`` is what the layer hands the library in place of its own
loggers. Its records go to the logger ``velmora.degiro`` (``LOGGER_NAME``), at
DEBUG whatever level the library chose: velmora reports its own failures
through its exceptions, so a refused request or a poll is detail, never a
CRITICAL line on stderr. ``install()`` puts ``RedactingFilter`` on that logger,
on ``velmora`` itself and on urllib3's request loggers, so every record they
make, at every level, has the secrets taken out of its message, its arguments,
its exception text and its stack: session ids, ``jsessionid``, in-app tokens,
passwords, one-time codes and setup keys. A handler put on ``velmora`` (for
example by ``velmora -v``) receives the library's records already redacted.

Two nets: the names the library and DEGIRO give these values (``sessionId``,
``jsessionid``, ``inAppToken``, ``password``, ``oneTimePassword``,
``totp_secret_key`` and their other spellings), wherever they stand before a
``=`` or ``:``; and the values themselves, which the layer registers while an
API object that knows them is alive.
"""

from __future__ import annotations

import logging
import re
import threading
import weakref
from typing import Any

LOGGER_NAME = "velmora.degiro"
HIDDEN = "<hidden>"

# urllib3's loggers that write a request's address.
REQUEST_LOGGERS = ("urllib3.connectionpool", "urllib3.util.retry")
# The library's session store logs under the module of its class, which is velmora's ``TimedSessions``.
SESSIONS_LOGGER = "velmora.connector.transport"

# Shorter values are left to the names: a short one would blot out ordinary text.
SHORTEST_VALUE = 6

_SECRET_NAMES = (
    r"j?session[_-]?id",
    r"in[_-]?app[_-]?token",
    r"password",
    r"one[_-]?time[_-]?password",
    r"totp[_-]?secret(?:[_-]?key)?",
)
_NAMED_SECRET = re.compile(
    r"(?P<name>\b(?:" + "|".join(_SECRET_NAMES) + r"))"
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
    text = _NAMED_SECRET.sub(_hide_value, text)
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


def install() -> None:
    """Put the redacting filter on velmora's loggers and urllib3's request loggers; once per process."""
    global _installed
    with _install_lock:
        if _installed:
            return
        for name in ("velmora", LOGGER_NAME, SESSIONS_LOGGER, *REQUEST_LOGGERS):
            logging.getLogger(name).addFilter(_filter)
        _installed = True


class LibraryLogger:
    """What the library gets for a logger: each of its records goes to ``velmora.degiro`` at DEBUG.

    The library calls ``debug`` to ``fatal`` with a message and its arguments,
    as on a ``logging.Logger``; the level it chose is not kept.
    """

    def __init__(self) -> None:
        self.logger = logging.getLogger(LOGGER_NAME)

    def log(self, level: int, msg: object, *args: Any, **kwargs: Any) -> None:
        if self.logger.isEnabledFor(logging.DEBUG):
            self.logger.debug(msg, *args, **kwargs)

    def debug(self, msg: object, *args: Any, **kwargs: Any) -> None:
        self.log(logging.DEBUG, msg, *args, **kwargs)

    def info(self, msg: object, *args: Any, **kwargs: Any) -> None:
        self.log(logging.INFO, msg, *args, **kwargs)

    def warning(self, msg: object, *args: Any, **kwargs: Any) -> None:
        self.log(logging.WARNING, msg, *args, **kwargs)

    warn = warning

    def error(self, msg: object, *args: Any, **kwargs: Any) -> None:
        self.log(logging.ERROR, msg, *args, **kwargs)

    def exception(self, msg: object, *args: Any, exc_info: Any = True, **kwargs: Any) -> None:
        self.log(logging.ERROR, msg, *args, exc_info=exc_info, **kwargs)

    def critical(self, msg: object, *args: Any, **kwargs: Any) -> None:
        self.log(logging.CRITICAL, msg, *args, **kwargs)

    fatal = critical

    def isEnabledFor(self, level: int) -> bool:  # noqa: N802  (logging's name)
        return self.logger.isEnabledFor(logging.DEBUG)


def library_logger() -> logging.Logger:
    """The logger to hand the client library; typed as a ``Logger``, which it stands in for."""
    install()
    return LibraryLogger()  # type: ignore[return-value]
