"""The report's charts, drawn by matplotlib as SVG text to inline into the page.

matplotlib is an optional extra (``pip install 'velmora[report]'``), imported
only here and only when a chart is drawn. Its settings are applied for the
drawing alone (``matplotlib.rc_context``) and no pyplot figure is made, so a
program that uses matplotlib itself keeps its own settings and backend.

The output is the same for the same figures: text stays text (``svg.fonttype``
``none``: smaller, and it takes the page's colour), the ids are made with a
fixed salt, and no date is written into the drawing.
"""

from __future__ import annotations

import datetime
import io
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Literal, cast

from velmora.history.records import DividendTotals
from velmora.report import svg
from velmora.report.figures import MoneyMovement, PositionResult, Share, YearResult

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

INSTALL = "pip install 'velmora[report]'"

WIDTH = 4.8  # inches: at phone width the text is scaled to about 11 px, on a desktop shown at its own size
POINTS_PER_INCH = 72.0
PIXELS_PER_POINT = 96.0 / 72.0

MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")

SETTINGS: dict[str, Any] = {
    "svg.fonttype": "none",
    "svg.hashsalt": "velmora report",
    # A product's name is text, never TeX: "$" must not start mathematics.
    "text.parse_math": False,
    "font.family": "sans-serif",
    "font.sans-serif": ["DejaVu Sans"],
    "font.size": 11,
    "text.color": svg.INK,
    "axes.edgecolor": svg.INK,
    "axes.labelcolor": svg.INK,
    "xtick.color": svg.INK,
    "ytick.color": svg.INK,
    "grid.color": svg.INK,
    "grid.alpha": 0.18,
    "axes.spines.top": False,
    "axes.spines.right": False,
    "axes.facecolor": "none",
    "figure.facecolor": "none",
    "savefig.facecolor": "none",
    "savefig.edgecolor": "none",
    "legend.frameon": False,
}


@dataclass(frozen=True)
class Chart:
    """A chart as an ``<svg>`` element, and the width in CSS pixels it is drawn for."""

    svg: str
    width: float


def require_matplotlib() -> None:
    """Raise ``ModuleNotFoundError`` saying what to install when matplotlib is not there."""
    try:
        import matplotlib  # noqa: F401
    except ModuleNotFoundError as error:
        if error.name != "matplotlib":
            raise
        raise ModuleNotFoundError(f"the report's charts need matplotlib: {INSTALL}", name="matplotlib") from None


@contextmanager
def drawing(height: float) -> Iterator[tuple[Figure, Axes]]:
    """A figure of the report's width with one axes, under the report's settings."""
    require_matplotlib()
    import matplotlib
    from matplotlib.figure import Figure

    # matplotlib's types name every setting; these are among them.
    with matplotlib.rc_context(cast(Any, SETTINGS)):
        figure = Figure(figsize=(WIDTH, height), layout="constrained")
        yield figure, figure.add_subplot()


def rendered(figure: Figure, name: str) -> Chart:
    """The figure as SVG, its ids prefixed with ``name``; called inside its ``drawing`` block."""
    text = io.StringIO()
    figure.savefig(text, format="svg", metadata={"Creator": None, "Date": None, "Format": None, "Type": None})
    width, height = (size * POINTS_PER_INCH for size in figure.get_size_inches())
    return Chart(svg.inline_svg(text.getvalue(), f"{name}-", width, height), width * PIXELS_PER_POINT)


def amount_tick(value: float, _: object = None) -> str:
    return f"{value:,.0f}"


def axis_tick(value: float, _: object = None) -> str:
    """An amount axis's tick by its own value: whole where the ticks are whole, with the cents a step under one
    needs (a tick at -1.5 is never "-2")."""
    value = float(value) + 0.0  # no "-0"
    return amount_tick(value) if value.is_integer() else f"{value:,.2f}".rstrip("0").rstrip(".")


def bars_height(count: int) -> float:
    return 0.55 + 0.27 * max(count, 1)


def allocation_chart(name: str, shares: Sequence[Share]) -> Chart:
    """Horizontal bars of the groups' values, largest on top, each with its share."""
    with drawing(bars_height(len(shares))) as (figure, axes):
        rows = range(len(shares))
        bars = axes.barh(rows, [share.value for share in shares], height=0.68, color=svg.SERIES)
        axes.set_yticks(rows, [share.label for share in shares])
        axes.invert_yaxis()
        axes.bar_label(bars, [f"{share.share * 100:.1f} %" for share in shares], padding=3, fontsize=9.5)
        value_axis(axes, "x")
        axes.margins(x=0.16)
        return rendered(figure, name)


def unrealised_chart(name: str, results: Sequence[PositionResult]) -> Chart:
    """Horizontal bars of each position's unrealised result, gains right in one colour, losses left in another."""
    with drawing(bars_height(len(results))) as (figure, axes):
        rows = range(len(results))
        values = [result.unrealised_pl for result in results]
        bars = axes.barh(rows, values, height=0.68, color=[svg.GAIN if value >= 0 else svg.LOSS for value in values])
        axes.set_yticks(rows, [result.label for result in results])
        axes.invert_yaxis()
        axes.bar_label(bars, [amount_tick(value) for value in values], padding=3, fontsize=9.5)
        axes.axvline(0.0, color=svg.INK, linewidth=0.8)
        axes.spines["left"].set_visible(False)
        axes.tick_params(axis="y", length=0)
        value_axis(axes, "x")
        axes.margins(x=0.2)
        return rendered(figure, name)


