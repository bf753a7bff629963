def harmonic_mean(nums: "list[float]") -> "float":
    # The def stays on line 1 (the native function reports first line 1), which
    # leaves no room for a __future__ import: the annotations are written as
    # text instead, giving the same __annotations__.
    if type(nums) is not list:
        raise TypeError(f"Argument 'nums' has incorrect type (expected list, got {type(nums).__name__:.200})")
    return len(nums) / sum(1 / x for x in nums)


__test__ = {}
