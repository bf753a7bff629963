"""The broker path, native against its plain-Python twin, in one process on
the same data. Prints one table: time per call of each, and twin / native.
The two are timed in turns, so that a change of the machine's load falls on
both alike. Then the calls whose native code must be at least 0.95x as fast
as the twin (``AT_LEAST``), each said to be met or, where it is not, why.

    make bench        (or: python bench/bench_broker.py [--quick])
"""

from __future__ import annotations

import argparse
import copy
import gc
import platform
import sys
import time
import timeit
import tracemalloc
from pathlib import Path
from typing import Any, Callable

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "sandbox"), str(ROOT / "tests"), str(ROOT / "bench")]

import connector_fakes  # noqa: E402
import twin.dutchlink  # noqa: E402
import twin.selector  # noqa: E402
import velmora.dutchlink  # noqa: E402
import velmora.selector  # noqa: E402
from velmora.brokers import Brokers  # noqa: E402

IMPLEMENTATIONS = {"native": (velmora.dutchlink, velmora.selector), "twin": (twin.dutchlink, twin.selector)}


# A case to time: a callable, or for the smallest calls a statement with its
# namespace, timed by timeit without a wrapper call diluting the difference.
Timed = Callable[[], Any] | tuple[str, dict[str, Any]]


def best_times_per_call(cases: dict[str, Timed], calls: int, budget: float) -> dict[str, float]:
    """Of each case, the best of several repeats of `calls` calls, in seconds per call; the cases in turns."""
    timers = {name: timeit.Timer(case[0], globals=case[1]) if isinstance(case, tuple) else timeit.Timer(case)
              for name, case in cases.items()}
    # Short runs, about a millisecond each for the smallest calls: on a busy machine a short run is
    # more often left alone by the scheduler, and the best of many is the call's own cost.
    calls = max(1, min(calls, fitting_calls(next(iter(timers.values())), SHORT_RUN)))
    best = {name: float("inf") for name in cases}
    deadline = time.perf_counter() + budget * len(cases)
    repeats = 0
    while repeats < 3 or (time.perf_counter() < deadline and repeats < 2000):
        # Each turn in the other order, so that neither always runs on the warmer caches.
        for name in (list(timers) if repeats % 2 == 0 else list(reversed(timers))):
            if repeats % 50 == 0:
                gc.collect()
            best[name] = min(best[name], timers[name].timeit(calls) / calls)
        repeats += 1
    return best


SHORT_RUN = 0.001  # seconds


def fitting_calls(timer: timeit.Timer, seconds: float) -> int:
    """How many calls take about ``seconds``."""
    calls = 1
    while calls < 1_000_000 and timer.timeit(calls) < seconds:
        calls *= 2
    return calls


# The native calls that must be no slower than their twins, and what keeps each from it where it is not met:
# the costs the native code cannot leave out.
AT_LEAST = 0.95
WATCHED = {
    "create_broker(Brokers.DEGIRO)":
        "the broker's __init__ stores its two attributes through the generic setattr, where the twin's "
        "bytecode has the interpreter's specialised store of an instance attribute",
    "authenticate, without int_account":
        "each call of the client library (Credentials, DegiroAPI, connect, logout: builtins here) goes through "
        "the generic call of an object, where the twin's bytecode has the interpreter's specialised calls",
}


def signed_in_broker(dutchlink: Any, account: connector_fakes.Account) -> Any:
    connector_fakes.install(dutchlink)
    connector_fakes.FakeAPI.account = account
    broker = dutchlink.BrokerDeGiro()
    broker.authenticate_with_username_password(username="bench", password="bench", int_account=1)
    return broker


def fresh_records(broker: Any, account: connector_fakes.Account, copies: int) -> list[list[dict[str, Any]]]:
    """Records as the aggregation hands them to the mapping (it changes them in place)."""
    records = [broker._create_new_active_holding(row["id"], row["size"]) for row in account.rows]
    return [copy.deepcopy(records) for _ in range(copies)]


