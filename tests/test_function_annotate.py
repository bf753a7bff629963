"""A native function's __annotate__ and __annotations__ behave as a Python function's on the running version.

From 3.14 on, a Python function has __annotate__, which makes its __annotations__ when they are first read. A native
function keeps its annotations as text, made at import: it starts where a Python function is once its
__annotations__ have been assigned (__annotate__ None), and from there every read, assignment and deletion must go
as for that Python function, errors included. Before 3.14 __annotate__ is an ordinary attribute for both.
"""

import re

import pytest

STEPS = [
    ("read __annotate__", lambda f: f.__annotate__),
    ("set __annotate__ to 5", lambda f: setattr(f, "__annotate__", 5)),
    ("delete __annotate__", lambda f: delattr(f, "__annotate__")),
    ("read __annotations__", lambda f: f.__annotations__),
    ("set a callable __annotate__", lambda f: setattr(f, "__annotate__", lambda format: {"format": format})),
    ("read __annotations__", lambda f: f.__annotations__),
    ("read __annotate__", lambda f: f.__annotate__),
    ("set __annotate__ to None", lambda f: setattr(f, "__annotate__", None)),
    ("read __annotations__", lambda f: f.__annotations__),
    ("set an __annotate__ giving a list", lambda f: setattr(f, "__annotate__", lambda format: [format])),
    ("read __annotations__", lambda f: f.__annotations__),
    ("set __annotations__", lambda f: setattr(f, "__annotations__", {"x": "int"})),
    ("read __annotate__", lambda f: f.__annotate__),
    ("set a callable __annotate__", lambda f: setattr(f, "__annotate__", lambda format: {"late": format})),
    ("delete __annotations__", lambda f: delattr(f, "__annotations__")),
    ("read __annotations__", lambda f: f.__annotations__),
    ("read __annotate__", lambda f: f.__annotate__),
]


def outcomes(function):
    seen = []
    for _, step in STEPS:
        try:
            value = step(function)
        except Exception as error:
            # The type's own name aside ("'function' object has no attribute ...").
            seen.append(("raised", type(error), re.sub(r"^'[\w.]+' object", "'<type>' object", str(error))))
        else:
            seen.append(("callable",) if callable(value) else ("returned", value))
    return seen


@pytest.fixture
def native_function(native):
    function = native.compiled.harmonic_mean
    annotations = function.__annotations__
    yield function
    # Assigning the original dict back leaves the function as it was: __annotate__ None from 3.14 on, and no
    # __annotate__ in its __dict__ before.
    vars(function).pop("__annotate__", None)
    function.__annotations__ = annotations


def test_annotate_and_annotations_go_as_for_a_python_function(native_function):
    def reference(nums):
        pass

    reference.__annotations__ = dict(native_function.__annotations__)

    assert outcomes(native_function) == outcomes(reference)
