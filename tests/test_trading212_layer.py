"""Trading 212's HTTP layer over real HTTP against the fake Trading 212 on 127.0.0.1 (fake_trading212_server.py).

What a user of ``Trading212API`` relies on: the account read as Trading 212 gives
it, every page of each history kind, requests spaced per endpoint and a 429
waited out, each refusal told in one line that names the problem and never the
key, the key in no log record, and the instrument list kept a day on disk.
"""

from __future__ import annotations

import json
import logging
import math
import os
import stat
import subprocess
import sys
import time
import traceback
from pathlib import Path

import pytest
import requests
from requests.adapters import BaseAdapter

import velmora
from fake_trading212_server import FakeTrading212Server
from velmora.trading212 import api as api_module
from velmora.trading212 import instruments_cache
from velmora.trading212.api import Trading212API
from velmora.trading212.errors import (
    KeyRefusedError, ScopeMissingError, Trading212RequestError, Trading212Timeout,
)

LOGS_CHECK = Path(__file__).with_name("trading212_logs_check.py")


@pytest.fixture
def server():
    with FakeTrading212Server() as fake:
        yield fake


def api_for(server, environment="live", key=None, **options):
    key = key or server.keys[environment]
    return Trading212API(key.key, key.secret, environment=environment, base_url=server.base_url(environment), **options)


def one_line_without_secrets(error, *secrets):
    """The error's message is one line; neither it nor its whole traceback shows a secret."""
    message = str(error)
    assert message and "\n" not in message
    shown = "".join(traceback.format_exception(error)) + repr(error)
    assert [secret for secret in secrets if secret in shown] == []
    return message


def test_summary_and_positions_as_trading212_gives_them(server):
    account = server.accounts["live"]
    key = server.keys["live"]
    with api_for(server) as api:
        assert api.account_summary() == account.summary
        assert api.positions() == account.positions
        assert api.exchanges() == account.exchanges
        shown = repr(api) + repr(vars(api))
    assert [entry.key for entry in server.requests] == [key.key] * 3  # Basic authentication, the key as user name
    assert key.key not in shown and key.secret not in shown


def test_key_taken_from_velmora_records(server, caplog):
    """The key and secret are registered with the log redaction: a record that carries them shows neither."""
    key = server.keys["live"]
    with api_for(server), caplog.at_level(logging.DEBUG, logger="velmora"):
        logging.getLogger("velmora.trading212").debug("key %s secret %s", key.key, key.secret)
    assert key.key not in caplog.text and key.secret not in caplog.text
    assert "key <hidden> secret <hidden>" in caplog.text


@pytest.mark.parametrize("kind", ["orders", "dividends", "transactions"])
def test_every_page_of_each_history_kind(server, kind):
    server.most_per_page = 20  # the default account's ~50 items of each kind: three pages
    with api_for(server) as api:
        items = getattr(api, kind)()
    assert items == getattr(server.accounts["live"], kind)
    asked = server.requests_to(f"/equity/history/{kind}")
    assert len(asked) == math.ceil(len(items) / 20) >= 3
    assert all(entry.status == 200 for entry in asked)
    assert asked[0].query == {"limit": "50"}  # the first page: only the limit
    cursors = [entry.query.get("cursor") for entry in asked[1:]]
    assert cursors == ["20", "40"]
    if kind == "transactions":  # each later page asked with the time it was given with
        times = [entry.query.get("time") for entry in asked[1:]]
        assert times == [items[20]["dateTime"], items[40]["dateTime"]]


def test_a_transactions_page_without_its_time_is_refused(server):
    """The fake holds the client to the rule: a next page asked without its ``time`` is a 400."""
    server.most_per_page = 20
    key = server.keys["live"]
    first = requests.get(server.base_url() + "/equity/history/transactions?limit=50", auth=(key.key, key.secret),
                         timeout=10).json()
    next_path = first["nextPagePath"]
    assert next_path.startswith("/live/api/v0/") and "time=" in next_path
    without_time = server.origin + next_path.split("&time=")[0]
    time.sleep(0.05)
    assert requests.get(without_time, auth=(key.key, key.secret), timeout=10).status_code == 400


