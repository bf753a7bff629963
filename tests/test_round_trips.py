"""How long the history commands wait for DEGIRO: their requests sent side by side, at most three at once.

The fake DEGIRO adds a round trip's latency to every answer and counts, per
request, its wave: how many answers were waited for one after another before
it was sent (the critical path of the command's requests). Every command runs
in a subprocess over HTTP, as in test_kept_session.py, whose fixtures these are.
"""

import json
import signal
import time

import pytest

from test_kept_session import (  # noqa: F401  (fixtures)
    DATA_PATHS, degiro_server, home, kept_entries, paths, published_library, run, start,
)

ROUND_TRIP = 0.15  # seconds added to every answer, as DEGIRO's way there and back
YEAR = ["--from", "2025-12-15", "--to", "2026-12-15"]
TRANSACTIONS = "/portfolio-reports/secure/v4/transactions"
OVERVIEW = "/portfolio-reports/secure/v6/accountoverview"


@pytest.mark.parametrize(("args", "requests"), [([], 11), (["--refresh"], 13)], ids=["cache warm", "--refresh"])
def test_a_year_of_performance_waits_six_round_trips_at_most_three_requests_at_once(degiro_server, home, args,
                                                                                   requests):
    first = run(degiro_server, home, "performance", *YEAR, "--json")  # signs in, keeps the session, fills the cache
    degiro_server.latency = ROUND_TRIP
    degiro_server.forget_requests()
    result = run(degiro_server, home, "performance", *YEAR, "--json", *args)

    assert first.returncode == result.returncode == 0, first.stderr + result.stderr
    assert json.loads(result.stdout) == json.loads(first.stdout)
    # Five windows of each kind and the update (and with --refresh the products' details and the exchange
    # list): one after another, 11 or 13 round trips.
    assert len(degiro_server.requests) == requests
    assert degiro_server.max_in_flight == 3
    assert max(degiro_server.waves) <= 6


def test_a_refused_request_ends_the_read_and_cancels_the_rest(degiro_server, home):
    # The second transactions window is refused at once; the first and the third are held long enough to be
    # cancelled, and no other request of the read is sent. A one-shot run: the refusal is not the kept session's.
    degiro_server.latency = 3.0
    degiro_server.refused_at_once = ("TRANSACTIONS_HISTORY", 2)
    result = run(degiro_server, home, "performance", *YEAR, "--int-account", "31415926", VELMORA_KEEP_SESSION="0")

    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == ("velmora: error: DEGIRO refused the transactions history request with HTTP 503: "
                             "service unavailable, try again later\n")
    data = [path for path in paths(degiro_server) if not path.startswith(("/login", "/trading/secure/logout"))]
    assert data == [TRANSACTIONS] * 3
    assert degiro_server.abandoned == [TRANSACTIONS] * 2


def test_ctrl_c_ends_requests_in_flight_side_by_side(degiro_server, home):
    run(degiro_server, home, "holdings")
    kept = kept_entries(home)
    degiro_server.latency = 8.0  # every request held, until the command goes away
    degiro_server.forget_requests()
    process = start(degiro_server, home, "performance", *YEAR)
    deadline = time.monotonic() + 60
    while degiro_server.in_flight < 3:
        assert time.monotonic() < deadline and process.poll() is None
        time.sleep(0.02)
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=60)

    assert (process.returncode, stdout) == (130, "") and "Traceback" not in stderr
    assert paths(degiro_server) == [TRANSACTIONS] * 3
    # The requests were ended, not waited for; the kept session stays kept.
    deadline = time.monotonic() + 5
    while len(degiro_server.abandoned) < 3 and time.monotonic() < deadline:
        time.sleep(0.02)
    assert degiro_server.abandoned == [TRANSACTIONS] * 3
    assert kept_entries(home) == kept
