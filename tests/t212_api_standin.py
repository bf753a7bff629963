"""A stand-in ``velmora.trading212.api`` for a checkout that does not have the HTTP layer yet.

``velmora.t212link`` imports ``Trading212API`` from there when it is imported;
the broker's tests replace that name with a recording stand-in of their own
anyway. With the real layer installed, ``install_if_missing`` does nothing.
"""

import importlib.util
import sys
import types


def install_if_missing():
    if "velmora.trading212.api" in sys.modules:
        return
    try:
        if importlib.util.find_spec("velmora.trading212.api") is not None:
            return
    except ModuleNotFoundError:
        pass
    module = types.ModuleType("velmora.trading212.api")

    class Trading212API:
        def __init__(self, *args, **kwargs):
            raise ConnectionError("velmora.trading212.api is not installed in this checkout")

    Trading212API.__module__ = module.__name__
    module.Trading212API = Trading212API
    sys.modules[module.__name__] = module
