"""Run a command as a person at a terminal runs it: in a pseudo-terminal of a given size.

The child gets the terminal as its controlling terminal (so that ``getpass``
reads from it, and a typed Ctrl-C or Ctrl-D reaches it as at a real one) and the
default SIGINT disposition, whatever the test run inherited. Whatever the
terminal shows is collected as bytes, carriage returns and erase sequences
included.
"""

from __future__ import annotations

import fcntl
import os
import select
import signal
import struct
import subprocess
import termios
import time


def child_defaults() -> None:
    """In the child, before exec: SIGINT as a shell's child gets it, even when this run ignores it."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def as_terminal_session() -> None:
    child_defaults()
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Terminal:
    def __init__(self, argv, env, cwd=None, columns=80, rows=24, stdout=None, stderr=None):
        """``stdout``/``stderr``: None for the terminal, or a file object or descriptor to use instead."""
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        try:
            self.process = subprocess.Popen(
                argv, stdin=slave, stdout=slave if stdout is None else stdout,
                stderr=slave if stderr is None else stderr, env=env, cwd=cwd, preexec_fn=as_terminal_session,
            )
        finally:
            os.close(slave)
        self.shown = b""

    def read_until(self, text: str, timeout: float = 60) -> bytes:
        """What the terminal shows, read until ``text`` is among it."""
        deadline = time.monotonic() + timeout
        while text.encode() not in self.shown:
            assert time.monotonic() < deadline, self.shown
            if self._read(1) is False:  # the command closed the terminal without showing it
                assert text.encode() in self.shown, self.shown
        return self.shown

    def type(self, text: str) -> None:
        os.write(self.master, text.encode())

    def finish(self, timeout: float = 60) -> tuple[int, str]:
        """The exit status, and all the terminal showed, once the command has ended."""
        deadline = time.monotonic() + timeout
        while self._read(max(0.0, deadline - time.monotonic())) and time.monotonic() < deadline:
            pass
        try:
            returncode = self.process.wait(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.close()
            raise AssertionError(f"still running after {timeout} s; the terminal showed {self.shown!r}") from None
        self.close()
        return returncode, self.shown.decode("utf-8", "replace")

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.master >= 0:
            os.close(self.master)
            self.master = -1

    def _read(self, timeout: float) -> bool | None:
        """Reads what is there: None when nothing came in time, False once the command has closed the terminal."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return None
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # EIO: every descriptor of the terminal's other side is closed
            return False
        self.shown += chunk
        return bool(chunk)
