"""A program that logs everything to stderr while it reads a fake Trading 212 every way the layer can.

Meant for a fresh interpreter (see test_trading212_layer.py). It calls
``logging.basicConfig(level=logging.DEBUG)`` first, as a program may, then reads
the summary, the positions, every page of each history kind and the instrument
list, sits out a 429, and meets a wrong key, a key of the other environment and a
key without a scope, logging each failure with its traceback. stderr is left to
the caller; stdout gets one JSON object: every secret stderr must not hold, and
what was read.
"""

from __future__ import annotations

import base64
import dataclasses
import json
import logging
import sys


WRONG_SECRET = "wrong-secret-1234"


def main() -> None:
    logging.basicConfig(level=logging.DEBUG)

    from fake_trading212_server import FakeTrading212Server

    from velmora.trading212.api import Trading212API

    log = logging.getLogger("velmora.check")
    with FakeTrading212Server() as server:
        server.most_per_page = 20
        live, demo = server.keys["live"], server.keys["demo"]
        narrow = server.add_key("live", scopes={"account"})
        secrets = [WRONG_SECRET, base64.b64encode(f"{live.key}:{WRONG_SECRET}".encode()).decode()]
        for key in (live, demo, narrow):
            secrets += [key.key, key.secret, base64.b64encode(f"{key.key}:{key.secret}".encode()).decode()]
        server.force_429("/equity/positions", times=1, reset_in=0.3)
        read = {}
        with Trading212API(live.key, live.secret, base_url=server.base_url("live")) as api:
            log.debug("reading with %r", api)
            read["summary"] = api.account_summary()["id"]
            read["positions"] = len(api.positions())
            read["orders"] = len(api.orders())
            read["dividends"] = len(api.dividends())
            read["transactions"] = len(api.transactions())
            read["instruments"] = len(api.instruments())
        refused = [(demo, "live", "account_summary"), (live, "demo", "account_summary"),
                   (narrow, "live", "positions"), (dataclasses.replace(live, secret=WRONG_SECRET), "live", "orders")]
        read["refused"] = []
        for key, environment, method in refused:
            with Trading212API(key.key, key.secret, environment=environment,
                               base_url=server.base_url(environment)) as api:
                try:
                    getattr(api, method)()
                except PermissionError as error:
                    log.exception("refused: %s", error)
                    read["refused"].append(str(error))
    json.dump({"secrets": secrets, "read": read}, sys.stdout)


if __name__ == "__main__":
    main()
