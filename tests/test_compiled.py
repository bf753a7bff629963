import inspect
import math
import operator
import random
import struct
from fractions import Fraction

import pytest

from twin import docstrings
from reference import body_names, error_text, exception_of, python_function

INF, NAN = math.inf, math.nan


def float_bits(value):
    return struct.pack("<d", value)


def same_number(result, expected):
    if type(result) is not type(expected):
        return False
    if isinstance(expected, float):
        return math.isnan(result) if math.isnan(expected) else float_bits(result) == float_bits(expected)
    return result == expected


def outcome_of(function, nums):
    """The result, exactly (floats by their bits), or the type and text of the error raised."""
    try:
        value = function(nums)
    except Exception as error:
        return ("raised", type(error), str(error))
    return ("returned", type(value), float_bits(value) if type(value) is float else value)


def interpreter_harmonic_mean(nums):
    return len(nums) / sum(1 / x for x in nums)


def random_lists(count=400, seed=6151):
    rng = random.Random(seed)
    makers = [
        lambda: rng.uniform(-1e3, 1e3),
        lambda: rng.gauss(0.0, 1.0),
        lambda: rng.randint(-50, 50),  # ints, zero among them
        lambda: float(rng.randint(-3, 3)),
        lambda: 5e-324 * rng.randint(1, 2**40),  # subnormal
        lambda: rng.uniform(-1.7e308, 1.7e308),  # huge
        lambda: rng.choice([1e-16, -1e-16, 1e-8, -1e-8, 1.0, -1.0]),  # cancelling reciprocals
        lambda: rng.choice([INF, -INF, NAN, -0.0]),
    ]
    for _ in range(count):
        size = rng.randint(1, 25)
        kinds = rng.sample(makers, rng.randint(1, 3))
        yield [rng.choice(kinds)() for _ in range(size)]


class Reciprocal:
    """What dividing 1 by a ``Logged`` gives; logs the additions ``sum`` makes."""

    def __init__(self, log, name):
        self.log, self.name = log, name

    def __radd__(self, start):
        self.log.append(f"add {self.name}")
        return Total(self.log)


class Total:
    def __init__(self, log):
        self.log = log

    def __add__(self, reciprocal):
        self.log.append(f"add {reciprocal.name}")
        return self

    def __rtruediv__(self, count):
        return ("mean of", count)


class Logged:
    def __init__(self, log, name):
        self.log, self.name = log, name

    def __rtruediv__(self, one):
        self.log.append(f"divide {self.name}")
        return Reciprocal(self.log, self.name)


class Oops(Exception):
    pass


class RaisingDivision:
    def __init__(self, error):
        self.error = error

    def __rtruediv__(self, one):
        raise self.error


class ListSubclass(list):
    def __iter__(self):
        raise AssertionError("elements examined before the type check")


LongName = type("L" * 250, (list,), {})


@pytest.fixture
def harmonic_mean(impl):
    return impl.compiled.harmonic_mean


@pytest.mark.parametrize(
    ("nums", "expected"),
    [
        ([1.0, 2.0, 4.0], 1.7142857142857142),
        ([2], 2.0),
        ([5, 5], 5.0),
        ([1, 2], 1.3333333333333333),
        ([-2.0, -2.0], -2.0),
        ([Fraction(1, 2), Fraction(1, 3)], Fraction(2, 5)),
        ([1e-16, 1.0, -1e-16], 3.0),  # compensated summation keeps the 1.0
        ([INF, 1.0], 2.0),
        ([NAN], NAN),
        ([1.0, NAN, 2.0], NAN),
    ],
)
def test_results(harmonic_mean, nums, expected):
    result = harmonic_mean(nums)

    assert same_number(result, expected), (result, expected)


def test_results_match_the_interpreter_bit_for_bit(harmonic_mean):
    mismatches = [
        nums
        for nums in random_lists()
        if outcome_of(harmonic_mean, nums) != outcome_of(interpreter_harmonic_mean, nums)
    ]

    assert mismatches == []


def test_list_is_not_changed(harmonic_mean):
    nums = [1.0, 2, Fraction(1, 3)]
    harmonic_mean(nums)

    assert nums == [1.0, 2, Fraction(1, 3)]


