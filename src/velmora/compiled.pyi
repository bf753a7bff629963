from typing import Any

def harmonic_mean(nums: list[float]) -> float: ...

__test__: dict[str, Any]
