"""What a report page holds, read with the standard library's HTML parser: its tables, its tiles, its references.

A table is read as a reader sees it: the cells' texts per row, a row header's
detail (the company beside a ticker) kept apart. References are every
attribute that could load something (``src``, ``href``...) and every ``url(``
in a stylesheet or a style attribute.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from decimal import ROUND_HALF_UP, Decimal
from html.parser import HTMLParser

LOADING_ATTRIBUTES = {"src", "href", "xlink:href", "srcset", "action", "formaction", "poster", "data", "background",
                      "manifest", "ping", "longdesc", "codebase", "cite", "icon"}
# Tags that load or run something by themselves. SVG's <use> is not among them: it loads only through its
# href, which must name an id of the page like every other reference.
LOADING_TAGS = {"script", "link", "img", "iframe", "object", "embed", "audio", "video", "source", "track", "image",
                "frame", "base", "form", "picture", "input", "portal"}
MARK = "*"
URL = re.compile(r"url\(\s*['\"]?([^'\")]*)", re.I)


@dataclass
class Table:
    head: list[str] = field(default_factory=list)
    body: list[list[str]] = field(default_factory=list)
    foot: list[str] = field(default_factory=list)
    details: list[str] = field(default_factory=list)


class ReportPage(HTMLParser):
    def __init__(self, text: str) -> None:
        super().__init__(convert_charrefs=True)
        self.tables: dict[str, Table] = {}
        self.tiles: dict[str, str] = {}
        self.descriptions: dict[str, str] = {}
        # The line under a table with marked sums, by the table: what they leave out.
        self.left_out: dict[str, str] = {}
        # What the page says where a chart has nothing to show.
        self.notes: list[str] = []
        self.references: list[str] = []
        self.tags: set[str] = set()
        self.ids: list[str] = []
        self.policy: str | None = None
        self.svgs = 0
        self.table: Table | None = None
        self.part = "body"
        self.row: list[str] | None = None
        self.cell: list[str] | None = None
        self.detail: list[str] | None = None
        self.tile: tuple[str, list[str]] | None = None
        self.figure: str | None = None
        self.paragraph: list[str] | None = None
        self.note = False
        self.last_table: str | None = None
        self.note_of_table: str | None = None
        self.in_style = False
        self.feed(text)
        self.close()

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        values = {name: value or "" for name, value in attrs}
        self.tags.add(tag)
        self.svgs += tag == "svg"
        for name, value in values.items():
            if name in LOADING_ATTRIBUTES and not value.startswith("#"):
                self.references.append(f"{tag} {name}={value}")
            if name == "style":
                self.references.extend(url for url in URL.findall(value) if not url.startswith("#"))
        if "id" in values:
            self.ids.append(values["id"])
        if tag == "meta" and values.get("http-equiv", "").lower() == "content-security-policy":
            self.policy = values.get("content")
        if tag == "style":
            self.in_style = True
        elif tag == "figure":
            self.figure = values.get("id")
        elif tag == "p" and self.figure and self.table is None:
            self.paragraph = []
            self.note = "note" in values.get("class", "").split()
            self.note_of_table = self.last_table if "left-out" in values.get("class", "").split() else None
        elif tag == "table":
            self.table = self.tables.setdefault(values["data-figures"], Table())
            self.last_table = values["data-figures"]
        elif tag in ("thead", "tbody", "tfoot"):
            self.part = tag[1:]
        elif tag == "tr" and self.table is not None:
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.cell = []
        elif tag == "span" and "detail" in values.get("class", "").split() and self.cell is not None:
            self.detail = []
        elif tag == "dd" and "data-key" in values:
            self.tile = (values["data-key"], [])

    def handle_endtag(self, tag: str) -> None:
        if tag == "style":
            self.in_style = False
        elif tag == "figure":
            self.figure = None
        elif tag == "p" and self.paragraph is not None and self.figure:
            text = " ".join("".join(self.paragraph).split())
            if self.note_of_table is not None:
                self.left_out[self.note_of_table] = text
            elif self.note:
                self.notes.append(text)
            else:
                self.descriptions.setdefault(self.figure, text)
            self.paragraph = None
        elif tag == "span" and self.detail is not None:
            assert self.table is not None
            self.table.details.append("".join(self.detail).strip())
            self.detail = None
        elif tag in ("td", "th") and self.cell is not None and self.row is not None:
            self.row.append("".join(self.cell).strip())
            self.cell = None
        elif tag == "tr" and self.row is not None and self.table is not None:
            if self.part == "head":
                self.table.head = self.row
            elif self.part == "foot":
                self.table.foot = self.row
            else:
                self.table.body.append(self.row)
            self.row = None
        elif tag == "table":
            self.table = None
            self.part = "body"
        elif tag == "dd" and self.tile is not None:
            self.tiles[self.tile[0]] = "".join(self.tile[1]).strip()
            self.tile = None

    def handle_data(self, data: str) -> None:
        if self.in_style:
            self.references.extend(url for url in URL.findall(data) if not url.startswith("#"))
        if self.detail is not None:
            self.detail.append(data)
        elif self.cell is not None:
            self.cell.append(data)
        if self.tile is not None:
            self.tile[1].append(data)
        if self.paragraph is not None:
            self.paragraph.append(data)


def amount(text: str) -> Decimal:
    """A money cell's amount: ``-1,234.50`` (with or without a currency after it, or the mark of a sum
    that leaves parts out: ``marked``)."""
    return Decimal(text.split()[0].replace(",", "").removesuffix(MARK))


def marked(text: str) -> bool:
    """Whether a cell is a sum that leaves out parts whose amount is not known: ``104.71*``."""
    return text.endswith(MARK)


def cents(value: float) -> Decimal:
    """A JSON amount to the cent, half away from zero, as a bank statement rounds."""
    return Decimal(repr(value)).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)


def summed(values) -> Decimal:
    """A sum in decimal of the amounts' own digits, to the cent."""
    return sum((Decimal(repr(value)) for value in values), Decimal(0)).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)
