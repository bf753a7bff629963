"""DEGIRO's static data kept a day: the products' details and the dictionary, in the user's cache folder.

Every command runs in a subprocess with the published client library against
the fake DEGIRO on 127.0.0.1, its HOME and XDG folders in the test's temporary
folder (test_kept_session.py's fixtures): no test reads or writes the user's
own cache.
"""

import copy
import errno
import json
import os
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

from fake_degiro_server import FakeDegiroServer
from test_cli import ACCOUNT, EXPECTED_JSON, ROOT, command_environment
from test_kept_session import (  # noqa: F401  (fixtures)
    DATA_PATHS, PORTFOLIO, PYTHON_CALLER, degiro_server, home, paths, published_library, run,
)

DAY = 24 * 60 * 60
NEW_PRODUCT = "99999901"


def cache_file(home, server):
    port = server.base_url.rpartition(":")[2]
    return os.path.join(home["XDG_CACHE_HOME"], "velmora", "degiro", f"http_127.0.0.1_{port}.json")


def cached(home, server):
    with open(cache_file(home, server), encoding="utf-8") as file:
        return json.load(file)


def rewrite(home, server, change):
    content = cached(home, server)
    change(content["static"])
    with open(cache_file(home, server), "w", encoding="utf-8") as file:
        json.dump(content, file)


def requests_of(server):
    return [(entry["method"], entry["path"]) for entry in server.requests]


ALL_THREE = [("GET", DATA_PATHS[0]), ("POST", DATA_PATHS[1]), ("GET", DATA_PATHS[2])]


def test_the_cache_is_private_per_address_and_holds_neither_prices_nor_secrets(degiro_server, home):
    # A permissive umask: the modes must not come from it.
    result = run(degiro_server, home, "holdings", umask=0)

    assert result.returncode == 0, result.stderr
    path = cache_file(home, degiro_server)
    assert stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert sorted(os.listdir(os.path.dirname(path))) == [os.path.basename(path), "static.lock"]
    static = cached(home, degiro_server)["static"]
    held = {row["id"] for row in ACCOUNT["portfolio"]["values"] if row["id"].isdigit() and row["value"]}
    assert set(static["products"]) == held
    for number, entry in static["products"].items():
        # Of DEGIRO's details, what names the product and where it trades; its close price and the rest stay out.
        assert entry["details"] == {key: ACCOUNT["products"][number][key] for key in
                                    ("id", "name", "isin", "symbol", "exchangeId", "currency", "productType",
                                     "productTypeId")}
        assert time.time() - DAY < entry["saved_at"] <= time.time()
    assert static["dictionary"]["value"] == ACCOUNT["productsConfig"]
    raw = Path(path).read_text(encoding="utf-8")
    for secret in (ACCOUNT["password"], *degiro_server.issued):
        assert secret not in raw


@pytest.mark.parametrize("keep", [True, False], ids=["kept session", "one-shot"])
def test_a_second_command_asks_for_the_portfolio_alone(degiro_server, home, keep):
    variables = {} if keep else {"VELMORA_KEEP_SESSION": "0"}
    run(degiro_server, home, "holdings", **variables)
    degiro_server.requests.clear()
    holdings = run(degiro_server, home, "holdings", "--json", **variables)
    data_requests = [path for path in paths(degiro_server) if path in DATA_PATHS]
    summary = run(degiro_server, home, "summary", "--json", "--refresh", **variables)

    assert (holdings.returncode, holdings.stdout.strip()) == (0, EXPECTED_JSON), holdings.stderr
    assert data_requests == [PORTFOLIO]
    # --refresh asks for them afresh, on every command.
    assert summary.returncode == 0, summary.stderr
    assert [path for path in paths(degiro_server) if path in DATA_PATHS][1:] == DATA_PATHS


@pytest.fixture
def growing_server():
    """A fake DEGIRO whose account the test may change: a copy of the sample account."""
    with FakeDegiroServer(copy.deepcopy(ACCOUNT)) as server:
        yield server