def cases(quick: bool) -> list[tuple[str, Callable[[Any, Any], Timed], int]]:
    sizes = (10, 1_000) if quick else (10, 1_000, 20_000)
    accounts = {n: connector_fakes.Account(n) for n in sizes}
    half_inactive = {n: connector_fakes.Account(n, inactive_share=0.5) for n in sizes if n > 10}
    table: list[tuple[str, Callable[[Any, Any], Timed], int]] = []

    def calls_for(n: int) -> int:
        return max(1, 2_000 // n)

    for n, account in accounts.items():
        def holdings(dutchlink: Any, selector: Any, account: Any = account) -> Callable[[], Any]:
            broker = signed_in_broker(dutchlink, account)
            return broker.get_current_stock_holdings
        table.append((f"get_current_stock_holdings, {n} positions", holdings, calls_for(n)))

    for n, account in accounts.items():
        def mapping(dutchlink: Any, selector: Any, account: Any = account, n: int = n) -> Callable[[], Any]:
            broker = signed_in_broker(dutchlink, account)
            pending = iter(fresh_records(broker, account, 200 * calls_for(n)))
            info, exchanges = account.products, account.exchanges
            return lambda: broker._map_holdings_with_info(next(pending), info, exchanges)
        table.append((f"_map_holdings_with_info, {n} positions", mapping, calls_for(n)))

    for n, account in half_inactive.items():
        def aggregate(dutchlink: Any, selector: Any, account: Any = account) -> Callable[[], Any]:
            broker = signed_in_broker(dutchlink, account)
            return lambda: broker._aggregated_active_holdings(account.rows)
        table.append((f"_aggregated_active_holdings, {n} (half inactive)", aggregate, calls_for(n)))

    table.append(("_get_ticker_with_suffix", lambda d, s: _ticker_call(d), 20_000))
    table.append(("_can_cast_to_int", lambda d, s: _cast_call(d), 20_000))
    table.append(("create_broker(Brokers.DEGIRO)",
                  lambda d, s: ("factory.create_broker(DEGIRO)",
                                {"factory": s.BrokerFactory, "DEGIRO": Brokers.DEGIRO}), 20_000))
    table.append(("authenticate, with int_account", lambda d, s: _sign_in_call(d, 1), 10_000))
    table.append(("authenticate, without int_account", lambda d, s: _sign_in_call(d, None), 10_000))
    return table


def _ticker_call(dutchlink: Any) -> Timed:
    namespace = {"broker": dutchlink.BrokerDeGiro(), "table": {"XAMS": "AS", "XNAS": ""}}
    return 'broker._get_ticker_with_suffix("ASML", "XAMS", "NL", table)', namespace


def _cast_call(dutchlink: Any) -> Timed:
    return 'broker._can_cast_to_int("11789747")', {"broker": dutchlink.BrokerDeGiro()}


def _sign_in_call(dutchlink: Any, int_account: Any) -> Timed:
    connector_fakes.install_zero_cost(dutchlink)
    namespace = {"broker": dutchlink.BrokerDeGiro()}
    if int_account is None:
        return 'broker.authenticate_with_username_password(username="bench", password="bench")', namespace
    return 'broker.authenticate_with_username_password(username="bench", password="bench", int_account=1)', namespace


def peak_memory(dutchlink: Any, account: connector_fakes.Account) -> int:
    broker = signed_in_broker(dutchlink, account)
    gc.collect()
    tracemalloc.start()
    broker.get_current_stock_holdings()
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return peak


def unit(seconds: float) -> str:
    for scale, name in ((1e-6, "µs"), (1e-3, "ms")):
        if seconds < scale * 1000:
            return f"{seconds / scale:9.2f} {name}"
    return f"{seconds:9.2f} s "


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="smaller portfolios and shorter runs")
    options = parser.parse_args()
    budget = 0.3 if options.quick else 1.0

    print(f"Python {platform.python_version()} on {platform.machine()}, {platform.processor() or 'cpu'}; "
          f"best of repeated runs, time per call")
    print(f"{'case':<52} {'native':>12} {'twin':>12} {'twin/native':>12}")
    ratios = {}
    for title, make_call, calls in cases(options.quick):
        times = best_times_per_call(
            {name: make_call(dutchlink, selector) for name, (dutchlink, selector) in IMPLEMENTATIONS.items()},
            calls, budget,
        )
        ratios[title] = times["twin"] / times["native"]
        print(f"{title:<52} {unit(times['native']):>12} {unit(times['twin']):>12} "
              f"{ratios[title]:>11.2f}x")

    size = 1_000 if options.quick else 20_000
    account = connector_fakes.Account(size)
    peaks = {name: peak_memory(dutchlink, account) for name, (dutchlink, _) in IMPLEMENTATIONS.items()}
    print(f"{f'peak memory of the holdings, {size} positions':<52} {peaks['native'] / 2**20:>9.2f} MiB "
          f"{peaks['twin'] / 2**20:>8.2f} MiB {peaks['twin'] / peaks['native']:>11.2f}x")

    print(f"\nat least {AT_LEAST}x the twin's speed:")
    for title, reason in WATCHED.items():
        ratio = ratios[title]
        verdict = "met" if ratio >= AT_LEAST else f"NOT met: {reason}"
        print(f"  {title:<50} {ratio:.2f}x  {verdict}")


if __name__ == "__main__":
    main()
