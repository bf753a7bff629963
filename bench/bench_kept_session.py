"""What a kept session saves: requests and wall time of ``velmora holdings``, first run and second run.

Each run is the installed command in a fresh interpreter (through
tests/cli_over_http.py), against the fake DEGIRO on 127.0.0.1, with a store of
its own in a temporary home. The baseline is the same pair of runs with
``--no-keep-session``, alongside. The fake approves an in-app sign-in after two
polls 0.02 s apart; at DEGIRO a person approves it on the phone, about 20 s.

    python bench/bench_kept_session.py [--rounds N]
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests")]

from fake_degiro_server import FakeDegiroServer  # noqa: E402

ACCOUNT = json.loads((ROOT / "src" / "velmora" / "sample" / "account.json").read_text(encoding="utf-8"))
KINDS = {
    "/login/secure/login": "sign-in",
    "/login/secure/login/in-app": "approval poll",
    "/login/secure/login/totp": "sign-in",
    "/pa/secure/client": "client details",
    "/trading/secure/logout": "sign-out",
    "/product_search/secure/v5/products/info": "products info",
    "/productsearch/secure/v1/config/dictionary": "dictionary",
}
COLUMNS = ("sign-in", "approval poll", "client details", "update", "products info", "dictionary", "sign-out")


def kind(path: str) -> str:
    return "update" if path.startswith("/trading/secure/v5/update/") else KINDS.get(path, path)


def child_cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_twice(way: str, keep: bool) -> list[tuple[float, float, Counter[str]]]:
    """Two runs of ``velmora holdings`` with a fresh store: the wall time, the CPU time and the requests of each."""
    with tempfile.TemporaryDirectory() as home, FakeDegiroServer(ACCOUNT, sign_in=way) as server:
        env = {key: value for key, value in os.environ.items() if not key.startswith(("DEGIRO_", "XDG_"))}
        env.update(
            HOME=home, XDG_STATE_HOME=os.path.join(home, "state"), PYTHONPATH=str(ROOT / "tests"),
            PYTHON_KEYRING_BACKEND="keyring.backends.fail.Keyring", VELMORA_FAKE_DEGIRO=server.base_url,
            DEGIRO_PASSWORD=ACCOUNT["password"], VELMORA_KEEP_SESSION="1" if keep else "0", NO_PROXY="127.0.0.1",
        )
        runs = []
        for _ in range(2):
            server.requests.clear()
            started, cpu_before = time.perf_counter(), child_cpu_seconds()
            result = subprocess.run(
                [sys.executable, str(ROOT / "tests" / "cli_over_http.py"), "holdings", "--user", "demo"],
                capture_output=True, text=True, env=env, cwd=home, timeout=120,
            )
            elapsed, cpu = time.perf_counter() - started, child_cpu_seconds() - cpu_before
            if result.returncode != 0:
                raise SystemExit(f"velmora holdings failed: {result.stderr}")
            runs.append((elapsed, cpu, Counter(kind(entry["path"]) for entry in server.requests)))
        return runs


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="pairs of runs per case (the median is shown)")
    rounds = parser.parse_args().rounds
    print(f"velmora holdings against the fake DEGIRO on 127.0.0.1; CPython {platform.python_version()}, "
          f"median of {rounds} rounds")
    header = f"{'sign-in':<9}{'store':<9}{'run':<7}{'wall s':>7}{'CPU s':>7}  " + "  ".join(f"{c:>{len(c)}}" for c in COLUMNS) + "  total"
    print(header)
    print("-" * len(header))
    cases = [(way, keep) for way in ("password", "in-app") for keep in (False, True)]
    pairs: dict[tuple[str, bool], list[list[tuple[float, float, Counter[str]]]]] = {case: [] for case in cases}
    # Interleaved, so that a change of the machine's load falls on every case alike.
    for _ in range(rounds):
        for case in cases:
            pairs[case].append(run_twice(*case))
    for (way, keep), runs in pairs.items():
        for index, label in enumerate(("first", "second")):
            times = [pair[index][0] for pair in runs]
            cpu_times = [pair[index][1] for pair in runs]
            counts = runs[-1][index][2]
            cells = "  ".join(f"{counts.get(c, 0):>{len(c)}}" for c in COLUMNS)
            print(f"{way:<9}{'kept' if keep else 'one-shot':<9}{label:<7}{statistics.median(times):>7.3f}"
                  f"{statistics.median(cpu_times):>7.3f}  "
                  f"{cells}  {sum(counts.values()):>5}")


if __name__ == "__main__":
    main()
