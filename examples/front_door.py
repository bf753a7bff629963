"""The front door of velmora: a signed-in block, and the holdings in one call.

Reads the built-in sample account offline; for a real account, leave out
``sample_account()`` and pass your own ``username`` and ``password`` (and a
second factor, as the README says)::

    python examples/front_door.py
"""

from __future__ import annotations

import json

from velmora import BrokerFactory, Brokers, StockHolding, harmonic_mean, read_stock_holdings, signed_in
from velmora.sample import sample_account


def main() -> None:
    with sample_account() as sign_in:
        # One call: sign in, read the records, sign out.
        holdings: list[StockHolding] = read_stock_holdings(**sign_in)

        # A block: signed in inside it, signed out when it is left, also by an error.
        with signed_in(broker=Brokers.DEGIRO, **sign_in) as broker:
            same: list[StockHolding] = json.loads(broker.get_current_stock_holdings())

    assert same == holdings
    assert BrokerFactory.create_broker(Brokers.DEGIRO) is not None
    for holding in holdings:
        print(f"{holding['ticker_suffix']:<8} {holding['quantity']:>10g} {holding['currency']}")
    print("harmonic mean of the quantities:", round(harmonic_mean([h["quantity"] for h in holdings]), 2))


if __name__ == "__main__":
    main()