def test_a_product_missing_from_the_cache_is_asked_for_alone(growing_server, home):
    run(growing_server, home, "holdings")
    account = growing_server.account
    account["products"][NEW_PRODUCT] = {**account["products"]["5462588"], "id": NEW_PRODUCT,
                                        "name": "Newly Bought NV", "isin": "NL0000000001", "symbol": "NEWB"}
    account["portfolio"]["values"].append({**account["portfolio"]["values"][1], "id": NEW_PRODUCT, "size": 3})
    growing_server.requests.clear()
    warm = run(growing_server, home, "holdings", "--json")
    asked = [entry.get("body") for entry in growing_server.requests if entry["path"] == DATA_PATHS[1]]
    fresh = run(growing_server, home, "holdings", "--json", "--refresh")

    assert warm.returncode == fresh.returncode == 0, warm.stderr + fresh.stderr
    assert asked == [[int(NEW_PRODUCT)]]
    # The records from the cache and the new product's are those DEGIRO's full answer gives.
    assert json.loads(warm.stdout) == json.loads(fresh.stdout)
    assert json.loads(warm.stdout)[-1]["company"] == "Newly Bought NV"
    assert NEW_PRODUCT in cached(home, growing_server)["static"]["products"]


@pytest.mark.parametrize(("section", "age", "asked"), [
    ("products", DAY + 1, [DATA_PATHS[1]]),
    ("dictionary", DAY + 1, [DATA_PATHS[2]]),
    ("products", DAY - 60, []),
    ("products", -3600, [DATA_PATHS[1]]),  # saved in a time to come: the clock was turned back since
], ids=["products a day old", "dictionary a day old", "products almost a day old", "products from a time to come"])
def test_data_kept_a_day_or_more_is_asked_for_again(degiro_server, home, section, age, asked):
    run(degiro_server, home, "holdings")

    def change(static):
        entries = static["products"].values() if section == "products" else [static["dictionary"]]
        for entry in entries:
            entry["saved_at"] -= age

    rewrite(home, degiro_server, change)
    degiro_server.requests.clear()
    result = run(degiro_server, home, "holdings", "--json")

    assert (result.returncode, result.stdout.strip()) == (0, EXPECTED_JSON), result.stderr
    assert paths(degiro_server) == [PORTFOLIO, *asked]


def nested(depth):
    return "[" * depth + "]" * depth


def wrong_entries(path):
    now = time.time()
    with open(path, "w", encoding="utf-8") as file:
        json.dump({"format": 1, "static": {
            "products": {number: {"saved_at": now, "details": {"name": ["not", "text"]}} for number in ACCOUNT["products"]},
            "dictionary": {"saved_at": now, "value": {"exchanges": "none"}},
        }}, file)


def replace_by(text):
    def make(path):
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
    return make


def folder_in_place(path):
    os.unlink(path)
    os.mkdir(path)


def fifo_in_place(path):
    os.unlink(path)
    os.mkfifo(path, 0o600)  # opened as a file, it would hold the command until someone writes to it


def link_in_place(path):
    os.unlink(path)
    target = os.path.join(os.path.dirname(path), "elsewhere")
    with open(target, "w", encoding="utf-8") as file:
        file.write("someone's own file")
    os.symlink(target, path)


def cache_folder_a_file(path):
    velmora_folder = os.path.dirname(os.path.dirname(path))
    for name in os.listdir(os.path.dirname(path)):
        os.unlink(os.path.join(os.path.dirname(path), name))
    os.rmdir(os.path.dirname(path))
    os.rmdir(velmora_folder)
    with open(velmora_folder, "w", encoding="utf-8") as file:
        file.write("not a folder")


