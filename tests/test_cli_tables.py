"""The command's tables and CSV, piece by piece: widths in display cells, fitting, shortening, safe cells."""

import csv
import io

import pytest

from velmora.cli import tables
from velmora.cli.csv_cells import FORMULA_STARTS, csv_text

COLUMNS = [
    tables.Column("Company", shortenable=True),
    tables.Column("Ticker"),
    tables.Column("Value", right=True),
    tables.Column("Exchange", drop_rank=0),
    tables.Column("Type", drop_rank=1),
]
ROWS = [
    ["比亚迪股份有限公司", "1211.HK", "1,234.50", "Hong Kong Stock Exchange", "STOCK"],
    ["Cafe\u0301 Holdings", "CAFE", "7.00", "Euronext Paris", "ETF"],
    ["iShares Core MSCI World UCITS ETF USD (Acc)", "IWDA.AS", "8,637.70", "Euronext Amsterdam", "ETF"],
]


@pytest.mark.parametrize(
    ("text", "cells"),
    [("ASML", 4), ("比亚迪", 6), ("Cafe\u0301", 4), ("", 0), ("a\x07b", 2)],
    ids=["latin", "cjk", "combining accent", "empty", "control character"],
)
def test_display_width_counts_cells(text, cells):
    assert tables.display_width(text) == cells


@pytest.mark.parametrize(
    ("text", "width", "expected"),
    [
        ("iShares Core MSCI World", 10, "iShares C…"),
        ("比亚迪股份有限公司", 8, "比亚迪…"),  # a wide character that would straddle the limit is left out
        ("Cafe\u0301 Holdings", 5, "Cafe…"),  # the accent goes with its letter, or not at all
        ("ASML", 4, "ASML"),
    ],
)
def test_shorten_cuts_in_display_cells_with_an_ellipsis(text, width, expected):
    shortened = tables.shorten(text, width)

    assert shortened == expected
    assert tables.display_width(shortened) <= width


def column_starts(line, titles_line):
    """The display cell where each cell of ``line`` starts, read from the gaps of two spaces or more."""
    starts, cell, position, previous = [], 0, 0, " "
    for char in line:
        if char != " " and previous == " " and (not starts or line[position - 2:position] == "  "):
            starts.append(cell)
        cell += tables.display_width(char)
        position += 1
        previous = char
    return starts


@pytest.mark.parametrize("width", [None, 200, 80, 60, 44])
def test_a_fitted_table_lines_up_in_display_cells_and_never_exceeds_the_width(width):
    lines = tables.render(COLUMNS, ROWS, width).splitlines()
    titles = lines[0].split()

    assert all(tables.display_width(line) <= (width or 10**6) for line in lines)
    # Columns go in their stated order, the company column is never dropped.
    dropped = [column.title for column in COLUMNS if column.title not in titles]
    assert dropped == ["Exchange", "Type"][:len(dropped)]
    assert titles[:3] == ["Company", "Ticker", "Value"]
    # Every row's ticker starts at the display cell where the title's does.
    ticker_cell = column_starts(lines[0], lines[0])[1]
    assert {column_starts(line, lines[0])[1] for line in lines[2:]} == {ticker_cell}
    # A right-aligned column ends where its rule ends.
    value_end = tables.display_width(lines[1].split("  ")[0]) + 2 + len("-------") + 2 + len("--------")
    assert {tables.display_width(line[:line.index(value)]) + len(value)
            for line, value in zip(lines[2:], ["1,234.50", "7.00", "8,637.70"])} == {value_end}


def test_without_a_width_nothing_is_cut_or_dropped():
    text = tables.render(COLUMNS, ROWS, None)

    assert "…" not in text and all(cell in text for row in ROWS for cell in row)


def test_columns_drop_only_once_shortening_is_not_enough():
    natural = tables.display_width(tables.render(COLUMNS, ROWS).splitlines()[0])
    # A little too narrow: the company name is shortened and every column stays.
    lines = tables.render(COLUMNS, ROWS, natural - 5).splitlines()

    assert lines[0].split() == [column.title for column in COLUMNS]
    assert lines[4].startswith("iShares Core MSCI World UCITS ETF USD (…"[:20])


def test_a_table_that_cannot_fit_is_shown_whole_rather_than_mangled():
    assert tables.render(COLUMNS, ROWS, 10) == tables.render(COLUMNS, ROWS)


@pytest.mark.parametrize("encoding, expected", [("utf-8", "…"), ("ascii", "..."), ("latin-1", "...")])
def test_the_ellipsis_is_one_the_output_can_show(encoding, expected):
    stream = io.TextIOWrapper(io.BytesIO(), encoding=encoding)

    assert tables.ellipsis_for(stream) == expected


# --- CSV

RECORDS = [
    {"company": "=HYPERLINK(\"http://example.invalid\")", "ticker": "+X", "quantity": -3.5, "note": None},
    {"company": "@SUM(A1)", "ticker": "-Y", "quantity": 2, "note": "\tTabbed"},
    {"company": "\rReturned", "ticker": "O'Neil", "quantity": 0.1, "note": "plain, with \"quotes\"\nand a line"},
]


def test_csv_cells_that_a_spreadsheet_would_run_get_a_quote_in_front():
    text = csv_text(list(RECORDS[0]), ([record[key] for key in RECORDS[0]] for record in RECORDS))
    rows = list(csv.reader(io.StringIO(text, newline="")))

    for row, record in zip(rows[1:], RECORDS):
        for cell, value in zip(row, record.values()):
            if isinstance(value, str) and value.startswith(FORMULA_STARTS):
                assert cell == "'" + value
            elif value is None:
                assert cell == ""
            else:  # numbers, negative ones too, and harmless text stay as they are
                assert cell == str(value)


def test_csv_reads_back_as_the_records_with_one_line_ending():
    text = csv_text(list(RECORDS[0]), ([record[key] for key in RECORDS[0]] for record in RECORDS))
    rows = list(csv.DictReader(io.StringIO(text, newline="")))

    assert "\r\n" not in text and not text.endswith("\n")
    assert text.count("\n") == len(RECORDS) + 1  # one per row after the header, one inside a quoted cell
    unquoted = [{key: cell[1:] if cell.startswith("'") and cell[1:].startswith(FORMULA_STARTS) else cell
                 for key, cell in row.items()} for row in rows]
    assert unquoted == [{key: "" if value is None else str(value) for key, value in record.items()}
                        for record in RECORDS]
