"""The type information shipped with velmora: stubs of the native modules, records, marker.

The stubs are checked against the imported modules by mypy's stubtest, in a
fresh interpreter that sees the same velmora as these tests and the stand-in
client library.
"""

import importlib.metadata
import importlib.resources
import json
import os
import subprocess
import sys
import types
import typing
from pathlib import Path

import pytest

import velmora
from conftest import ROOT
from degiro_connector.trading.api import SAMPLE_ACCOUNT_FILE
from velmora.records import StockHolding

NATIVE_MODULES = ("contract", "selector", "dutchlink", "compiled", "t212link")

# The client library ships no type information (no py.typed); let mypy read
# its sources anyway, so the stubs' names taken from it resolve.
MYPY_CONFIG = """\
[mypy]

[mypy-degiro_connector.*]
follow_untyped_imports = True
"""


def run_tool(arguments, cwd, extra_path=()):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([*map(str, extra_path), str(Path(velmora.__file__).resolve().parents[1])])
    return subprocess.run(
        [sys.executable, "-m", *arguments], capture_output=True, text=True, env=env, cwd=cwd, timeout=600
    )


@pytest.fixture
def mypy_config(tmp_path):
    pytest.importorskip("mypy", reason="mypy comes with the test extra")
    config = tmp_path / "mypy.ini"
    config.write_text(MYPY_CONFIG)
    return config


def test_stubs_and_marker_are_installed_beside_the_modules():
    package = importlib.resources.files("velmora")
    shipped = {"py.typed", *(f"{module}.pyi" for module in NATIVE_MODULES)}

    assert {name for name in shipped if package.joinpath(name).is_file()} == shipped


def test_stubs_match_the_native_modules(mypy_config, tmp_path):
    result = run_tool(
        ["mypy.stubtest", "--mypy-config-file", str(mypy_config), *(f"velmora.{name}" for name in NATIVE_MODULES)],
        cwd=tmp_path, extra_path=[ROOT / "sandbox"],
    )

    assert result.returncode == 0, result.stdout + result.stderr


# The package as a whole (stubs, records, the Python modules typed inline) and
# the example programs, which use it the way a caller does: the second through
# the front door's lazily imported names.
@pytest.mark.parametrize(
    "target",
    [["-p", "velmora"], [str(ROOT / "examples" / "holdings.py")], [str(ROOT / "examples" / "front_door.py")]],
    ids=["package", "example", "front door"],
)
def test_strict_type_checking(mypy_config, tmp_path, target):
    if target[-1].endswith("front_door.py") and not current_client_library():
        # It serves the sample account through velmora.connector, typed against the current release.
        pytest.skip("the front door example is typed against degiro-connector 3.0.36 or later")
    result = run_tool(
        ["mypy", "--strict", "--config-file", str(mypy_config), "--cache-dir", str(tmp_path / "cache"), *target],
        cwd=tmp_path,
    )

    assert result.returncode == 0, result.stdout + result.stderr


def current_client_library():
    """Whether the installed degiro-connector (not the stand-in, which has no metadata) is 3.0.13 or later."""
    try:
        release = importlib.metadata.version("degiro-connector")
    except importlib.metadata.PackageNotFoundError:
        return False
    return tuple(int(part) for part in release.split(".")[:3] if part.isdigit()) >= (3, 0, 13)


def conforms(value, annotation):
    if isinstance(annotation, types.UnionType):
        return any(conforms(value, member) for member in typing.get_args(annotation))
    if annotation is type(None):
        return value is None
    return type(value) is annotation


@pytest.fixture(scope="module")
def sample_holdings():
    from velmora.brokers import Brokers
    from velmora.selector import BrokerFactory

    account = json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))
    broker = BrokerFactory.create_broker(Brokers.DEGIRO)
    broker.authenticate_with_username_password(username=account["username"], password=account["password"])
    holdings = json.loads(broker.get_current_stock_holdings())
    broker.logout_with_username_password()
    return holdings


def test_stock_holding_describes_the_records_returned(sample_holdings):
    fields = typing.get_type_hints(StockHolding)
    assert typing.is_typeddict(StockHolding) and StockHolding.__required_keys__ == set(fields)
    # The sample account has a product whose exchange DEGIRO does not list.
    assert any(record["exchange_name"] is None for record in sample_holdings)

    for record in sample_holdings:
        assert list(record) == list(fields)
        assert {key: value for key, value in record.items() if not conforms(value, fields[key])} == {}

