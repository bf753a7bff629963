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


SUMMED_FIGURES = ("unrealised_pl", "realised_pl", "total_pl", "unrealised_pl_today", "realised_pl_today",
                  "total_pl_today")


def test_the_account_figures_stay_as_near_the_sums_of_the_rows_as_the_readme_says():
    from test_cli import library_valuation

    text = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    valuation = library_valuation()
    positions = valuation["positions"]
    cents_apart = {name: round(abs(valuation[name] - sum(position[name] for position in positions)) * 100)
                   for name in SUMMED_FIGURES}

    assert ("may differ from the sum of the rounded figures shown per position by up to half a cent per position: "
            "a few cents") in text
    assert max(cents_apart.values()) <= len(positions) / 2, cents_apart
    # The README's example: the sample's realised P/L is a cent below its rows' sum.
    assert valuation["realised_pl"] < sum(position["realised_pl"] for position in positions)
    assert cents_apart["realised_pl"] == 1 and "`realised_pl` is a cent below the sum of its rows" in text
