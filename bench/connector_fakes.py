"""In-memory stand-ins for the client library, for benchmarks: no I/O, and
calls that cost next to nothing, so the broker's own work is what is timed."""

from __future__ import annotations

import functools
import operator
import random
import types
from typing import Any

EXCHANGE_COUNT = 200
MICS = ["XAMS", "XPAR", "XETR", "XLON", "XSWX", "XNAS", "XNYS", "XMIL", "XSTO", "XTSE", "TGAT", "CATS"]
COUNTRIES = {"XNAS": "US", "XNYS": "US", "XAMS": "NL", "XPAR": "FR", "XETR": "DE", "XLON": "GB", "XSWX": "CH"}


class Values(list):
    """A repeated field: `extend` is all the broker uses."""


class RequestList:
    def __init__(self) -> None:
        self.values = Values()


class Request:
    def __init__(self, **fields: Any) -> None:
        self.fields = fields


Update = types.SimpleNamespace(
    RequestList=RequestList, Request=Request, Option=types.SimpleNamespace(PORTFOLIO=4)
)


class ProductsRequest:
    def __init__(self) -> None:
        self.products: list[int] = []


ProductsInfo = types.SimpleNamespace(Request=ProductsRequest)


def Credentials(**fields: Any) -> dict[str, Any]:  # noqa: N802 (the library's name)
    return fields


class Account:
    """A generated portfolio with its product details and exchange list."""

    def __init__(self, positions: int, inactive_share: float = 0.0, seed: int = 7) -> None:
        rng = random.Random(seed)
        self.exchanges = [
            {"id": 100 + i, "name": f"Exchange {i}", "code": MICS[i % len(MICS)], "hiqAbbr": f"X{i}",
             "country": COUNTRIES.get(MICS[i % len(MICS)], "EU"), "city": f"City {i}",
             "micCode": MICS[i % len(MICS)]}
            for i in range(EXCHANGE_COUNT)
        ]
        # As in DEGIRO's list, one exchange has no MIC code (FundShare Matching, where funds trade).
        del self.exchanges[-1]["micCode"]
        self.rows: list[dict[str, Any]] = []
        self.products: dict[str, dict[str, Any]] = {}
        for i in range(positions):
            product_id = str(1_000_000 + i)
            if rng.random() < inactive_share:
                # Half of these are cash rows, half closed positions.
                if i % 2:
                    self.rows.append({"id": "FLATEX_EUR", "positionType": "CASH", "size": 12.5, "price": 1.0,
                                      "value": 12.5})
                else:
                    self.rows.append({"id": product_id, "positionType": "PRODUCT", "size": 0.0, "price": 10.0,
                                      "value": 0.0})
                continue
            size = float(rng.randint(1, 500))
            price = round(rng.uniform(1, 900), 2)
            self.rows.append({"id": product_id, "positionType": "PRODUCT", "size": size, "price": price,
                              "value": round(size * price, 4), "plBase": {"EUR": -size * price},
                              "breakEvenPrice": price})
            exchange = self.exchanges[rng.randrange(EXCHANGE_COUNT)]
            self.products[product_id] = {
                "id": product_id, "name": f"Company {i}", "isin": f"NL{i:010d}", "symbol": f"SYM{i}",
                "productType": "STOCK", "currency": "EUR", "exchangeId": str(exchange["id"]),
            }
        self.reply = {"response_datetime": "2026-12-16T12:00:00Z",
                      "portfolio": {"last_updated": 1, "values": self.rows}}
        self.products_info = {"data": self.products}
        self.products_config = {"exchanges": self.exchanges}


class FakeAPI:
    """The API object: every call answers at once from the account."""

    account: Account | None = None

    def __init__(self, credentials: Any) -> None:
        self.credentials = credentials

    def connect(self) -> str:
        return "session"

    def logout(self) -> bool:
        return True

    def get_client_details(self) -> dict[str, Any]:
        return {"data": {"intAccount": 31415926}}

    def get_update(self, request_list: Any) -> dict[str, Any]:
        assert self.account is not None
        return self.account.reply

    def get_products_info(self, request: Any, raw: bool) -> dict[str, Any]:
        assert self.account is not None
        return self.account.products_info

    def get_products_config(self, raw: bool) -> dict[str, Any]:
        assert self.account is not None
        return self.account.products_config


# A sign-in whose every call is a builtin that returns at once, so that
# timing the sign-in times the broker's own work: the credentials carry the
# one API object, and "creating" the API object reads it back.
ZERO_COST_API = types.SimpleNamespace(
    connect=int, logout=int, get_client_details={"data": {"intAccount": 31415926}}.copy
)


def install_zero_cost(module: types.ModuleType) -> None:
    """Like install, with a sign-in that costs next to nothing."""
    install(module)
    module.Credentials = functools.partial(types.SimpleNamespace, api=ZERO_COST_API)  # type: ignore[attr-defined]
    module.DegiroAPI = operator.attrgetter("api")  # type: ignore[attr-defined]


pb_handler = types.SimpleNamespace(message_to_dict=lambda message: message)


def install(module: types.ModuleType) -> None:
    """Replaces the client library in a broker module by these fakes."""
    module.DegiroAPI = FakeAPI  # type: ignore[attr-defined]
    module.Credentials = Credentials  # type: ignore[attr-defined]
    module.Update = Update  # type: ignore[attr-defined]
    module.ProductsInfo = ProductsInfo  # type: ignore[attr-defined]
    module.pb_handler = pb_handler  # type: ignore[attr-defined]
