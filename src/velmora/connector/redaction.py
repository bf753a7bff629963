"""The client library's log, under velmora's name, and the names DEGIRO gives its secrets.

The library logs the whole sign-in reply (the session id in it) at INFO, the
address of each failed request (``;jsessionid=`` and ``sessionId=`` in it) at
CRITICAL, and the in-app token on every poll of an approval in the DEGIRO app;
urllib3 logs each request's address at DEBUG. ``velmora.log_redaction`` takes
the secrets out of every record of velmora's loggers and the HTTP stack's; this
module adds DEGIRO's part, on import: the names the library and DEGIRO give
these values (``sessionId``, ``jsessionid``, ``inAppToken``, ``password``,
``oneTimePassword``, ``totp_secret_key`` and their other spellings), and the
library's own loggers (``degiro_connector``) among those covered.

``library_logger()`` is what the layer hands the library in place of its own
loggers. Its records go to the logger ``velmora.degiro`` (``LOGGER_NAME``), at
DEBUG whatever level the library chose: velmora reports its own failures
through its exceptions, so a refused request or a poll is detail, never a
CRITICAL line on stderr.

The old releases of the library (3.0.1 to 3.0.6), which ``velmora.dutchlink``
uses as they are, log through their own loggers, all under ``degiro_connector``
(``OLD_LIBRARY_LOGGER``): the sign-in reply at INFO, each failed request's
address at CRITICAL, which Python's last-resort handler would print on stderr
with no logging configured. ``route_old_library()``, called when the module
binds such a release, hands their records to ``velmora.degiro`` at DEBUG, with
the same filter, and keeps them from going further on their own.
"""

from __future__ import annotations

import logging
import threading
from typing import Any

from velmora import log_redaction
from velmora.log_redaction import HIDDEN, known, redact

__all__ = ["HIDDEN", "LOGGER_NAME", "OLD_LIBRARY_LOGGER", "known", "library_logger", "redact", "route_old_library"]

LOGGER_NAME = "velmora.degiro"

# The old releases' loggers: the API's, each action's and each storage's, all named by their modules.
OLD_LIBRARY_LOGGER = "degiro_connector"

SECRET_NAMES = (
    r"j?session[_-]?id",
    r"in[_-]?app[_-]?token",
    r"password",
    r"one[_-]?time[_-]?password",
    r"totp[_-]?secret(?:[_-]?key)?",
)

log_redaction.hide_names(*SECRET_NAMES)
# The library's module loggers, the current release's too, may see a request's address or a reply.
log_redaction.cover(OLD_LIBRARY_LOGGER)

_route_lock = threading.Lock()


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
    log_redaction.install()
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
    log_redaction.install()
    logger = logging.getLogger(OLD_LIBRARY_LOGGER)
    with _route_lock:
        if _to_library_logger in logger.handlers:
            return
        logger.addHandler(_to_library_logger)
        logger.propagate = False
        if logger.level == logging.NOTSET:
            logger.setLevel(logging.DEBUG)