def test_a_429_is_waited_out_until_its_reset_and_retried(server):
    told = []
    server.force_429("/equity/positions", times=1, reset_in=1.2)
    with api_for(server, on_rate_limit=told.append) as api:
        assert api.positions() == server.accounts["live"].positions
    first, second = server.requests_to("/equity/positions")
    assert (first.status, second.status) == (429, 200)
    assert second.at - first.at >= 1.1
    assert len(told) >= 2 and told == sorted(told, reverse=True)  # a countdown, about once a second
    assert told[0] <= 1.2 and told[-1] > 0  # a loaded machine may read the 429 late: no lower bound


def test_a_reset_absurdly_far_off_is_refused_at_once(server):
    told = []
    server.force_429("/equity/history/orders", times=1, reset_in=3600)
    started = time.monotonic()
    with api_for(server, on_rate_limit=told.append) as api, pytest.raises(Trading212RequestError) as caught:
        api.orders()
    assert time.monotonic() - started < 1 and told == []
    message = one_line_without_secrets(caught.value, server.keys["live"].key, server.keys["live"].secret)
    assert "3600 s" in message and "order history" in message


def test_requests_to_one_endpoint_are_spaced_never_in_bursts(server):
    # Five requests per quarter second: 0.05 s apart at least; faster, the fake answers 429.
    server.limits["/equity/history/orders"] = (5, 0.25)
    server.most_per_page = 5
    with api_for(server) as api:
        assert api.orders() == server.accounts["live"].orders
        for _ in range(3):
            api.positions()  # one per 0.01 s, each reply saying none is left until the reset
    for endpoint, spacing in (("/equity/history/orders", 0.05), ("/equity/positions", 0.01)):
        asked = server.requests_to(endpoint)
        assert all(entry.status == 200 for entry in asked)
        gaps = [later.at - earlier.at for earlier, later in zip(asked, asked[1:])]
        assert gaps and min(gaps) >= spacing * 0.95, gaps
    assert len(server.requests_to("/equity/history/orders")) == 11


@pytest.mark.parametrize(
    ("case", "environment", "method", "error_type", "expected", "probes"),
    [
        ("wrong secret", "live", "account_summary", KeyRefusedError, "a wrong key or secret", 1),
        ("demo key at live", "live", "account_summary", KeyRefusedError, "key of the practice environment: add --demo", 1),
        ("live key at demo", "demo", "account_summary", KeyRefusedError, "key of the live environment: leave out --demo", 1),
        ("wrong secret, positions", "live", "positions", KeyRefusedError, "a wrong key or secret", 0),
        ("no scope", "live", "positions", ScopeMissingError, "lacks the permission to read positions", 0),
        ("no scope", "live", "dividends", ScopeMissingError, "lacks the permission to read the dividend history", 0),
    ],
)
def test_refusals_name_the_problem_in_one_line_never_the_key(server, case, environment, method, error_type,
                                                             expected, probes):
    live, demo = server.keys["live"], server.keys["demo"]
    key = {"wrong secret": live, "demo key at live": demo, "live key at demo": live,
           "wrong secret, positions": live, "no scope": server.add_key("live", scopes={"account"})}[case]
    secret = "not-the-secret-42" if case.startswith("wrong secret") else key.secret
    other = "demo" if environment == "live" else "live"
    with Trading212API(key.key, secret, environment=environment, base_url=server.base_url(environment)) as api, \
            pytest.raises(error_type) as caught:
        getattr(api, method)()
    assert isinstance(caught.value, PermissionError)
    message = one_line_without_secrets(caught.value, key.key, key.secret, secret)
    assert expected in message
    # One probe at the other environment, and only for the summary's key check.
    assert len([entry for entry in server.requests if entry.environment == other]) == probes


def test_the_deadline_bounds_a_reply_that_does_not_come(server):
    server.latency = 1.5
    started = time.monotonic()
    with api_for(server, request_timeout=0.3) as api, pytest.raises(Trading212Timeout) as caught:
        api.positions()
    assert time.monotonic() - started < 1.2
    assert isinstance(caught.value, TimeoutError) and isinstance(caught.value, ConnectionError)
    assert "0.3 s" in one_line_without_secrets(caught.value, server.keys["live"].key)


class Answering(BaseAdapter):
    """A transport adapter answering every request with one body, as the sample account's adapter does."""

    def __init__(self, body: bytes, status: int = 200) -> None:
        super().__init__()
        self.body = body
        self.status = status
        self.urls: list[str] = []

    def send(self, request, **kwargs):
        self.urls.append(request.url)
        response = requests.Response()
        response.status_code, response._content, response.url = self.status, self.body, request.url
        response.headers["Content-Type"] = "application/json"
        response.headers.update({"x-ratelimit-limit": "50", "x-ratelimit-period": "0.5"})
        return response

    def close(self):
        pass


