"""The front door: names taken lazily from ``velmora`` itself, the signed-in block, and the one-call read."""

import inspect
import json
import textwrap

import pytest

import velmora
from conftest import ROOT
from fakes import FakeDegiro
from test_module_startup import run_fresh
from velmora.session import read_stock_holdings, read_valuation, signed_in

EXPECTED = json.loads((ROOT / "tests" / "data" / "sample_account_holdings.json").read_text(encoding="utf-8"))
SAMPLE = json.loads((ROOT / "src" / "velmora" / "sample" / "account.json").read_text(encoding="utf-8"))


def test_names_load_their_module_at_first_use_only():
    lines = run_fresh("""
        import sys, velmora
        loaded = lambda: sorted(m for m in sys.modules if m.startswith("velmora."))
        print(sorted(velmora.__all__) == sorted(set(velmora.__all__) & set(dir(velmora))), loaded())
        from velmora import harmonic_mean
        print(loaded())
        from velmora import BrokerFactory, Brokers, StockHolding
        import velmora.selector, velmora.brokers, velmora.records, velmora.compiled
        print(BrokerFactory is velmora.selector.BrokerFactory, Brokers is velmora.brokers.Brokers,
              StockHolding is velmora.records.StockHolding, harmonic_mean is velmora.compiled.harmonic_mean)
    """)
    assert lines == ["True []", "['velmora.compiled']", "True True True True"]


def test_an_unknown_name_is_refused_as_by_any_module():
    with pytest.raises(AttributeError, match="module 'velmora' has no attribute 'BrokerFactroy'"):
        velmora.BrokerFactroy  # noqa: B018
    with pytest.raises(ImportError, match="cannot import name 'nothing' from 'velmora'"):
        from velmora import nothing  # noqa: F401


def test_read_stock_holdings_gives_the_records():
    assert read_stock_holdings(username=SAMPLE["username"], password=SAMPLE["password"]) == EXPECTED


def test_read_valuation_gives_the_valuation_of_a_signed_in_broker():
    from velmora import value_portfolio

    with signed_in(username=SAMPLE["username"], password=SAMPLE["password"]) as broker:
        expected = value_portfolio(broker)

    valuation = read_valuation(username=SAMPLE["username"], password=SAMPLE["password"])
    assert valuation == expected
    assert [{key: position[key] for key in EXPECTED[0]} for position in valuation["positions"]] == EXPECTED
    assert valuation["total_value"] == SAMPLE["totalPortfolio"]["values"]["reportNetliq"]


@pytest.fixture
def degiro(native, monkeypatch):
    """The recording fake client library in the broker that ``signed_in`` creates."""
    fake = FakeDegiro()
    fake.install(monkeypatch, native.dutchlink)
    return fake


def sign_outs(fake):
    return [name for name in fake.names() if name.endswith(".logout")]


@pytest.mark.parametrize("error", [KeyboardInterrupt(), ValueError("in the block")], ids=["Ctrl-C", "error"])
def test_a_block_left_by_an_error_signs_out_and_passes_the_error_on(degiro, error):
    with pytest.raises(type(error)) as caught:
        with signed_in(username="u", password="p", int_account=7):
            raise error

    assert caught.value is error
    assert sign_outs(degiro) == ["api1.logout"]


def test_a_failed_sign_out_does_not_hide_the_blocks_error(degiro, caplog):
    degiro.errors["logout"] = ConnectionError("sign-out failed")
    with pytest.raises(KeyboardInterrupt):
        with signed_in(username="u", password="p", int_account=7):
            raise KeyboardInterrupt

    assert "signing out after an error failed too" in caplog.text


def test_a_block_left_normally_signs_out_once_and_a_refused_sign_in_never(degiro):
    with signed_in(username="u", password="p", int_account=7) as broker:
        assert sign_outs(degiro) == []
        assert broker.trading_api is degiro.apis[0]
    assert sign_outs(degiro) == ["api1.logout"]

    degiro.connect_outcomes = [ConnectionError("refused")]
    with pytest.raises(ConnectionError, match="refused"):
        with signed_in(username="u", password="p", int_account=7):
            pytest.fail("the block ran without a session")
    assert sign_outs(degiro) == ["api1.logout"]


