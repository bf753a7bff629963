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
CRITICAL line on stderr. ``install()`` puts ``RedactingFilter`` on every
logger of velmora and of the HTTP stack under it (``COVERED``: urllib3, which
also warns of a reply's malformed header with the request's address, requests,
charset_normalizer and the library's own), those made later included, so every
record they make, at every level, has the secrets taken out of its message,
its arguments, its exception text and its stack: session ids, ``jsessionid``,
in-app tokens, passwords, one-time codes and setup keys. A handler anywhere
(``logging.basicConfig``, or ``velmora -v``'s on ``velmora``) receives these
records already redacted.

The old releases of the library (3.0.1 to 3.0.6), which ``velmora.dutchlink``
uses as they are, log through their own loggers, all under ``degiro_connector``
(``OLD_LIBRARY_LOGGER``): the sign-in reply at INFO, each failed request's
address at CRITICAL, which Python's last-resort handler would print on stderr
with no logging configured. ``route_old_library()``, called when the module
binds such a release, hands their records to ``velmora.degiro`` at DEBUG, with
the same filter, and keeps them from going further on their own.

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
from collections.abc import Callable
from typing import Any

LOGGER_NAME = "velmora.degiro"
HIDDEN = "<hidden>"

# The namespaces whose loggers may see a request's address, a reply or a credential: velmora's (the
# library's records come through ``velmora.degiro``, its session store logs under velmora's
# ``TimedSessions``), the HTTP stack's, and the library's own module loggers. Each logger in them
# gets the filter, whatever its depth.
COVERED = ("velmora", "urllib3", "requests", "charset_normalizer", "degiro_connector")

# The old releases' loggers: the API's, each action's and each storage's, all named by their modules.
OLD_LIBRARY_LOGGER = "degiro_connector"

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


def covered(name: str) -> bool:
    """Whether the logger ``name`` is one of ``COVERED`` or below one."""
    return any(name == top or name.startswith(top + ".") for top in COVERED)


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
        # Those made already; a copy, as another thread may be making one (then through the new method).
        for name, logger in manager.loggerDict.copy().items():
            if isinstance(logger, logging.Logger) and covered(name):
                logger.addFilter(_filter)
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


class ToLibraryLogger(logging.Handler):
    """Hands each record it gets to ``velmora.degiro``, at DEBUG, where the redacting filter takes it."""

    def __init__(self) -> None:
        super().__init__(logging.NOTSET)
        self.target = logging.getLogger(LOGGER_NAME)

    def emit(self, record: logging.LogRecord) -> None:
        target = self.target
        if not target.isEnabledFor(logging.DEBUG):
            return
        try:
            moved = logging.makeLogRecord(vars(record))
            moved.name, moved.levelno, moved.levelname = LOGGER_NAME, logging.DEBUG, "DEBUG"
            target.handle(moved)
        except Exception:  # noqa: BLE001  (as every handler: a failure to log is reported, not raised)
            self.handleError(record)


_to_library_logger = ToLibraryLogger()


def route_old_library() -> None:
    """Send the old library's records to ``velmora.degiro`` at DEBUG, redacted, and nowhere else; once per process.

    Its loggers' level is left to the application when it set one; otherwise
    every record is made, so that a handler on ``velmora`` at DEBUG sees them
    as it sees the current library's.
    """
    install()
    logger = logging.getLogger(OLD_LIBRARY_LOGGER)
    with _install_lock:
        if _to_library_logger in logger.handlers:
            return
        logger.addHandler(_to_library_logger)
        logger.propagate = False
        if logger.level == logging.NOTSET:
            logger.setLevel(logging.DEBUG)
