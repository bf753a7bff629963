"""matplotlib's SVG text made fit to sit inside the page, many charts to one HTML document.

The geometry is matplotlib's and is left as it is. What changes:

- the XML prolog and the size in points go: the page sizes a chart from its ``viewBox``;
- the ids are given the chart's prefix, since every id of an inline SVG is an id of the whole page,
  and those nothing refers to are dropped;
- matplotlib's ``<style>`` (whose ``*`` rule would reach the whole page) goes; the page's CSS sets the same;
- the stand-in colours the charts are drawn in become the page's own: ``currentColor`` for text, axes
  and grid, and CSS variables for the data, so one drawing reads in the light scheme, the dark one and print.
"""

from __future__ import annotations

import re

# The colours the charts are drawn in (never a colour of their own), and what each stands for.
INK = "#101001"
SERIES = "#101002"
SECOND_SERIES = "#101003"
GAIN = "#101004"
LOSS = "#101005"
COLOURS = {
    INK: "currentColor",
    SERIES: "var(--series)",
    SECOND_SERIES: "var(--second-series)",
    GAIN: "var(--gain)",
    LOSS: "var(--loss)",
}

ROOT = re.compile(r"<svg\b[^>]*>")
REFERENCE = re.compile(r'url\(#([^)]+)\)|href="#([^"]+)"')
IDENTIFIER = re.compile(r' id="([^"]+)"')
STYLE = re.compile(r'style="[^"]*"')
HEX_COLOUR = re.compile(r"#[0-9a-fA-F]{6}\b")


def inline_svg(text: str, prefix: str, width: float, height: float) -> str:
    """The ``<svg>`` element of matplotlib's SVG document ``text``, for a page; ``width`` and ``height``
    are the drawing's size in points, its ``viewBox``."""
    svg = text[text.index("<svg"):]
    svg = re.sub(r"<style[^>]*>.*?</style>", "", svg, flags=re.S)
    svg = re.sub(r"<defs>\s*</defs>", "", svg)
    svg = ROOT.sub(
        f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
        f'viewBox="0 0 {width:g} {height:g}" aria-hidden="true">',
        svg, count=1,
    )
    referenced = {first or second for first, second in REFERENCE.findall(svg)}
    svg = IDENTIFIER.sub(lambda match: f' id="{prefix}{match[1]}"' if match[1] in referenced else "", svg)
    svg = REFERENCE.sub(
        lambda match: f"url(#{prefix}{match[1]})" if match[1] else f'href="#{prefix}{match[2]}"', svg
    )
    # Only in the styles: a text of the chart's (a product's name) is left as it is.
    svg = STYLE.sub(lambda style: HEX_COLOUR.sub(lambda match: themed(match[0]), style[0]), svg)
    # matplotlib indents its elements and breaks its path data into lines: one line per element is enough.
    return re.sub(r"\s*\n\s*", " ", svg).replace("> <", "><").strip()


def themed(colour: str) -> str:
    found = COLOURS.get(colour.lower())
    if found is None:
        raise ValueError(f"a chart was drawn in {colour}, which is not one of the page's colours")
    return found