@pytest.mark.parametrize(
    ("body", "method", "expected"),
    [
        (b"<html>maintenance</html>", "positions", "answer to the request for positions is not JSON"),
        (b'{"id": 1}', "positions", "answer to the request for positions is not a list of objects"),
        (b"[1, 2]", "account_summary", "answer to the request for the account summary is not an object"),
        (b'{"items": [], "nextPagePath": "equity/history/orders?cursor=2"}', "orders",
         "begins at the host's root"),
        (b'{"items": [], "nextPagePath": "/api/v0/equity/history/orders?cursor=2"}', "orders",
         "lead back to a page already read"),
    ],
)
def test_an_unexpected_reply_is_one_line_through_the_mounted_adapter(body, method, expected):
    adapter = Answering(body)
    with Trading212API("a-key-of-the-test", "its-secret-value", adapter=adapter) as api, \
            pytest.raises(Trading212RequestError) as caught:
        getattr(api, method)()
    assert expected in one_line_without_secrets(caught.value, "a-key-of-the-test", "its-secret-value")
    assert all(url.startswith("https://live.trading212.com/api/v0/equity/") for url in adapter.urls)


def test_a_401_at_an_address_of_neither_environment_is_not_probed():
    adapter = Answering(b"", status=401)
    with Trading212API("a-key-of-the-test", "its-secret-value", base_url="https://proxy.example/t212/api/v0",
                       adapter=adapter) as api, pytest.raises(KeyRefusedError) as caught:
        api.account_summary()
    assert str(caught.value).endswith("a wrong key or secret, or a key of another environment")
    assert adapter.urls == ["https://proxy.example/t212/api/v0/equity/account/summary"]


def test_the_instrument_list_is_kept_a_day_in_a_private_file(server, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path))
    key = server.keys["live"]
    with api_for(server) as api:
        assert api.instruments() == server.accounts["live"].instruments
    files = list((tmp_path / "velmora" / "trading212").glob("instruments_*.json"))
    assert len(files) == 1
    kept = files[0]
    assert stat.S_IMODE(kept.stat().st_mode) == 0o600
    assert stat.S_IMODE(kept.parent.stat().st_mode) == 0o700
    text = kept.read_text()
    assert key.key not in text + kept.name and key.secret not in text

    with api_for(server) as again:  # another API object: from the file, no request
        assert again.instruments() == server.accounts["live"].instruments
    assert len(server.requests_to("/equity/metadata/instruments")) == 1

    with api_for(server, "demo") as demo:  # another base URL: its own file
        demo.instruments()
    assert len(server.requests_to("/equity/metadata/instruments", "demo")) == 1

    content = json.loads(kept.read_text())
    content["saved_at"] -= instruments_cache.KEPT_SECONDS + 1  # as if read a day ago
    kept.write_text(json.dumps(content))
    with api_for(server) as next_day:
        assert next_day.instruments() == server.accounts["live"].instruments
    answered = [entry for entry in server.requests_to("/equity/metadata/instruments", "live") if entry.status == 200]
    assert len(answered) == 2


def test_the_url_variable_serves_either_environment(server, monkeypatch):
    monkeypatch.setenv(api_module.URL_VARIABLE, server.base_url("live") + "/")
    key = server.keys["demo"]
    with Trading212API(key.key, key.secret, environment="demo") as api:
        assert api.base_url == server.base_url("demo")
        assert api.account_summary() == server.accounts["demo"].summary


def test_the_key_is_in_no_log_record_at_debug(tmp_path):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(Path(velmora.__file__).resolve().parents[1]), str(LOGS_CHECK.parent)])
    result = subprocess.run([sys.executable, str(LOGS_CHECK)], capture_output=True, text=True, env=env,
                            cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    read = report["read"]
    assert read["orders"] == 52 and read["positions"] == 7 and len(read["refused"]) == 4
    assert "DEBUG:urllib3.connectionpool" in result.stderr  # everything was logged
    assert "Traceback" in result.stderr  # the refusals with their tracebacks
    assert [secret for secret in report["secrets"] if secret in result.stderr] == []
