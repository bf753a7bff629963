"""A one-line status on stderr while the command waits: for DEGIRO's answers, and for an approval in the app.

The line is drawn in place (a carriage return, then the text, the rest of the
line erased) and erased before anything else is written. It is drawn only when
stderr is a terminal: in a log file or a pipe it would be noise. No colour is
used, so there is nothing for ``NO_COLOR`` to turn off.
"""

from __future__ import annotations

import sys
import threading
from time import monotonic
from typing import TextIO

from velmora.cli.tables import ellipsis_for, shorten, terminal_width

ERASE_LINE = "\r\x1b[K"
TICK_SECONDS = 0.25  # often enough that the seconds shown never skip one


def is_terminal(stream: TextIO | None) -> bool:
    try:
        return stream is not None and stream.isatty()
    except ValueError:  # closed
        return False


def left_text(seconds: float) -> str:
    """``1:52`` for 112 seconds; never below ``0:00``."""
    whole = max(0, int(seconds + 0.999))
    return f"{whole // 60}:{whole % 60:02d}"


class Status:
    def __init__(self, stream: TextIO | None = None) -> None:
        self.stream = sys.stderr if stream is None else stream
        self.enabled = is_terminal(self.stream)
        self.dots = ellipsis_for(self.stream)
        self._lock = threading.Lock()
        self._shown = False
        self._stop = threading.Event()
        self._ticker: threading.Thread | None = None

    def show(self, text: str) -> None:
        """Replace the status with ``text`` (``...`` at its end stands for an ellipsis)."""
        self._stop_ticker()
        with self._lock:
            self._draw(text.replace("...", self.dots))

    def count_down(self, text: str, seconds: float, then: str | None = None) -> None:
        """``text: 1:52 left``, redrawn as the seconds pass, until the status is replaced or cleared.

        With ``then``, the status becomes ``then`` when the time is up, and the count-down ends.
        """
        self._stop_ticker()
        if not self.enabled:
            return
        deadline = monotonic() + seconds
        stop = self._stop = threading.Event()

        def tick() -> None:
            while True:
                with self._lock:
                    if stop.is_set():
                        return
                    left = deadline - monotonic()
                    if then is not None and left <= 0:
                        self._draw(then.replace("...", self.dots))
                        return
                    self._draw(f"{text}: {left_text(left)} left")
                if stop.wait(TICK_SECONDS):
                    return

        self._ticker = threading.Thread(target=tick, name="velmora status", daemon=True)
        self._ticker.start()

    def clear(self) -> None:
        self._stop_ticker()
        with self._lock:
            if self._shown:
                self._write(ERASE_LINE)
                self._shown = False

    def _stop_ticker(self) -> None:
        self._stop.set()
        if self._ticker is not None and self._ticker is not threading.current_thread():
            self._ticker.join()
        self._ticker = None

    def _draw(self, text: str) -> None:
        if not self.enabled:
            return
        width = terminal_width(self.stream) or 80
        # One cell short of the width: a line that fills it makes some terminals wrap.
        self._write(ERASE_LINE + shorten(text, width - 1, self.dots))
        self._shown = True

    def _write(self, text: str) -> None:
        try:
            self.stream.write(text)
            self.stream.flush()
        except (OSError, ValueError):
            self.enabled = False  # stderr went away: there is no one to show a status to
