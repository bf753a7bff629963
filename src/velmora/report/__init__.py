"""The account as one self-contained HTML page with charts: ``write_report``.

    from velmora import read_valuation, write_report

    write_report("report.html", read_valuation(username="you", password=password))

The page shows the account at a glance (value, cash, profit or loss), its
allocation by position, currency, exchange country and product type, and the
unrealised result per position; given the history records of a period, also
the dividends per month and per year, the money put in and taken out against
today's value with the money-weighted return, and the realised result and fees
per year. Each chart has its figures in a table beneath it.

- ``figures``: what each chart draws, from the records (no drawing, no request).
- ``charts``: the charts, drawn by matplotlib as SVG (the optional extra ``velmora[report]``).
- ``svg``: matplotlib's SVG made fit to inline into the page, in the page's colours.
- ``sections``, ``page``: the page's sections and its HTML; ``page.css`` its one stylesheet.

Importing this package needs no matplotlib; drawing does.
"""

from __future__ import annotations

import datetime
import os
import pathlib
from collections.abc import Sequence

import velmora
from velmora.history.records import CashMovement, Dividends, Performance, Transaction
from velmora.report import sections
from velmora.report.charts import require_matplotlib
from velmora.report.page import document
from velmora.valuation.records import Valuation

__all__ = ["report_html", "require_matplotlib", "write_report"]


def report_html(
    valuation: Valuation,
    *,
    transactions: Sequence[Transaction] | None = None,
    cash_movements: Sequence[CashMovement] | None = None,
    dividends: Dividends | None = None,
    performance: Performance | None = None,
    today: datetime.date | None = None,
) -> str:
    """The report's page as HTML text; the arguments are those of ``write_report``."""
    require_matplotlib()
    today = today or datetime.date.today()
    base = valuation["base_currency"]
    parts = [
        sections.glance(valuation, performance),
        sections.allocation(valuation),
        sections.unrealised(valuation),
    ]
    if dividends is not None:
        parts.append(sections.dividends(dividends))
    if cash_movements is not None:
        parts.append(sections.money_in_and_out(cash_movements, valuation, performance, today))
    if transactions is not None and performance is not None:
        parts.append(sections.realised(transactions, performance))
    subtitle = f"Figures in {base}."
    if performance is not None:
        subtitle += f" The history from {performance['from_date']} to {performance['to_date']}."
    return document(
        title=f"Account report, {today.isoformat()}",
        heading=f"Your account on {today.isoformat()}",
        subtitle=subtitle,
        sections=parts,
        footer=f"Made by velmora {velmora.__version__} from the broker's figures; not investment advice. "
               "Amounts are rounded to the cent.",
    )


def write_report(
    path: str | os.PathLike[str],
    valuation: Valuation,
    *,
    transactions: Sequence[Transaction] | None = None,
    cash_movements: Sequence[CashMovement] | None = None,
    dividends: Dividends | None = None,
    performance: Performance | None = None,
    today: datetime.date | None = None,
) -> pathlib.Path:
    """Write the account's report to ``path`` as one self-contained HTML file, and return the path.

    ``valuation`` (``read_valuation``) gives the account at a glance, the
    allocation and the unrealised result per position. The history records of
    one period (``read_transactions``, ``read_cash_movements``,
    ``read_dividends``, ``read_performance``) each add their part: the dividends
    per month and per year; the deposits and withdrawals against today's value
    (with the XIRR when ``performance`` is given); the realised result and fees
    per year (``transactions`` and ``performance`` together). A part not given
    is left out. ``today`` is the day the page is dated (default: today).

    The page loads nothing from anywhere: the charts are inline SVG and there is
    no script. The file is written whole or not at all (a file already at
    ``path`` is replaced). Raises ``ModuleNotFoundError`` when matplotlib, which
    draws the charts, is not installed (``pip install 'velmora[report]'``), and
    ``OSError`` when the file cannot be written.
    """
    text = report_html(
        valuation, transactions=transactions, cash_movements=cash_movements, dividends=dividends,
        performance=performance, today=today,
    )
    target = pathlib.Path(path)
    partial = target.with_name(f".{target.name}.{os.getpid()}.partial")
    try:
        partial.write_bytes(text.encode("utf-8"))
        os.replace(partial, target)
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
    return target
