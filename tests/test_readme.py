"""The README's generated parts match the code they document."""

import runpy
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
EXCEPTIONS = runpy.run_path(str(ROOT / "tools" / "exception_table.py"))


def test_suffix_table_matches_the_suffix_dict():
    generator = runpy.run_path(str(ROOT / "tools" / "suffix_table.py"))
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    assert generator["readme_with_table"](text) == text, "run: python tools/suffix_table.py --write"


def test_exception_table_is_the_one_the_tool_prints():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    assert EXCEPTIONS["readme_with_table"](text) == text, "run: python tools/exception_table.py --write"


def row_cases():
    for number, row in enumerate(EXCEPTIONS["ROWS"], start=1):
        yield pytest.param(row, id=f"{number}-{row.case.__name__}")


@pytest.mark.parametrize("row", list(row_cases()))
def test_every_documented_exception_is_the_one_raised(impl, row):
    with pytest.raises(BaseException) as caught:
        row.case(impl)

    assert row.states(caught.value), f"{row.shown()} documented, {caught.value!r} raised"


def test_harmonic_mean_example_gives_the_average_price_per_share():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    block = next(part.split("```", 1)[0] for part in text.split("```python\n") if "harmonic_mean(prices)" in part)
    names: dict = {}
    exec(block, names)
    shares = sum(500 / price for price in names["prices"])
    assert names["average_price"] == pytest.approx(500 * len(names["prices"]) / shares)