@pytest.mark.parametrize(
    ("nums", "error"),
    [
        ([], exception_of(operator.truediv, 0, 0)),
        ([0], exception_of(operator.truediv, 1, 0)),
        ([0.0], exception_of(operator.truediv, 1, 0.0)),
        ([-0.0], exception_of(operator.truediv, 1, -0.0)),
        ([1.0, -1.0], exception_of(operator.truediv, 2, 0.0)),
        ([INF], exception_of(operator.truediv, 1, 0.0)),
        (["a"], exception_of(operator.truediv, 1, "a")),
        ([None], exception_of(operator.truediv, 1, None)),
        ([2.0, 0, "a"], exception_of(operator.truediv, 1, 0)),
    ],
    ids=repr,
)
def test_arithmetic_errors_are_the_interpreters(harmonic_mean, nums, error):
    with pytest.raises(type(error)) as caught:
        harmonic_mean(nums)

    assert type(caught.value) is type(error)
    assert str(caught.value) == str(error)


@pytest.mark.parametrize(
    ("nums", "type_name"),
    [
        ((1.0, 2.0), "tuple"),
        (None, "NoneType"),
        (ListSubclass([1.0]), "ListSubclass"),
        ("12", "str"),
        ({1.0: 1}, "dict"),
        (range(1, 3), "range"),
        (iter([1.0]), "list_iterator"),
        (LongName([1.0]), "L" * 200),
    ],
    ids=lambda value: type(value).__name__[:20],
)
def test_only_an_exact_list_is_accepted(harmonic_mean, nums, type_name):
    with pytest.raises(TypeError) as caught:
        harmonic_mean(nums)

    assert caught.value.args == (f"Argument 'nums' has incorrect type (expected list, got {type_name})",)


def test_reciprocals_are_made_one_at_a_time_as_they_are_added(harmonic_mean):
    log = []

    result = harmonic_mean([Logged(log, "a"), Logged(log, "b"), Logged(log, "c")])

    assert result == ("mean of", 3)
    assert log == ["divide a", "add a", "divide b", "add b", "divide c", "add c"]


def test_elements_after_a_failing_one_are_not_touched(harmonic_mean):
    log = []

    with pytest.raises(ZeroDivisionError):
        harmonic_mean([Logged(log, "a"), 0, Logged(log, "c")])

    assert log == ["divide a", "add a"]


def test_errors_of_an_element_pass_unchanged(harmonic_mean):
    raised = Oops("from the element")

    with pytest.raises(Oops) as caught:
        harmonic_mean([1.0, RaisingDivision(raised)])

    assert caught.value is raised


def test_keyword_argument(harmonic_mean):
    assert same_number(harmonic_mean(nums=[2.0]), 2.0)


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((), {}),
        (([1.0], [2.0]), {}),
        ((), {"x": [1.0]}),
        (([1.0],), {"x": 1}),
        (([1.0],), {"nums": [1.0]}),
        ((), {"nums": [1.0], "numbers": [1.0]}),
    ],
)
def test_wrong_argument_lists_fail_like_python_functions(harmonic_mean, args, kwargs):
    reference = python_function("harmonic_mean", "nums")

    assert error_text(harmonic_mean, *args, **kwargs) == error_text(reference, *args, **kwargs)


def test_function_attributes(impl, harmonic_mean):
    assert harmonic_mean.__name__ == harmonic_mean.__qualname__ == "harmonic_mean"
    assert harmonic_mean.__module__ == impl.compiled.__name__
    assert harmonic_mean.__doc__ == docstrings.HARMONIC_MEAN
    assert harmonic_mean.__defaults__ is None and harmonic_mean.__kwdefaults__ is None
    assert list(harmonic_mean.__annotations__.items()) == [("nums", "list[float]"), ("return", "float")]
    assert str(inspect.signature(harmonic_mean)) == "(nums: 'list[float]') -> 'float'"
    code = harmonic_mean.__code__
    assert code.co_name == "harmonic_mean"
    assert code.co_firstlineno == 1
    assert code.co_varnames[:1] == ("nums",)
    assert code.co_argcount == 1
    assert code.co_posonlyargcount == code.co_kwonlyargcount == 0
    assert not code.co_flags & (inspect.CO_VARARGS | inspect.CO_VARKEYWORDS)


def test_module_namespace(impl):
    assert impl.compiled.__doc__ is None
    assert body_names(impl.compiled) == ["harmonic_mean", "__test__"]
    assert type(impl.compiled.__test__) is dict and impl.compiled.__test__ == {}


def test_native_sum_held_since_import(native, rebound_builtin, monkeypatch):
    def wrong_sum(*args, **kwargs):
        return 1e9

    monkeypatch.setattr(native.compiled, "sum", wrong_sum, raising=False)
    with rebound_builtin("sum", wrong_sum):
        try:
            outcome = native.compiled.harmonic_mean([1.0, 2.0, 4.0])
        except BaseException as error:  # noqa: B036  (checked below)
            outcome = error

    assert same_number(outcome, 1.7142857142857142), outcome
