def harmonic_mean(nums: "list[float]") -> "float":
    # The def stays on line 1 (the native function reports first line 1), which
    # leaves no room for a __future__ import: the annotations are written as
    # text instead, giving the same __annotations__.
    if type(nums) is not list:
        raise TypeError(f"Argument 'nums' has incorrect type (expected list, got {type(nums).__name__:.200})")
    return len(nums) / sum(1 / x for x in nums)


# The native function's docstring, set where Python 3.12 and 3.13 keep it alike (3.13 dedents docstring literals).
from twin import docstrings  # noqa: E402

harmonic_mean.__doc__ = docstrings.HARMONIC_MEAN
del docstrings

__test__ = {}
