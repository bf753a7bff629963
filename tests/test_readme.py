"""The README's generated parts match the code they document."""

import runpy
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def test_suffix_table_matches_the_suffix_dict():
    generator = runpy.run_path(str(ROOT / "tools" / "suffix_table.py"))
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    assert generator["readme_with_table"](text) == text, "run: python tools/suffix_table.py --write"
