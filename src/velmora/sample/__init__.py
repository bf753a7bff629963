"""The built-in sample account: a fictitious DEGIRO account that is read offline.

``account.json`` holds the account in DEGIRO's own JSON forms, and the user name
and password that open it (fixed test values, not secrets). The stand-in client
library in ``sandbox/`` answers from the same file.

Inside ``with sample_account() as sign_in:`` every request the client library
sends from this thread is answered by ``SampleDegiro`` from that file, so the
whole road (the broker, velmora's connector layer, degiro-connector, HTTP
requests and DEGIRO's replies) runs as for a real account, without the network::

    from velmora import read_stock_holdings
    from velmora.sample import sample_account

    with sample_account() as sign_in:
        holdings = read_stock_holdings(**sign_in)

Inside the block the account's history is read as of the sample's own day
(``velmora.sample.history.sample_today()``), as ``velmora ... --sample`` reads
it: a period without an end ends that day, and the return is the same on any
day the block is run.
"""

from __future__ import annotations

import json
import sys
from collections.abc import Iterator
from contextlib import contextmanager
from importlib.resources import files
from typing import Any, TypedDict

__all__ = ["SampleAccountUnavailableError", "SignIn", "load_account", "sample_account"]


class SignIn(TypedDict):
    """The keywords that sign in to the sample account, typed so that ``**sign_in`` type-checks."""

    username: str
    password: str


class SampleAccountUnavailableError(RuntimeError):
    """The installed client library is not the one the sample account can answer for."""


def load_account() -> dict[str, Any]:
    """The sample account as stored: user name, password and DEGIRO's replies."""
    account: dict[str, Any] = json.loads(files(__name__).joinpath("account.json").read_text(encoding="utf-8"))
    return account


@contextmanager
def sample_account() -> Iterator[SignIn]:
    """Serve the sample account inside the block, as of its own day; yields the keywords that sign in to it."""
    from velmora.history.clock import pinned_today
    from velmora.sample.history import sample_today

    account = load_account()
    sign_in = SignIn(username=account["username"], password=account["password"])
    if standin_in_use():
        # The offline stand-in (PYTHONPATH=sandbox) answers from the same file by itself.
        with pinned_today(sample_today()):
            yield sign_in
        return
    require_connector_layer()
    from velmora.connector.transport import answered_by
    from velmora.sample.replies import SampleDegiro

    with answered_by(SampleDegiro(account)), pinned_today(sample_today()):
        yield sign_in


def standin_in_use() -> bool:
    from velmora import dutchlink

    # The stand-in's API module names the file it answers from; no release of the library does.
    return hasattr(sys.modules.get(getattr(dutchlink.DegiroAPI, "__module__", "")), "SAMPLE_ACCOUNT_FILE")


def require_connector_layer() -> None:
    """Refuse unless the broker goes through velmora's own layer, whose requests the sample can answer.

    An old release of the client library (3.0.1 to 3.0.6) sends its requests
    through sessions of its own, which would reach the network.
    """
    from velmora import connector

    if not connector.in_use():
        raise SampleAccountUnavailableError(
            "the sample account needs degiro-connector 3.0.36 or later, which velmora's connector layer "
            "works over: pip install 'degiro-connector>=3.0.36,<4'"
        )