def month_label(key: str, first: bool) -> str:
    year, month = key.split("-")
    name = MONTHS[int(month) - 1]
    return f"{name}\n{year}" if first or month == "01" else name


def dividends_chart(name: str, totals: Sequence[DividendTotals], monthly: bool) -> Chart:
    """Stacked bars per month or year: what was paid net, and on top of it what was withheld."""
    with drawing(2.6) as (figure, axes):
        columns = range(len(totals))
        net = [entry["net_base"] for entry in totals]
        # What was withheld from a payment stated net alone (Trading 212's foreign dividends) is not drawn.
        withheld = [entry["withholding_tax_base"] or 0.0 for entry in totals]
        axes.bar(columns, net, width=0.7, color=svg.SERIES, label="Net")
        axes.bar(columns, withheld, width=0.7, bottom=net, color=svg.SECOND_SERIES, label="Withheld")
        labels = [month_label(entry["key"], index == 0) if monthly else entry["key"] for index, entry in enumerate(totals)]
        axes.set_xticks(columns, labels, fontsize=9.5 if monthly else 11)
        few_columns(axes, len(totals))
        value_axis(axes, "y")
        figure.legend(loc="outside upper left", ncols=2, fontsize=10)
        return rendered(figure, name)


def money_chart(name: str, movements: Sequence[MoneyMovement], today: datetime.date, value_today: float) -> Chart:
    """The deposits less withdrawals over time as a step line, and the account's value today as a point."""
    import numpy

    with drawing(2.8) as (figure, axes):
        days = numpy.array([movement.day for movement in movements] + [today], dtype="datetime64[D]")
        sums = [movement.cumulative for movement in movements] + [movements[-1].cumulative]
        axes.step(days, sums, where="post", color=svg.SERIES, linewidth=1.8, label="Deposits less withdrawals")
        axes.fill_between(days, sums, step="post", color=svg.SERIES, alpha=0.14, linewidth=0)
        colour = svg.GAIN if value_today >= sums[-1] else svg.LOSS
        axes.axhline(value_today, color=colour, linewidth=1, linestyle=(0, (4, 3)))
        axes.plot(days[-1:], [value_today], marker="o", markersize=6, color=colour, linestyle="none",
                  label="Value today")
        axes.annotate(amount_tick(value_today), (days[-1], value_today), xytext=(-6, 6), textcoords="offset points",
                      ha="right", va="bottom", fontsize=9.5)
        value_axis(axes, "y")
        axes.set_ylim(bottom=min(0.0, *sums))
        date_axis(axes)
        figure.legend(loc="outside upper left", ncols=2, fontsize=10)
        return rendered(figure, name)


def years_chart(name: str, years: Sequence[YearResult]) -> Chart:
    """Bars per year: the realised result beside the fees."""
    with drawing(2.6) as (figure, axes):
        columns = range(len(years))
        realised = [year.realised_pl for year in years]
        fees = [year.fees for year in years]
        left = [column - 0.19 for column in columns]
        right = [column + 0.19 for column in columns]
        realised_bars = axes.bar(left, realised, width=0.36, color=svg.SERIES, label="Realised P/L")
        fee_bars = axes.bar(right, fees, width=0.36, color=svg.SECOND_SERIES, label="Fees")
        axes.bar_label(realised_bars, [amount_tick(value) for value in realised], padding=2, fontsize=9.5)
        axes.bar_label(fee_bars, [amount_tick(value) for value in fees], padding=2, fontsize=9.5)
        axes.axhline(0.0, color=svg.INK, linewidth=0.8)
        axes.set_xticks(columns, [str(year.year) for year in years])
        few_columns(axes, len(years))
        axes.margins(y=0.18)
        value_axis(axes, "y")
        figure.legend(loc="outside upper left", ncols=2, fontsize=10)
        return rendered(figure, name)


def few_columns(axes: Axes, count: int) -> None:
    """Room for at least six columns, so that one year's bars are not drawn as wide as the chart."""
    spare = max(0.0, (6 - count) / 2)
    axes.set_xlim(-0.6 - spare, count - 0.4 + spare)


def value_axis(axes: Axes, which: Literal["x", "y"]) -> None:
    from matplotlib.ticker import FuncFormatter, MaxNLocator

    axis = axes.xaxis if which == "x" else axes.yaxis
    axis.set_major_formatter(FuncFormatter(axis_tick))
    # Whole amounts where there is room for two of them: the ticks of a few units are not at halves.
    axis.set_major_locator(MaxNLocator(nbins=5, integer=True))
    axes.grid(axis=which, linewidth=0.8)
    axes.set_axisbelow(True)


def date_axis(axes: Axes) -> None:
    from matplotlib import dates

    untyped: Any = dates  # its locators and formatters carry no type annotations
    axes.xaxis.set_major_locator(untyped.AutoDateLocator(minticks=3, maxticks=5))
    # Year and month as numbers: the same in every locale, as the tables' dates are.
    axes.xaxis.set_major_formatter(untyped.DateFormatter("%Y-%m"))