@pytest.mark.parametrize(("spoil", "mended", "told"), [
    (replace_by("{not json"), True, "could not be read; it is started afresh"),
    (replace_by('["a list", "not ours"]'), True, "could not be read; it is started afresh"),
    (replace_by(nested(100_000)), True, "could not be read; it is started afresh"),  # deeper than JSON is read
    (wrong_entries, True, None),  # entries that are no use are asked for again, without a word
    (folder_in_place, False, "is not a regular file"),
    (fifo_in_place, False, "is not a regular file"),
    (link_in_place, False, "is a link"),  # neither followed nor replaced
    (cache_folder_a_file, False, "Not a directory"),
], ids=["not JSON", "JSON of another shape", "nested too deep", "entries of the wrong shape", "a folder in its place", "a FIFO in its place",
        "a link in its place", "the cache folder a file"])
def test_a_cache_that_cannot_be_used_costs_the_requests_never_the_command(degiro_server, home, spoil, mended, told):
    run(degiro_server, home, "holdings")
    path = cache_file(home, degiro_server)
    spoil(path)
    degiro_server.requests.clear()
    result = run(degiro_server, home, "holdings", "--json")

    assert (result.returncode, result.stdout.strip()) == (0, EXPECTED_JSON), result.stderr
    # Told once, in one line, however often the file was tried.
    lines = result.stderr.splitlines()
    assert lines == ([] if told is None else [lines[0]]), result.stderr
    if told is not None:
        assert lines[0].startswith("velmora: warning: the cache of DEGIRO's static data") and told in lines[0]
    assert requests_of(degiro_server) == ALL_THREE
    elsewhere = os.path.join(os.path.dirname(path), "elsewhere")
    if os.path.exists(elsewhere):
        assert Path(elsewhere).read_text(encoding="utf-8") == "someone's own file"
    # Where the file could be written again, it is whole, and the next command uses it.
    degiro_server.requests.clear()
    again = run(degiro_server, home, "holdings", "--json")
    assert (again.returncode, again.stdout.strip()) == (0, EXPECTED_JSON), again.stderr
    assert requests_of(degiro_server) == ([("GET", PORTFOLIO)] if mended else ALL_THREE)


@pytest.mark.parametrize(("keywords", "second_requests"), [
    ({"keep_session": True}, [PORTFOLIO]),
    ({"keep_session": True, "refresh": True}, DATA_PATHS),
    ({"refresh": True}, DATA_PATHS),
    ({}, [PORTFOLIO]),
], ids=["keep_session", "keep_session and refresh", "refresh", "the default"])
def test_refresh_at_the_front_door_reads_the_static_data_afresh(degiro_server, home, keywords, second_requests):
    env = command_environment(VELMORA_FAKE_DEGIRO=degiro_server.base_url, **home)
    first_keywords = {key: value for key, value in keywords.items() if key != "refresh"}
    for number, given in enumerate((first_keywords, keywords)):
        degiro_server.requests.clear()
        result = subprocess.run([sys.executable, "-c", PYTHON_CALLER, json.dumps(given)], capture_output=True,
                                text=True, timeout=120, env=env, cwd=ROOT / "tests")
        assert result.returncode == 0, result.stderr
        assert json.loads(result.stdout) == json.loads(EXPECTED_JSON)

    assert [path for path in paths(degiro_server) if path in DATA_PATHS] == second_requests


def test_a_full_disk_costs_the_cache_not_the_answer(tmp_path, monkeypatch):
    from velmora.connector import static_cache

    def no_space(fd):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(os, "fsync", no_space)
    cache = static_cache.StaticCache(tmp_path / "degiro", "https_trader.degiro.nl.json", refresh=False)
    reply = {"data": {"5462588": ACCOUNT["products"]["5462588"]}}
    asked = []

    answer = cache.products_info([5462588], lambda numbers: asked.append(numbers) or reply)
    again = cache.products_info([5462588], lambda numbers: asked.append(numbers) or reply)

    assert answer == again == reply and asked == [[5462588], [5462588]]
    assert os.listdir(tmp_path / "degiro") == ["static.lock"]  # no part of a file left behind
