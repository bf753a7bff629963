"""What the Trading 212 broker's tests share: both implementations of
``velmora.t212link`` and a recording stand-in of ``Trading212API``."""

import importlib
import types

IMPLEMENTATIONS = {
    name: types.SimpleNamespace(
        t212link=importlib.import_module(f"{package}.t212link"),
        contract=importlib.import_module(f"{package}.contract"),
    )
    for name, package in (("native", "velmora"), ("twin", "twin"))
}

SUMMARY = {"id": 1, "currency": "EUR", "totalValue": 1000.0, "cash": {"availableToTrade": 100.0},
           "investments": {"currentValue": 900.0}}


def position(ticker, quantity=1.0, *, name="Company", isin="XX0000000000", currency="EUR"):
    return {"instrument": {"ticker": ticker, "name": name, "isin": isin, "currency": currency},
            "quantity": quantity, "currentPrice": 10.0, "averagePricePaid": 9.0}


class RecordingAPI:
    """Trading212API's stand-in: answers from class attributes, records every call in `calls`."""

    calls: list = []
    made: list = []
    summary = SUMMARY
    positions_reply: list = []
    instruments_reply: list = []
    exchanges_reply: list = []
    failure: BaseException | None = None  # raised by account_summary

    def __init__(self, api_key, api_secret, **options):
        self.made.append(((api_key, api_secret), options))
        self.closed = False

    def _answer(self, name, reply):
        self.calls.append(name)
        return reply

    def account_summary(self):
        self.calls.append("account_summary")
        if self.failure is not None:
            raise self.failure
        return self.summary

    def positions(self):
        return self._answer("positions", self.positions_reply)

    def instruments(self):
        return self._answer("instruments", self.instruments_reply)

    def exchanges(self):
        return self._answer("exchanges", self.exchanges_reply)

    def close(self):
        self.calls.append("close")
        self.closed = True


def recording_api(**answers):
    """A fresh RecordingAPI class with its own call log and answers."""
    return type("RecordingAPI", (RecordingAPI,), {"calls": [], "made": [], **answers})
