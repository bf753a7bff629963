"""``cli_over_http.py`` on a disk that is full: every ``fsync`` fails with ENOSPC, as it does on a full disk.

For machines where no small full file system can be mounted (not root, no
``mount``): the store's write reaches the OS and is refused there, as it would be.
"""

import errno
import os
import runpy
from pathlib import Path


def full_disk_fsync(fd: int) -> None:
    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


if __name__ == "__main__":
    os.fsync = full_disk_fsync
    runpy.run_path(str(Path(__file__).with_name("cli_over_http.py")), run_name="__main__")