def test_mypy_sees_the_front_doors_types(tmp_path):
    """The lazily resolved names have their real types for a type checker, not Any."""
    pytest.importorskip("mypy", reason="mypy comes with the test extra")
    from test_typing import MYPY_CONFIG, run_tool

    (tmp_path / "mypy.ini").write_text(MYPY_CONFIG)
    script = tmp_path / "misuse.py"
    script.write_text(textwrap.dedent("""
        from velmora import Brokers, harmonic_mean, read_stock_holdings, read_valuation, signed_in, value_portfolio
        harmonic_mean("not a list")
        records = read_stock_holdings(username="u", password="p")
        records[0]["no_such_key"]
        Brokers.IBKR
        read_valuation(username="u", password="p")["positions"][0]["no_such_figure"]
        total: str = read_valuation(username="u", password="p")["total_value"]
        value_portfolio("not a broker")
        read_stock_holdings(username="u", password="p", int_acount=1)
        with signed_in(username="u", password="p") as broker:
            value_portfolio(broker)
    """))
    result = run_tool(["mypy", "--strict", "--config-file", str(tmp_path / "mypy.ini"), str(script)], cwd=tmp_path)

    assert result.returncode == 1
    assert [line.split(": error: ")[1] for line in result.stdout.splitlines() if ": error: " in line] == [
        'Argument 1 to "harmonic_mean" has incompatible type "str"; expected "list[float]"  [arg-type]',
        "TypedDict \"StockHolding\" has no key \"no_such_key\"  [typeddict-item]",
        '"type[Brokers]" has no attribute "IBKR"  [attr-defined]',
        'TypedDict "ValuedHolding" has no key "no_such_figure"  [typeddict-item]',
        'Incompatible types in assignment (expression has type "float", variable has type "str")  [assignment]',
        'Argument 1 to "value_portfolio" has incompatible type "str"; expected "BrokerDeGiro"  [arg-type]',
        'Unexpected keyword argument "int_acount" for "read_stock_holdings"; did you mean "int_account"?  [call-arg]',
    ]


SIGN_IN_KEYWORDS = ["username", "password", "int_account", "totp_secret_key", "one_time_password",
                    "approval_timeout", "on_approval_request", "request_timeout", "broker", "keep_session", "refresh",
                    # Trading 212's (broker="trading212").
                    "api_key", "api_secret", "environment", "on_rate_limit"]


@pytest.mark.parametrize("function", [read_stock_holdings, read_valuation, signed_in])
def test_the_one_call_reads_and_the_block_name_their_keywords(degiro, function):
    parameters = inspect.signature(function).parameters

    assert list(parameters) == SIGN_IN_KEYWORDS
    assert {parameter.kind for parameter in parameters.values()} == {inspect.Parameter.KEYWORD_ONLY}
    # A misspelt keyword is refused by the call itself, before a broker exists or a request is sent.
    with pytest.raises(TypeError, match="unexpected keyword argument 'pasword'"):
        result = function(username="u", pasword="p")
        if function is signed_in:
            with result:
                pass
    assert degiro.calls == [] and degiro.apis == []


def test_keywords_given_as_none_are_not_passed_on(degiro):
    with signed_in(username="u", password="p", int_account=7, totp_secret_key=None, request_timeout=None):
        pass

    [credentials] = degiro.credentials
    assert not {"totp_secret_key", "request_timeout"} & set(vars(credentials))


def test_dir_lists_the_public_names_only():
    import velmora.session  # noqa: F401  (an imported submodule is an attribute, not a public name)

    assert dir(velmora) == sorted(velmora.__all__)


def public_objects():
    for name in velmora.__all__:
        if name != "__version__":
            yield pytest.param(name, lambda name=name: getattr(velmora, name), id=name)
    from velmora.dutchlink import BrokerDeGiro

    for method in ("authenticate_with_username_password", "authenticate_with_email_password",
                   "authenticate_with_token", "logout_with_username_password", "get_current_stock_holdings"):
        yield pytest.param(method, lambda method=method: getattr(BrokerDeGiro, method), id=f"BrokerDeGiro.{method}")
    yield pytest.param("create_broker", lambda: velmora.BrokerFactory.create_broker, id="create_broker")


@pytest.mark.parametrize(("name", "find"), list(public_objects()))
def test_every_public_name_has_a_docstring(name, find):
    documented = find()

    assert documented.__doc__ and documented.__doc__.strip(), name
    assert inspect.getdoc(documented) == inspect.cleandoc(documented.__doc__)
