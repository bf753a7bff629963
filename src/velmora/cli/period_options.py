"""The period options, one definition for every command that reads a period of the account's history.

    from velmora.cli import period_options

    period_options.add(parser)     # --from, --to and --year, and their checks
    ...
    start, end = options.period    # after velmora.cli.arguments.parse: checked, days after today made today

``add`` gives a command's parser ``--from DATE``, ``--to DATE`` and ``--year
YEAR``; ``--year`` is a whole calendar year, so it goes with neither of the
others (argparse refuses ``--to`` with it, ``settle`` ``--from``, in the same
words). ``HELP`` explains them, for the command's description.

``velmora.cli.arguments.parse`` calls ``settle`` for every command: for one
with these options it resolves the period as the Python reads do
(``velmora.history.periods.resolve_period``; under ``--sample`` today is the
sample account's day) into ``options.period``. A period that cannot be (a day
before 2000-01-01, a year outside 2000 to this year, a start after the end) is
a usage error like any other: the command's usage line, one line saying why,
exit status 2.
"""

from __future__ import annotations

import argparse
import datetime

from velmora.history.periods import EARLIEST, day_from_text, resolve_period

HELP = f"""\
DATE is ISO, such as 2026-01-31; both days are included. Without --from the
period starts twelve months before its end; without --to it ends today.
--year YEAR is that calendar year (up to today) instead. A day after today is
taken as today; a period cannot begin before {EARLIEST.isoformat()}. DEGIRO is asked in
windows of 90 days (one request each), so that no row is lost to DEGIRO's cap
on a longer range."""


def iso_date(text: str) -> datetime.date:
    try:
        return day_from_text(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def year_number(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a year (such as 2026): {text!r}") from None


def add(parser: argparse.ArgumentParser) -> None:
    """``--from``, ``--to`` and ``--year`` on ``parser``; ``settle`` checks them once parsed."""
    parser.add_argument("--from", dest="from_date", type=iso_date, metavar="DATE",
                        help="the first day of the period (default: twelve months before its last)")
    ends = parser.add_mutually_exclusive_group()
    ends.add_argument("--to", dest="to_date", type=iso_date, metavar="DATE",
                      help="the last day of the period (default: today)")
    ends.add_argument("--year", type=year_number, metavar="YEAR",
                      help="the calendar year YEAR, instead of --from and --to")
    parser.set_defaults(period=None)


def today_of(options: argparse.Namespace) -> datetime.date | None:
    """The day taken for today: the sample account's under ``--sample``, else None (the machine's)."""
    if getattr(options, "sample", False):
        from velmora.sample.history import sample_today

        return sample_today()
    return None


def settle(parser: argparse.ArgumentParser, options: argparse.Namespace) -> None:
    """``options.period``, the first and last day, for a command with these options; a usage error if none can be."""
    if "period" not in vars(options):
        return
    if options.year is not None and options.from_date is not None:
        parser.error("argument --from: not allowed with argument --year")
    try:
        options.period = resolve_period(options.from_date, options.to_date, options.year, today=today_of(options))
    except ValueError as error:
        parser.error(str(error))
