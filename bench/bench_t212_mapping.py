"""Trading 212's positions mapped into records: the native ``_map_positions``
against its plain-Python twin, in one process on the same data, at 1,000 and
20,000 positions. Prints the time per call of each and twin / native.

Two accounts of each size: every venue told by the ticker (the usual case:
US listings and Trading 212's venue letters and codes), and one where every
twentieth position carries a venue letter the ticker table does not know,
found through a 15,000-entry instrument list and the exchange list.

    make bench        (or: python bench/bench_t212_mapping.py [--quick])
"""

from __future__ import annotations

import argparse
import gc
import platform
import random
import sys
import timeit
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests")]

import twin.t212link  # noqa: E402
import velmora.t212link  # noqa: E402

KNOWN = ["_US_EQ", "a_EQ", "b_EQ", "d_EQ", "l_EQ", "p_EQ", "_LSE_EQ"]
UNKNOWN_LETTERS = "ceghkmsz"
EXCHANGE_NAMES = ["NYSE", "NASDAQ", "London Stock Exchange", "SIX Swiss Exchange", "Wiener Börse",
                  "Bolsa de Madrid", "Borsa Italiana", "Euronext Lisbon"]


def account(size: int, unknown_every: int | None, seed: int = 212):
    """Positions as Trading 212 answers them, and the instrument and exchange lists (or None)."""
    rng = random.Random(seed)
    positions, instruments = [], []
    for number in range(size):
        symbol = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randint(2, 5))) + str(number)
        if unknown_every and number % unknown_every == 0:
            ticker = symbol + rng.choice(UNKNOWN_LETTERS) + "_EQ"
        else:
            ticker = symbol + rng.choice(KNOWN)
        instrument = {"ticker": ticker, "name": f"Company {number}", "isin": f"XX{number:010d}",
                      "currency": rng.choice(["USD", "EUR", "GBP", "CHF"])}
        positions.append({
            "instrument": instrument, "quantity": round(rng.uniform(0.01, 500), 4),
            "quantityAvailableForTrading": 1.0, "quantityInPies": 0, "currentPrice": 12.5,
            "averagePricePaid": 10.0, "createdAt": "2025-01-02T10:00:00.000Z",
            "walletImpact": {"currency": "EUR", "totalCost": 100.0, "currentValue": 125.0,
                             "unrealizedProfitLoss": 25.0, "fxImpact": 0.0},
        })
        instruments.append({"ticker": ticker, "name": instrument["name"], "shortName": symbol,
                            "isin": instrument["isin"], "currencyCode": instrument["currency"], "type": "STOCK",
                            "maxOpenQuantity": 1000, "extendedHours": False,
                            "workingScheduleId": rng.randrange(len(EXCHANGE_NAMES) * 3),
                            "addedOn": "2020-01-01T00:00:00.000Z"})
    if not unknown_every:
        return positions, None, None
    # A real list holds far more instruments than an account holds positions.
    while len(instruments) < 15_000:
        instruments.append(dict(instruments[-1], ticker=f"FILL{len(instruments)}_US_EQ"))
    rng.shuffle(instruments)
    exchanges = [{"id": index, "name": exchange_name,
                  "workingSchedules": [{"id": index * 3 + part, "timeEvents": []} for part in range(3)]}
                 for index, exchange_name in enumerate(EXCHANGE_NAMES)]
    return positions, instruments, exchanges


def best_per_call(function, budget: float) -> float:
    """The best of several runs, as many as fit the budget (3 to 30), in seconds per call."""
    timer = timeit.Timer(function)
    calls, spent = timer.autorange()
    gc.collect()
    return min(timer.repeat(repeat=min(30, max(3, int(budget / spent))), number=calls)) / calls


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a shorter run, for a first look")
    budget = 0.3 if parser.parse_args().quick else 1.5
    native = velmora.t212link.BrokerTrading212()
    plain = twin.t212link.BrokerTrading212()
    print(f"_map_positions, native against the twin: CPython {platform.python_version()}")
    print(f"{'account':<48}{'native':>12}{'twin':>12}{'twin / native':>15}")
    for size in (1_000, 20_000):
        for label, unknown_every in (("venues from the ticker", None), ("1 in 20 through the metadata", 20)):
            positions, instruments, exchanges = account(size, unknown_every)
            assert native._map_positions(positions, instruments, exchanges) == plain._map_positions(
                positions, instruments, exchanges)
            times = {}
            # Timed in turns, so that a change of the machine's load falls on both alike.
            for name, broker in (("native", native), ("twin", plain), ("native", native), ("twin", plain)):
                spent = best_per_call(lambda b=broker: b._map_positions(positions, instruments, exchanges), budget)
                times[name] = min(times.get(name, spent), spent)
            print(f"{f'{size:,} positions, {label}':<48}{times['native'] * 1e3:>10.2f}ms"
                  f"{times['twin'] * 1e3:>10.2f}ms{times['twin'] / times['native']:>14.1f}x")
    print("The twin walks the instrument and exchange lists for each position whose venue the ticker does\n"
          "not tell; the native routine indexes them once. Where every venue comes from the ticker, making\n"
          "the records themselves is most of the work on both sides.")


if __name__ == "__main__":
    main()
