"""The sample Trading 212 account: a fictitious account, answered offline.

The JSON files beside this module hold Trading 212's replies for one account
kept in euros, as of ``sample_today()``: the account summary, the positions
(Apple, a fractional quantity after a 2-for-1 split; a London ETF; SAP on
Xetra; Adyen on Euronext Amsterdam), a subset of the instrument and exchange
lists, and the history: the orders with their fills (a product bought and sold
again, a split, an order cancelled unfilled), the dividends, and the deposits,
withdrawals, a transfer and a fee. Every figure agrees with the others: the
positions' values add up to the summary's investments, cash and positions to
its total, the fills to the quantities held, the cash to what the history
put in and took out; the dividends are paid on what was held on the day.
Names, ISINs and tickers are real; prices, amounts and dates are illustrative.

``sample_adapter()`` answers every GET of the API from them, through
``Trading212API(..., adapter=sample_adapter())``, whatever the key and secret::

    from velmora.trading212.api import Trading212API
    from velmora.trading212.sample import sample_adapter

    api = Trading212API("sample", "sample", adapter=sample_adapter())
"""

from __future__ import annotations

import datetime
import json
from functools import cache
from importlib.resources import files
from typing import Any

from velmora.trading212.sample.adapter import SampleTrading212

__all__ = ["SampleTrading212", "load", "sample_adapter", "sample_today"]

# The day the sample's figures are of; a command reading the sample takes it for today.
SAMPLE_TODAY = datetime.date(2026, 12, 15)

REPLIES = ("summary", "positions", "instruments", "exchanges", "orders", "dividends", "transactions")


@cache
def _text(name: str) -> str:
    return files(__name__).joinpath(f"{name}.json").read_text(encoding="utf-8")


def load(name: str) -> Any:
    """One of the stored replies (``REPLIES``), parsed afresh: a caller may change it at will."""
    if name not in REPLIES:
        raise ValueError(f"the sample account has no reply {name!r}")
    return json.loads(_text(name))


def sample_today() -> datetime.date:
    """The day the sample account's figures are of."""
    return SAMPLE_TODAY


def sample_adapter() -> SampleTrading212:
    """A ``requests`` transport adapter that answers the API's GETs for the sample account."""
    return SampleTrading212({name: load(name) for name in REPLIES})
