"""Files only the user can read, in a folder only the user can open: the rules every private file of velmora keeps.

A folder is made 0700 and a file 0600, so from the start (never widened and
narrowed after). A write goes to a new file in the same folder that then
replaces the old one, so a reader sees the old content or the new, never a
part. Writers take turns through a lock file beside it (POSIX ``flock``); where
there is no ``flock`` the last writer's content wins, still whole.

A read checks what a write checks, before it reads a byte: the folder is a
real folder (not a link) of the user's, and the file is opened without
following a link and without blocking, then refused unless it is a regular
file of the user's. So a link, a FIFO or a device put in the folder by someone
else (a state folder shared or open to others) can neither hang the command nor
feed it content, and a file too large for what it holds is not read whole.

Every failure is a ``StoreError`` whose message names the path and the
reason, never the content.
"""

from __future__ import annotations

import contextlib
import os
import secrets
import stat
from collections.abc import Iterator
from pathlib import Path

from velmora.store import StoreError

# Where the OS lacks them (Windows), a plain open: there no FIFO or link can stand in for the file.
NO_FOLLOW = getattr(os, "O_NOFOLLOW", 0)
NO_BLOCK = getattr(os, "O_NONBLOCK", 0)


def read_private_file(path: Path, max_bytes: int) -> bytes | None:
    """The content of ``path``, or None when neither it nor its folder exists.

    ``StoreError`` for a folder or a file that is not a real one of the user's
    (a link, a FIFO, another user's), for a file longer than ``max_bytes``, and
    for any failure of the OS.
    """
    if not checked_folder(path.parent):
        return None
    try:
        fd = os.open(path, os.O_RDONLY | NO_FOLLOW | NO_BLOCK)
    except FileNotFoundError:
        return None
    except OSError as error:
        raise failure("read", path, error) from error
    try:
        # Checked before anything is read, and before ``fdopen``, which refuses a folder with an error of its own.
        check_own_regular_file(path, os.fstat(fd))
    except OSError as error:
        os.close(fd)
        if isinstance(error, StoreError):
            raise
        raise failure("read", path, error) from error
    try:
        with os.fdopen(fd, "rb") as file:
            content = file.read(max_bytes + 1)
    except OSError as error:
        raise failure("read", path, error) from error
    if len(content) > max_bytes:
        raise StoreError(f"{path} is larger than the {max_bytes} bytes it may be: remove it")
    return content


def write_private_file(path: Path, content: bytes) -> None:
    """Replace ``path`` by ``content`` whole, made 0600 in its folder, which is made (or narrowed to) 0700."""
    make_private_folder(path.parent)
    temporary = path.with_name(f".{path.name}.{os.getpid()}.{secrets.token_hex(4)}.tmp")
    try:
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | NO_FOLLOW, 0o600)
        try:
            with os.fdopen(fd, "wb") as file:
                file.write(content)
                file.flush()
                os.fsync(file.fileno())
            os.replace(temporary, path)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
            raise
    except OSError as error:
        raise failure("write", path, error) from error


def remove_private_file(path: Path) -> None:
    """Remove ``path``, if it is there."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    except OSError as error:
        raise failure("remove", path, error) from error


@contextlib.contextmanager
def locked(lock_path: Path) -> Iterator[None]:
    """Hold the lock of ``lock_path`` (made 0600, its folder made 0700) for the length of the block."""
    make_private_folder(lock_path.parent)
    try:
        import fcntl
    except ImportError:  # Windows: atomic replacement alone
        yield
        return
    try:
        fd = os.open(lock_path, os.O_RDWR | os.O_CREAT | NO_FOLLOW | NO_BLOCK, 0o600)
    except OSError as error:
        raise failure("lock", lock_path, error) from error
    try:
        check_own_regular_file(lock_path, os.fstat(fd))
        fcntl.flock(fd, fcntl.LOCK_EX)
    except BaseException as error:
        os.close(fd)
        if isinstance(error, StoreError) or not isinstance(error, OSError):
            raise
        raise failure("lock", lock_path, error) from error
    try:
        yield
    finally:
        os.close(fd)  # closing releases the lock


def make_private_folder(folder: Path) -> None:
    """Make ``folder`` 0700 if it is missing; one that is there must be a real folder of the user's, narrowed to 0700."""
    try:
        os.makedirs(folder, mode=0o700, exist_ok=True)
    except FileExistsError:
        pass  # a file or a dangling link where the folder should be: told below
    except OSError as error:
        raise StoreError(f"could not make the folder {folder}: {reason(error)}") from error
    checked_folder(folder)
    try:
        status = os.stat(folder)
        if stat.S_IMODE(status.st_mode) != 0o700:
            # Made by someone else's umask or by hand: only the user may look inside.
            os.chmod(folder, 0o700)
    except OSError as error:
        raise StoreError(f"could not make the folder {folder} private: {reason(error)}") from error


def checked_folder(folder: Path) -> bool:
    """Whether ``folder`` exists; ``StoreError`` unless it is a real folder (not a link) of the user's."""
    try:
        status = os.lstat(folder)
    except FileNotFoundError:
        return False
    except OSError as error:
        raise StoreError(f"could not look at the folder {folder}: {reason(error)}") from error
    if not stat.S_ISDIR(status.st_mode):
        raise StoreError(f"{folder} is not a folder (a link or a file): remove it")
    if hasattr(os, "getuid") and status.st_uid != os.getuid():
        raise StoreError(f"the folder {folder} belongs to another user")
    return True


def check_own_regular_file(path: Path, status: os.stat_result) -> None:
    if not stat.S_ISREG(status.st_mode):
        raise StoreError(f"{path} is not a regular file: remove it")
    if hasattr(os, "getuid") and status.st_uid != os.getuid():
        raise StoreError(f"{path} belongs to another user: remove it")


def failure(what: str, path: Path, error: OSError) -> StoreError:
    if NO_FOLLOW and os.path.islink(path):
        return StoreError(f"{path} is a link: remove it")
    return StoreError(f"could not {what} {path}: {reason(error)}")


def reason(error: OSError) -> str:
    return error.strerror or type(error).__name__
