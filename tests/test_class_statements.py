"""The native classes are made as their class statements make them, on the running CPython version.

The twin's classes come from real class statements, so what a version adds to a class body (`__firstlineno__` and
`__static_attributes__` from 3.13 on) shows up there first; the native classes must have the same namespace.
"""

import os
import subprocess
import sys
import textwrap

import pytest
from conftest import ROOT

CLASSES = [("contract", "BrokerBase"), ("dutchlink", "BrokerDeGiro"), ("selector", "BrokerFactory")]


@pytest.mark.parametrize(("module", "name"), CLASSES)
def test_namespace_is_the_class_statements(native, plain_python, module, name):
    built = vars(getattr(getattr(native, module), name))
    stated = vars(getattr(getattr(plain_python, module), name))

    assert list(built) == list(stated)
    assert built.get("__static_attributes__") == stated.get("__static_attributes__")
    if "__firstlineno__" in stated:
        # No source file to point into: the class stands on line 1, as the native functions' code objects do.
        assert built["__firstlineno__"] == 1


# Every store into the namespaces of the classes with bases, in order, seen through a metaclass whose __prepare__
# logs them: abc.ABC is replaced before either implementation imports it.
NAMESPACE_STORES = """
import abc, sys
sys.path[:0] = {paths!r}
namespaces = []

class LoggingNamespace(dict):
    def __init__(self, heading):
        super().__init__()
        self.log = [heading]

    def __setitem__(self, key, value):
        if key == "__firstlineno__":
            shown = type(value).__name__  # the line differs; its being there, and where, must not
        elif isinstance(value, (str, tuple)):
            shown = repr(value).replace("{package}.", "PACKAGE.")
        else:
            shown = "callable" if callable(value) else type(value).__name__
        self.log.append(f"{{key}} = {{shown}}")
        super().__setitem__(key, value)

class LoggingMeta(abc.ABCMeta):
    @classmethod
    def __prepare__(metacls, name, bases, **kwargs):
        namespaces.append(LoggingNamespace(f"class {{name}}{{tuple(base.__name__ for base in bases)}}"))
        return namespaces[-1]

class ABC(metaclass=LoggingMeta):
    __slots__ = ()

abc.ABC = ABC
import {package}.selector
for namespace in namespaces:
    if namespace.get("__module__", "").startswith("{package}."):
        print("\\n".join(namespace.log))
"""


def test_namespace_stores_are_the_class_statements():
    outputs = []
    for package in ("velmora", "twin"):
        script = NAMESPACE_STORES.format(paths=[str(ROOT / "tests"), str(ROOT / "sandbox")], package=package)
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                                cwd=ROOT / "tests", timeout=120, env=dict(os.environ))
        assert result.returncode == 0, result.stderr[-2000:]
        outputs.append(result.stdout)
    native, twin = outputs

    assert "class BrokerDeGiro('BrokerBase',)" in twin
    assert native == twin
