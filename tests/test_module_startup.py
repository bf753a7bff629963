"""The start-up frame shared by the four extension modules.

Most of what the frame does happens once per process (the first import wins
for the whole process), so the import-time cases run in a fresh interpreter.
"""

import builtins
import importlib
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import ROOT

MODULES = ("contract", "selector", "dutchlink", "compiled", "t212link")

NAMESPACES = {
    "contract": ["ABC", "abstractmethod", "BrokerBase", "__test__"],
    "selector": ["BrokerBase", "BrokerDeGiro", "Brokers", "BrokerFactory", "__test__"],
    "dutchlink": [
        "json", "pb_handler", "DegiroAPI", "Credentials", "ProductsInfo", "Update",
        "BrokerBase", "get_exchange_mic_to_suffix_dict", "BrokerDeGiro", "__test__",
    ],
    "compiled": ["harmonic_mean", "__test__"],
    "t212link": [
        "json", "BrokerBase", "Trading212API", "get_exchange_mic_to_suffix_dict", "VENUES", "EXCHANGE_VENUES",
        "BrokerTrading212", "__test__",
    ],
}
START_UP_NAMES = ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__builtins__"]


def run_fresh(code, sandbox=True):
    """Runs `code` in a new interpreter; returns its stdout lines."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(ROOT / "sandbox") if sandbox else ""
    result = subprocess.run(
        [sys.executable, "-W", "error", "-c", textwrap.dedent(code)],
        capture_output=True, text=True, env=env, cwd=ROOT / "tests", timeout=120,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


@pytest.mark.parametrize("name", MODULES)
def test_namespace_holds_start_up_names_then_the_body_in_order(name):
    # In a fresh interpreter: tests that replace and restore attributes move keys.
    assert run_fresh(f"import velmora.{name} as m; print(list(vars(m)))") == [
        str(START_UP_NAMES + NAMESPACES[name])
    ]


@pytest.mark.parametrize("name", MODULES)
def test_start_up_attributes(name):
    module = importlib.import_module(f"velmora.{name}")
    assert module.__test__ == {}
    assert module.__doc__ is None
    assert module.__package__ == "velmora"
    assert module.__file__ == module.__spec__.origin
    assert module.__loader__ is module.__spec__.loader
    assert not hasattr(module, "__path__")
    assert module.__builtins__ is builtins


@pytest.mark.parametrize("name", MODULES)
def test_reimport_and_reload_give_the_same_module(name):
    module = importlib.import_module(f"velmora.{name}")
    assert importlib.reload(module) is module
    del sys.modules[f"velmora.{name}"]
    try:
        assert importlib.import_module(f"velmora.{name}") is module
    finally:
        sys.modules[f"velmora.{name}"] = module


def test_executing_a_second_module_object_is_refused():
    lines = run_fresh("""
        import importlib.util
        spec = importlib.util.find_spec("velmora.dutchlink")
        first = importlib.util.module_from_spec(spec)
        second = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(first)
        spec.loader.exec_module(first)   # the same object again: fine
        try:
            spec.loader.exec_module(second)
        except RuntimeError as e:
            print(e)
        print(importlib.util.module_from_spec(spec) is first)
    """)
    assert lines == [
        "Module 'dutchlink' has already been imported. Re-initialisation is not supported.",
        "True",
    ]


@pytest.mark.parametrize("name", MODULES)
def test_sub_interpreter_is_refused_while_the_main_one_keeps_working(name):
    # A sub-interpreter sharing the main one's GIL reaches the module's own
    # check; an isolated one (its own GIL) is refused by CPython before that.
    lines = run_fresh(f"""
        import sys
        import velmora.{name} as module
        if sys.version_info >= (3, 13):
            import _interpreters as interpreters

            def import_in(isolated):
                interp = interpreters.create("isolated" if isolated else "legacy")
                try:
                    failure = interpreters.run_string(interp, "import velmora.{name}")
                finally:
                    interpreters.destroy(interp)
                return failure and f"{{failure.type.__name__}}: {{failure.msg}}"
        else:
            import _xxsubinterpreters as interpreters

            def import_in(isolated):
                interp = interpreters.create(isolated=isolated)
                try:
                    interpreters.run_string(interp, "import velmora.{name}")
                except interpreters.RunFailedError as e:
                    return str(e).replace("<class 'ImportError'>", "ImportError")
                finally:
                    interpreters.destroy(interp)
        for isolated in (False, True):
            print(import_in(isolated))
        print(module.__test__)
    """)
    assert lines == [
        "ImportError: Interpreter change detected - this module can only be loaded into one "
        "interpreter per process.",
        f"ImportError: module velmora.{name} does not support loading in subinterpreters",
        "{}",
    ]


@pytest.mark.parametrize(
    ("name", "builtin"),
    [("dutchlink", "enumerate"), ("dutchlink", "NotImplementedError"), ("selector", "staticmethod"),
     ("compiled", "sum")],
)
def test_missing_held_builtin_fails_the_import_and_a_retry_starts_afresh(name, builtin):
    lines = run_fresh(f"""
        import builtins, sys
        saved = builtins.{builtin}
        del builtins.{builtin}
        try:
            import velmora.{name}
        except NameError as e:
            print(e)
        finally:
            builtins.{builtin} = saved
        print("velmora.{name}" in sys.modules)
        import velmora.{name} as module
        print(sorted(module.__test__))
    """)
    assert lines == [f"name '{builtin}' is not defined", "False", "[]"]


def test_missing_client_library_then_present():
    lines = run_fresh(f"""
        import sys

        class HideInstalledLibrary:
            # The published library may be installed; this case needs it absent.
            def find_spec(self, name, path=None, target=None):
                if name.partition(".")[0] == "degiro_connector":
                    raise ModuleNotFoundError(f"No module named {{name!r}}", name=name)

        sys.meta_path.insert(0, HideInstalledLibrary())
        try:
            import velmora.selector
        except ModuleNotFoundError as e:
            print(e)
        # The modules imported before the failing one stay imported.
        print("velmora.contract" in sys.modules, "velmora.dutchlink" in sys.modules)
        sys.meta_path.pop(0)
        sys.path.insert(0, {str(ROOT / "sandbox")!r})
        from velmora.selector import BrokerFactory
        from velmora.brokers import Brokers
        print(type(BrokerFactory.create_broker(Brokers.DEGIRO)).__name__)
    """, sandbox=False)
    assert lines == ["No module named 'degiro_connector'", "True False", "BrokerDeGiro"]


def test_name_missing_from_an_imported_module():
    lines = run_fresh("""
        import degiro_connector.trading.api  # imports the models it needs first
        import degiro_connector.trading.models.trading_pb2 as models
        del models.Credentials
        try:
            import velmora.dutchlink
        except ImportError as e:
            print(type(e).__name__, e)
    """)
    assert lines == ["ImportError cannot import name Credentials"]


def test_from_import_falls_back_to_the_registered_submodule():
    # A module that lacks the attribute, with an entry "<module>.<name>" in sys.modules.
    lines = run_fresh("""
        import sys
        import degiro_connector.trading.models.trading_pb2 as models
        stand_in = object()
        del models.Update
        sys.modules[models.__name__ + ".Update"] = stand_in
        import velmora.dutchlink as d
        print(d.Update is stand_in)
    """)
    assert lines == ["True"]


def test_importing_the_package_loads_no_extension_module():
    lines = run_fresh("""
        import sys, velmora
        print(sorted(m for m in sys.modules if m.startswith("velmora")))
    """)
    assert lines == ["['velmora']"]


def test_selector_loads_every_module_but_compiled():
    lines = run_fresh("""
        import sys, velmora.selector
        print(sorted(m for m in sys.modules if m.startswith("velmora")))
    """)
    # The stand-in is an old-style release: its loggers are routed to velmora's (velmora.connector.redaction,
    # on velmora.log_redaction).
    assert lines == ["['velmora', 'velmora.brokers', 'velmora.connector', 'velmora.connector.redaction', "
                     "'velmora.contract', 'velmora.dutchlink', 'velmora.log_redaction', 'velmora.selector', "
                     "'velmora.utils']"]
