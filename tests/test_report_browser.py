"""The sample account's report as a browser shows it: Debian's Chromium, headless, with the network off.

The page is written by ``velmora report --sample`` and opened from its file at
desktop (1280 px) and phone width (390 px), in the light and the dark scheme,
and printed on A4. The browser is driven over its DevTools protocol
(tests/browser.py). Without Chromium these tests are skipped; .ci/run installs it.
"""

from __future__ import annotations

import io
import re

import pytest

import browser
from report_page import ReportPage
from test_cli import connector_layer_in_use, velmora_command

pytest.importorskip("matplotlib", reason="the report's charts need matplotlib (the test extra has it)")
pytest.importorskip("websocket", reason="the browser is driven through websocket-client (the test extra has it)")

A4_PRINTED_WIDTH = 703  # CSS pixels: 210 mm less the page's 12 mm margins on each side
A4_PRINTED_HEIGHT = 1016  # 297 mm less 14 mm top and bottom

# Each element that sticks out of the window, other than the contents of a table's own scroller.
OVERFLOW = """
[...document.querySelectorAll('body *')]
  .filter(element => !element.closest('.figures') || element.matches('.figures'))
  .filter(element => { const box = element.getBoundingClientRect();
                       return box.width > 0 && (box.left < -0.5 || box.right > innerWidth + 0.5); })
  .map(element => element.tagName + '.' + element.className + '#' + element.id)
"""

# Each chart: its box, its drawing's box, and the table that follows it.
CHARTS = """
[...document.querySelectorAll('.plot')].map(plot => {
  const box = plot.getBoundingClientRect(), drawing = plot.querySelector('svg').getBoundingClientRect();
  const next = plot.nextElementSibling, table = next && next.querySelector('table');
  return {key: plot.closest('figure').id, x: box.left + scrollX, y: box.top + scrollY, width: box.width,
          height: box.height, drawn: [drawing.width, drawing.height],
          table: table ? table.dataset.figures : null, rows: table ? table.tBodies[0].rows.length : 0};
})
"""

# Every table's rows as the reader reads them, a row header without its detail.
TABLES = """
Object.fromEntries([...document.querySelectorAll('table[data-figures]')].map(table => [table.dataset.figures,
  [...table.tBodies[0].rows].map(row => [...row.cells].map(cell => {
    const copy = cell.cloneNode(true); copy.querySelectorAll('.detail').forEach(detail => detail.remove());
    return copy.textContent.trim(); }))]))
"""

# The colours the reader sees: page, text, a card, a chart's text, its data.
COLOURS = """
(() => { const style = element => getComputedStyle(element);
  const card = document.querySelector('.card'), chart = card.querySelector('svg');
  return {page: style(document.body).backgroundColor, text: style(document.body).color,
          card: style(card).backgroundColor, chartText: style(chart.querySelector('text')).fill,
          data: style(chart.querySelector('path[style*="var(--series)"]')).fill}; })()
"""


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    if not connector_layer_in_use():
        pytest.skip("the report reads the history, which needs degiro-connector 3.0.36 or later")
    path = tmp_path_factory.mktemp("report") / "sample.html"
    result = velmora_command("report", "--sample", "-o", str(path))
    assert result.returncode == 0, result.stderr
    return path


@pytest.fixture(scope="module")
def chromium(tmp_path_factory):
    program = browser.executable()
    if program is None:
        pytest.skip("Chromium is not installed (Debian: apt-get install chromium; .ci/run installs it)")
    with browser.Chromium(program, tmp_path_factory.mktemp("chromium") / "profile") as opened:
        yield opened


def rgb(css):
    return tuple(int(part) for part in re.findall(r"\d+", css)[:3])


