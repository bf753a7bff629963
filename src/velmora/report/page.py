"""The report's HTML: one self-contained page, each chart with its figures in a table beneath it.

The page loads nothing: its stylesheet is inlined, its charts are inline SVG,
it has no script, and its Content-Security-Policy forbids the browser to fetch
anything should a reader's tool add a reference. Every text from the records
(a product's name, a currency) is escaped.
"""

from __future__ import annotations

import html
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from importlib.resources import files

from velmora.report.charts import Chart
from velmora.valuation.amounts import cents_text

POLICY = "default-src 'none'; style-src 'unsafe-inline'"
MARK = "*"


@dataclass(frozen=True)
class Cell:
    text: str
    number: bool = False
    # "gain" or "loss", coloured so; the sign says it too.
    tone: str = ""
    detail: str = ""
    # Columns the cell spans.
    span: int = 1
    # A sum that leaves out parts whose amount is not known: marked "*", as the commands' tables mark it,
    # and told in the table's ``note``.
    marked: bool = False


@dataclass(frozen=True)
class Table:
    """A chart's figures: ``key`` names the table (``data-figures``) for readers and tests alike."""

    key: str
    caption: str
    headers: Sequence[Cell]
    rows: Sequence[Sequence[Cell]]
    footer: Sequence[Cell] = ()
    # Under the table: what its marked sums leave out ("* without ...").
    note: str = ""


def escaped(text: object) -> str:
    return html.escape(str(text), quote=True)


def money(amount: float, marked: bool = False) -> Cell:
    return Cell(cents_text(amount), number=True, marked=marked)


def signed_money(amount: float, marked: bool = False) -> Cell:
    return Cell(cents_text(amount), number=True, tone="gain" if amount > 0 else "loss" if amount < 0 else "",
                marked=marked)


def counted(count: int, what: str, whats: str) -> str:
    return f"{count} {what if count == 1 else whats}"


def left_out_note(parts: Sequence[str]) -> str:
    """The line under a table with marked sums, in the commands' words: ``* without 1 fee in another currency``."""
    return f"{MARK} without {' and '.join(parts)}" if parts else ""


def percent(share: float) -> Cell:
    return Cell(f"{share * 100:.1f} %", number=True)


def cell_html(cell: Cell, tag: str) -> str:
    classes = " ".join(name for name in ("number" if cell.number else "", cell.tone) if name)
    attribute = f' class="{classes}"' if classes else ""
    if cell.span > 1:
        attribute += f' colspan="{cell.span}"'
    detail = f' <span class="detail">{escaped(cell.detail)}</span>' if cell.detail else ""
    mark = f'<span class="mark">{MARK}</span>' if cell.marked else ""
    return f"<{tag}{attribute}>{escaped(cell.text)}{mark}{detail}</{tag}>"


def table_html(table: Table) -> str:
    head = "".join(cell_html(cell, "th") for cell in table.headers)
    body = "".join(
        "<tr>" + cell_html(row[0], "th") + "".join(cell_html(cell, "td") for cell in row[1:]) + "</tr>"
        for row in table.rows
    )
    foot = ""
    if table.footer:
        foot = "<tfoot><tr>" + cell_html(table.footer[0], "th") + "".join(
            cell_html(cell, "td") for cell in table.footer[1:]) + "</tr></tfoot>"
    note = f'<p class="left-out">{escaped(table.note)}</p>' if table.note else ""
    return (
        f'<div class="figures"><table data-figures="{escaped(table.key)}">'
        f"<caption>{escaped(table.caption)}</caption><thead><tr>{head}</tr></thead>"
        f"<tbody>{body}</tbody>{foot}</table>{note}</div>"
    )


def card_html(
    key: str, title: str, description: str, chart: Chart | None, table: Table | None, empty: str, wide: bool = False,
) -> str:
    """A chart with its title, what it shows, and its table; ``empty`` says why there is neither.

    A ``wide`` card has a row of its own, its table beside the chart where the screen is wide enough."""
    kind = "card wide" if wide else "card"
    parts = [f'<figure class="{kind}" id="{escaped(key)}"><figcaption><h3>{escaped(title)}</h3>']
    if description:
        parts.append(f"<p>{escaped(description)}</p>")
    parts.append("</figcaption>")
    if chart is None or table is None:
        parts.append(f'<p class="note">{escaped(empty)}</p>')
    else:
        parts.append(
            f'<div class="plot" role="img" aria-label="{escaped(title)}: chart; its figures are in the table below" '
            f'style="max-width: {chart.width:.0f}px">{chart.svg}</div>'
        )
        parts.append(table_html(table))
    parts.append("</figure>")
    return "".join(parts)


@dataclass(frozen=True)
class Tile:
    key: str
    label: str
    value: str
    tone: str = ""


def tiles_html(tiles: Iterable[Tile]) -> str:
    items = "".join(
        f'<div><dt>{escaped(tile.label)}</dt><dd data-key="{escaped(tile.key)}"'
        f'{f" class={chr(34)}{tile.tone}{chr(34)}" if tile.tone else ""}>{escaped(tile.value)}</dd></div>'
        for tile in tiles
    )
    return f'<dl class="tiles">{items}</dl>'


def section_html(key: str, title: str, content: str, lead: str = "") -> str:
    lead_html = f'<p class="lead">{escaped(lead)}</p>' if lead else ""
    return f'<section id="{escaped(key)}"><h2>{escaped(title)}</h2>{lead_html}{content}</section>'


def cards_html(cards: Iterable[str]) -> str:
    return f'<div class="cards">{"".join(cards)}</div>'


def stylesheet() -> str:
    return files(__package__).joinpath("page.css").read_text(encoding="utf-8")


def document(title: str, heading: str, subtitle: str, sections: Iterable[str], footer: str) -> str:
    return (
        "<!DOCTYPE html>\n"
        '<html lang="en"><head><meta charset="utf-8">'
        '<meta name="viewport" content="width=device-width, initial-scale=1">'
        f'<meta http-equiv="Content-Security-Policy" content="{POLICY}">'
        '<meta name="color-scheme" content="light dark">'
        f"<title>{escaped(title)}</title><style>{stylesheet()}</style></head>\n"
        f"<body><header><h1>{escaped(heading)}</h1><p class=\"lead\">{escaped(subtitle)}</p></header>\n"
        f"<main>{''.join(sections)}</main>\n"
        f"<footer><p>{escaped(footer)}</p></footer></body></html>\n"
    )
