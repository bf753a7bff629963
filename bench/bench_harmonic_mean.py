"""Time per element of velmora.compiled.harmonic_mean against other ways to get the same number.

Run with the package installed:  python bench/bench_harmonic_mean.py

Every contender gets the same list of random positive floats; the figure is the
best of several timed repeats divided by the list length. The floor is the
builtin sum over reciprocals computed beforehand: the summation alone, which
every contender has to do as well.
"""

import itertools
import operator
import random
import statistics
import sys
import timeit

from velmora.compiled import harmonic_mean

SIZES = (10, 1_000, 1_000_000)
REPEATS = 7
# Each repeat runs the contender often enough to take at least this long, so
# that the clock's resolution and call overheads do not dominate small lists.
MIN_REPEAT_SECONDS = 0.05
# A contender that needs longer than this for one call is repeated only
# SLOW_REPEATS times, to keep the whole run well under a minute.
SLOW_CALL_SECONDS = 0.2
SLOW_REPEATS = 3


# (label, statement); harmonic_mean first, the floor last. Statements rather
# than lambdas, so that no extra Python call is timed along with each one.
CONTENDERS = [
    ("harmonic_mean", "harmonic_mean(nums)"),
    ("generator form", "len(nums) / sum(1 / x for x in nums)"),
    ("statistics.harmonic_mean", "statistics_harmonic_mean(nums)"),
    ("map(truediv) pipeline", "len(nums) / sum(map(truediv, repeat(1, len(nums)), nums))"),
    ("floor: sum(reciprocals)", "sum(reciprocals)"),
]


def namespace(nums):
    """The names the statements use."""
    return {
        "harmonic_mean": harmonic_mean,
        "statistics_harmonic_mean": statistics.harmonic_mean,
        "truediv": operator.truediv,
        "repeat": itertools.repeat,
        "nums": nums,
        "reciprocals": [1 / x for x in nums],
    }


def calls_per_repeat(timer):
    """The number of calls that takes at least MIN_REPEAT_SECONDS, as timeit's autorange finds it."""
    number = 1
    while True:
        elapsed = timer.timeit(number)
        if elapsed >= MIN_REPEAT_SECONDS:
            return number, elapsed
        number *= 10 if elapsed < MIN_REPEAT_SECONDS / 10 else 2


def best_seconds_per_call(all_timers):
    """Best time per call of each timer. The repeats take turns across the
    timers, so that a burst of load on the machine hits all of them alike."""
    calibrated = [calls_per_repeat(timer) for timer in all_timers]
    best = [elapsed / number for number, elapsed in calibrated]
    for round_number in range(1, REPEATS):
        for i, (timer, (number, first)) in enumerate(zip(all_timers, calibrated)):
            if round_number >= SLOW_REPEATS and first / number >= SLOW_CALL_SECONDS:
                continue
            best[i] = min(best[i], timer.timeit(number) / number)
    return best


def check_agreement(names):
    """The contenders compute the same number (statistics may round differently;
    the floor is a sum, not a mean), so the timings compare like with like."""
    results = {label: eval(statement, names) for label, statement in CONTENDERS}
    expected = results["generator form"]
    assert results["harmonic_mean"] == expected
    assert results["map(truediv) pipeline"] == expected
    assert abs(results["statistics.harmonic_mean"] - expected) <= 1e-12 * expected
    assert len(names["nums"]) / results["floor: sum(reciprocals)"] == expected


def main():
    rng = random.Random(20240601)
    print(f"Python {sys.version.split()[0]}; ns per element, best of {REPEATS} repeats "
          f"({SLOW_REPEATS} for calls over {SLOW_CALL_SECONDS} s)")
    for size in SIZES:
        nums = [rng.uniform(0.5, 1000.0) for _ in range(size)]
        names = namespace(nums)
        check_agreement(names)
        seconds = best_seconds_per_call([timeit.Timer(statement, globals=names) for _, statement in CONTENDERS])
        rows = [(label, per_call / size * 1e9) for (label, _), per_call in zip(CONTENDERS, seconds)]
        reference = rows[0][1]
        print(f"\n{size:,} floats")
        print(f"  {'':26} {'ns/element':>11} {'x harmonic_mean':>16}")
        for label, ns in rows:
            print(f"  {label:26} {ns:11.2f} {ns / reference:16.2f}")


if __name__ == "__main__":
    main()
