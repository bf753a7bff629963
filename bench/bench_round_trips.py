"""How long a command waits for DEGIRO: requests, requests held at once, and time in round trips.

The installed ``velmora`` command runs in a fresh interpreter (through
tests/cli_over_http.py) against the tests' fake DEGIRO on 127.0.0.1, which adds
``--latency`` seconds (150 ms by default, a round trip to DEGIRO) to every
answer. Each case first runs its command once to sign in and keep the session
(and fill the cache of static data), then times the next runs:

- ``holdings`` on the kept session with the cache warm, and with ``--refresh``;
- ``performance`` over a year on the kept session, the same two ways.

Per case: the requests DEGIRO was sent, the most it held at once, the waves
(round trips waited for one after another, as the fake counts them), the time
from the first request to the last answer, and the command's whole wall time,
both in round trips (the rest of the wall time is the interpreter starting and
velmora's own work).

    python bench/bench_round_trips.py [--rounds N] [--latency SECONDS]
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests")]

from fake_degiro_server import FakeDegiroServer  # noqa: E402

ACCOUNT = json.loads((ROOT / "src" / "velmora" / "sample" / "account.json").read_text(encoding="utf-8"))
YEAR = ["--from", "2025-12-15", "--to", "2026-12-15"]
CASES = [
    ("holdings, kept session, cache warm", ["holdings"]),
    ("holdings, kept session, --refresh", ["holdings", "--refresh"]),
    ("performance over a year, kept, cache warm", ["performance", *YEAR]),
    ("performance over a year, kept, --refresh", ["performance", *YEAR, "--refresh"]),
]
KINDS = {
    "/product_search/secure/v5/products/info": "products info",
    "/productsearch/secure/v1/config/dictionary": "dictionary",
    "/portfolio-reports/secure/v4/transactions": "transactions",
    "/portfolio-reports/secure/v6/accountoverview": "overview",
}


def kind(path: str) -> str:
    if path.startswith("/trading/secure/v5/update/"):
        return "update"
    if path.startswith("/login/"):
        return "sign-in"
    return KINDS.get(path, path)


class TimedFake(FakeDegiroServer):
    """The fake DEGIRO, noting when the first request of a run arrived and the last answer left."""

    def __init__(self, account: dict) -> None:
        super().__init__(account)
        self.first_arrival: float | None = None
        self.last_answer: float | None = None
        self._times = threading.Lock()

    def forget_requests(self) -> None:
        super().forget_requests()
        self.first_arrival = self.last_answer = None

    def arrived(self) -> int:
        with self._times:
            if self.first_arrival is None:
                self.first_arrival = time.monotonic()
        return super().arrived()

    def answered(self, wave: int) -> None:
        super().answered(wave)
        with self._times:
            self.last_answer = time.monotonic()


def command(server: FakeDegiroServer, home: str, args: list[str]) -> float:
    env = {key: value for key, value in os.environ.items() if not key.startswith(("DEGIRO_", "XDG_"))}
    env.update(
        HOME=home, XDG_STATE_HOME=os.path.join(home, "state"), XDG_CACHE_HOME=os.path.join(home, "cache"),
        PYTHONPATH=str(ROOT / "tests"), PYTHON_KEYRING_BACKEND="keyring.backends.fail.Keyring",
        VELMORA_FAKE_DEGIRO=server.base_url, DEGIRO_PASSWORD=ACCOUNT["password"], VELMORA_KEEP_SESSION="1",
        NO_PROXY="127.0.0.1",
    )
    started = time.perf_counter()
    result = subprocess.run([sys.executable, str(ROOT / "tests" / "cli_over_http.py"), *args, "--user", "demo"],
                            capture_output=True, text=True, env=env, cwd=home, timeout=300)
    elapsed = time.perf_counter() - started
    if result.returncode != 0:
        raise SystemExit(f"velmora {' '.join(args)} failed: {result.stderr}")
    return elapsed


def measure(args: list[str], latency: float, rounds: int) -> dict[str, object]:
    walls, waits = [], []
    with tempfile.TemporaryDirectory() as home, TimedFake(ACCOUNT) as server:
        server.latency = latency
        command(server, home, [name for name in args if name != "--refresh"])  # sign in, keep, fill the cache
        for _ in range(rounds):
            server.forget_requests()
            walls.append(command(server, home, args))
            assert server.first_arrival is not None and server.last_answer is not None
            waits.append(server.last_answer - server.first_arrival)
        return {
            "requests": Counter(kind(entry["path"]) for entry in server.requests),
            "max in flight": server.max_in_flight,
            "waves": max(server.waves),
            "waited": statistics.median(waits) / latency,
            "wall": statistics.median(walls) / latency,
        }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3, help="timed runs per case (the median is shown)")
    parser.add_argument("--latency", type=float, default=0.15, help="seconds the fake adds to every answer")
    options = parser.parse_args()
    print(f"velmora against the fake DEGIRO on 127.0.0.1 adding {options.latency * 1000:g} ms to every answer; "
          f"CPython {platform.python_version()}, median of {options.rounds} runs; times in round trips")
    print(f"{'case':<44}{'requests':>9}{'in flight':>10}{'waves':>6}{'waited':>8}{'wall':>7}  requests by kind")
    for title, args in CASES:
        figures = measure(args, options.latency, options.rounds)
        requests: Counter[str] = figures["requests"]  # type: ignore[assignment]
        by_kind = ", ".join(f"{name} {count}" for name, count in sorted(requests.items()))
        print(f"{title:<44}{sum(requests.values()):>9}{figures['max in flight']:>10}{figures['waves']:>6}"
              f"{figures['waited']:>8.1f}{figures['wall']:>7.1f}  {by_kind}")


if __name__ == "__main__":
    main()
