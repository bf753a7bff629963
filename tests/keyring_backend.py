"""A keyring backend for tests: its entries in the JSON file that VELMORA_TEST_KEYRING names.

A command started by a test gets it through keyring's own switch,
``PYTHON_KEYRING_BACKEND=keyring_backend.FileKeyring``, and the test reads the
file to see exactly what was handed to "the keyring". Never the user's keyring.
"""

import fcntl
import json
import os
from contextlib import contextmanager

from keyring.backend import KeyringBackend
from keyring.errors import PasswordDeleteError


class FileKeyring(KeyringBackend):
    priority = 1  # a real backend, as far as velmora can tell

    @property
    def path(self):
        return os.environ["VELMORA_TEST_KEYRING"]

    @contextmanager
    def _entries(self):
        with open(self.path + ".lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                with open(self.path, encoding="utf-8") as file:
                    entries = json.load(file)
            except FileNotFoundError:
                entries = {}
            before = dict(entries)
            yield entries
            if entries != before:
                with open(self.path, "w", encoding="utf-8") as file:
                    json.dump(entries, file)

    def get_password(self, service, username):
        with self._entries() as entries:
            return entries.get(f"{service}/{username}")

    def set_password(self, service, username, password):
        with self._entries() as entries:
            entries[f"{service}/{username}"] = password

    def delete_password(self, service, username):
        with self._entries() as entries:
            if entries.pop(f"{service}/{username}", None) is None:
                raise PasswordDeleteError("no such entry")
