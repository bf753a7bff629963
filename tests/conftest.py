import builtins
import contextlib
import importlib
import importlib.util
import pathlib
import sys
import types

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The stand-in client library and the plain-Python twin come first.
for path in (ROOT / "tests", ROOT / "sandbox"):
    if str(path) in sys.path:
        sys.path.remove(str(path))
    sys.path.insert(0, str(path))
# An installed velmora wins; otherwise use the source tree (modules built in place).
if importlib.util.find_spec("velmora") is None:
    sys.path.append(str(ROOT / "src"))

from fakes import FakeDegiro  # noqa: E402  (needs the path set above)

MODULES = ("contract", "selector", "dutchlink", "compiled")


def load_modules(package):
    return types.SimpleNamespace(**{name: importlib.import_module(f"{package}.{name}") for name in MODULES})


@pytest.fixture(params=["velmora", "twin"], ids=["native", "twin"])
def impl(request):
    """The four modules of one implementation: the native extensions or their Python twin."""
    return load_modules(request.param)


@pytest.fixture(autouse=True)
def module_namespaces_keep_their_order():
    """Each broker module's namespace in its order again after a test, whatever the test patched.

    A name a test deletes and ``monkeypatch`` sets again moves to the namespace's end, which a later
    test of the module's names, in the same worker, would see. Set up before any fixture a test asks
    for, this ends after every undo of theirs.
    """
    namespaces = [vars(sys.modules[name]) for name in ("velmora.dutchlink", "twin.dutchlink") if name in sys.modules]
    orders = [list(namespace) for namespace in namespaces]
    yield
    for namespace, order in zip(namespaces, orders):
        if list(namespace)[:len(order)] == order:
            continue
        now = dict(namespace)
        namespace.clear()
        namespace.update({name: now.pop(name) for name in order if name in now})
        namespace.update(now)


@pytest.fixture
def native():
    """The native modules alone, for what only compiled modules can show."""
    return load_modules("velmora")


@pytest.fixture
def plain_python():
    """The Python transcription alone, as the oracle for comparisons with the native modules."""
    return load_modules("twin")


@pytest.fixture
def degiro(impl, monkeypatch):
    """The recording fake client library, installed into the broker module."""
    fake = FakeDegiro()
    fake.install(monkeypatch, impl.dutchlink)
    return fake


@pytest.fixture
def broker(impl):
    return impl.dutchlink.BrokerDeGiro()


@pytest.fixture
def rebound_builtin():
    """Rebind a builtin for the body of a with-block only.

    Kept as short as possible: pytest's own code must not run while, say,
    ``ValueError`` names another class.
    """

    @contextlib.contextmanager
    def rebind(name, value):
        original = getattr(builtins, name)
        setattr(builtins, name, value)
        try:
            yield original
        finally:
            setattr(builtins, name, original)

    return rebind


# Randomized-test budgets. CI runs many examples, reproducibly; the memory
# checks run few, since every example costs far more under instrumentation.
import atexit  # noqa: E402
import os  # noqa: E402
import shutil  # noqa: E402
import tempfile  # noqa: E402

from hypothesis import HealthCheck, settings  # noqa: E402

settings.register_profile("ci", max_examples=2000, deadline=None, derandomize=True, database=None)
_instrumented = {"deadline": None, "derandomize": True, "database": None, "suppress_health_check": [HealthCheck.too_slow]}
settings.register_profile("sanitizer", max_examples=300, **_instrumented)
settings.register_profile("valgrind", max_examples=25, **_instrumented)
settings.register_profile("dev", max_examples=200, deadline=None)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE") or ("ci" if os.environ.get("CI") else "dev"))

# No test may reach the user's own keyring: keyring's "fail" backend, in this process and in
# every command a test starts (they inherit it), unless a test names its own backend.
os.environ["PYTHON_KEYRING_BACKEND"] = "keyring.backends.fail.Keyring"
# Nor the user's own cache folder, where the front door keeps DEGIRO's static data a day.
os.environ["XDG_CACHE_HOME"] = tempfile.mkdtemp(prefix="velmora-test-cache-")
atexit.register(shutil.rmtree, os.environ["XDG_CACHE_HOME"], True)