def luminance(colour):
    def linear(channel):
        channel /= 255
        return channel / 12.92 if channel <= 0.04045 else ((channel + 0.055) / 1.055) ** 2.4

    red, green, blue = map(linear, colour)
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def contrast(first, second):
    lighter, darker = sorted((luminance(first), luminance(second)), reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


def drawn_share(png, background):
    """The share of a picture's pixels that are not the background, and how many colours it has."""
    from PIL import Image

    image = Image.open(io.BytesIO(png)).convert("RGB")
    colours = image.getcolors(maxcolors=image.width * image.height)
    away = sum(count for count, colour in colours if max(abs(a - b) for a, b in zip(colour, background)) > 24)
    return away / (image.width * image.height), len(colours)


@pytest.mark.parametrize("width", [1280, 390])
def test_the_page_shows_every_chart_offline_within_the_window(chromium, report, width):
    chromium.media("light")
    chromium.open(report.as_uri(), width)
    charts = chromium.evaluate(CHARTS)
    background = rgb(chromium.evaluate(COLOURS)["card"])

    assert chromium.errors == []
    # Nothing but the file itself was asked for, and the network was off.
    assert set(chromium.requests) == {report.as_uri()}
    assert chromium.evaluate("document.documentElement.scrollWidth") <= width
    assert chromium.evaluate(OVERFLOW) == []
    assert [chart["key"] for chart in charts] == [
        "allocation-position", "allocation-currency", "allocation-country", "allocation-type", "unrealised",
        "dividends-month", "dividends-year", "money", "realised"]
    for chart in charts:
        assert chart["width"] > 250 and chart["height"] > 100 and min(chart["drawn"]) > 100, chart
        assert (chart["table"], chart["rows"] > 0) == (chart["key"], True), chart
        clip = {name: chart[name] for name in ("x", "y", "width", "height")}
        share, colours = drawn_share(chromium.screenshot(clip), background)
        assert share > 0.03 and colours > 8, (chart["key"], share, colours)


def test_the_tables_a_reader_sees_are_those_of_the_file(chromium, report):
    chromium.media("light")
    chromium.open(report.as_uri(), 390)
    page = ReportPage(report.read_text(encoding="utf-8"))

    assert chromium.evaluate(TABLES) == {key: table.body for key, table in page.tables.items()}


def test_the_dark_scheme_turns_page_text_and_charts_and_keeps_them_readable(chromium, report):
    seen = {}
    for scheme in ("light", "dark"):
        chromium.media(scheme)
        chromium.open(report.as_uri(), 390)
        seen[scheme] = {name: rgb(value) for name, value in chromium.evaluate(COLOURS).items()}

    light, dark = seen["light"], seen["dark"]
    assert luminance(light["page"]) > 0.8 and luminance(dark["page"]) < 0.05
    assert luminance(light["chartText"]) < 0.1 and luminance(dark["chartText"]) > 0.6
    for colours in (light, dark):
        assert contrast(colours["text"], colours["page"]) >= 7
        assert contrast(colours["chartText"], colours["card"]) >= 7
        # The bars against the card, as graphics need (WCAG: 3 to 1).
        assert contrast(colours["data"], colours["card"]) >= 3


def test_it_prints_on_a4_with_every_chart_whole_on_a_page(chromium, report):
    chromium.media("dark", "print")
    chromium.open(report.as_uri(), A4_PRINTED_WIDTH)
    charts = chromium.evaluate(CHARTS)
    breaks = chromium.evaluate("[...document.querySelectorAll('.plot')].map(p => getComputedStyle(p).breakInside)")
    pdf = chromium.pdf()

    # Printed in black on white whatever the screen's scheme.
    assert rgb(chromium.evaluate("getComputedStyle(document.body).backgroundColor")) == (255, 255, 255)
    assert rgb(chromium.evaluate("getComputedStyle(document.body).color")) == (0, 0, 0)
    # A chart is never split: none is taller than a page, and none may be broken.
    assert breaks == ["avoid"] * len(charts)
    assert all(chart["height"] < A4_PRINTED_HEIGHT * 0.8 for chart in charts)
    assert pdf.startswith(b"%PDF")
    sizes = {tuple(round(float(number)) for number in box.split()[2:])
             for box in re.findall(rb"/MediaBox\s*\[([^\]]*)\]", pdf)}
    assert sizes == {(595, 842)}  # A4 in points
    assert 3 <= len(re.findall(rb"/Type\s*/Page\b", pdf)) <= 12
