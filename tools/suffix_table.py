"""Prints the README's table of ticker suffixes, made from velmora.utils.

    python tools/suffix_table.py            # print the table
    python tools/suffix_table.py --write    # rewrite it in README.md

The README holds the table between two marker comments; a test checks that it
matches what this prints, so the documented table cannot drift from the code.
"""

from __future__ import annotations

import sys
from itertools import groupby
from pathlib import Path

from velmora.utils import get_exchange_mic_to_suffix_dict

README = Path(__file__).resolve().parents[1] / "README.md"
BEGIN = "<!-- suffix-table:begin -->"
END = "<!-- suffix-table:end -->"


def table() -> str:
    by_suffix = sorted(get_exchange_mic_to_suffix_dict().items(), key=lambda item: (item[1], item[0]))
    lines = ["| Suffix | Exchange MIC codes |", "|---|---|"]
    for suffix, rows in groupby(by_suffix, key=lambda item: item[1]):
        shown = f"`.{suffix}`" if suffix else "none (bare symbol)"
        lines.append(f"| {shown} | {', '.join(mic for mic, _ in rows)} |")
    return "\n".join(lines)


def readme_with_table(text: str) -> str:
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    return f"{head}{BEGIN}\n{table()}\n{END}{tail}"


if __name__ == "__main__":
    if sys.argv[1:] == ["--write"]:
        README.write_text(readme_with_table(README.read_text(encoding="utf-8")), encoding="utf-8")
    else:
        print(table())
