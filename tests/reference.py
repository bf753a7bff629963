"""What CPython itself does, as a yardstick for the modules under test.

The native functions must bind arguments and fail exactly like Python
functions, so expected error texts are taken from a real Python function with
the same qualified name and parameter list instead of being written by hand.
"""

import __future__

import types

# Attributes that the import machinery or the module start-up puts on every
# module; everything else in a module's namespace was bound by its body.
START_UP_NAMES = frozenset(
    {
        "__name__",
        "__doc__",
        "__package__",
        "__loader__",
        "__spec__",
        "__file__",
        "__cached__",
        "__path__",
        "__builtins__",
    }
)


def python_function(qualname, parameters):
    """A Python function with the given qualified name and parameter list text."""
    namespace = {}
    exec(f"def function({parameters}): pass", namespace)
    function = namespace["function"]
    function.__name__ = qualname.rpartition(".")[2]
    function.__qualname__ = qualname
    return function


def outcome(function, *args, **kwargs):
    """The result of a call, or the type and text of the exception it raised."""
    try:
        return ("returned", function(*args, **kwargs))
    except Exception as error:
        return ("raised", type(error), str(error))


def exception_of(function, *args, **kwargs):
    """The exception that a call raises."""
    try:
        function(*args, **kwargs)
    except Exception as error:
        return error
    raise AssertionError(f"{function!r} raised nothing")


def error_text(function, *args, **kwargs):
    """The text of the TypeError that a call raises."""
    kind, *rest = outcome(function, *args, **kwargs)
    assert kind == "raised" and rest[0] is TypeError, (kind, rest)
    return rest[1]


def body_names(module):
    """Names the module body bound, in binding order.

    The compiler-feature marker that ``from __future__ import annotations``
    binds in a Python source module is left out: it is not part of the API.
    """
    return [
        name
        for name, value in vars(module).items()
        if name not in START_UP_NAMES and not isinstance(value, __future__._Feature)
    ]


def is_bound_method_of(method, function, instance):
    return type(method) is types.MethodType and method.__func__ is function and method.__self__ is instance
