"""The command line: options, environment variables, and the help text that explains each."""

from __future__ import annotations

import argparse

import velmora

USERNAME_VARIABLE = "DEGIRO_USERNAME"
PASSWORD_VARIABLE = "DEGIRO_PASSWORD"
SETUP_KEY_VARIABLE = "DEGIRO_TOTP_SECRET"

ENVIRONMENT_HELP = f"""\
environment variables:
  {USERNAME_VARIABLE}     the user name, when --user is not given
  {PASSWORD_VARIABLE}     the password; without it the password is asked for,
                      without echo
  {SETUP_KEY_VARIABLE}  the setup key of your authenticator app (base32, as
                      DEGIRO showed it), to make the one-time codes; without
                      it a code is asked for when DEGIRO wants one

Secrets are read only from the environment or a prompt, never from the command
line, where other users of the machine can see them. An account that signs in
by approval in the DEGIRO app: the command says when to approve, and waits.

exit status:
  0    the holdings or the summary were printed
  1    a failure; one line on stderr says what happened and what to do
  2    a usage error
  130  interrupted (Ctrl-C); a session that was open is signed out
"""

HOLDINGS_DESCRIPTION = """\
Sign in at DEGIRO, print your current stock holdings, and sign out (always,
also after an error or Ctrl-C). Give --sample to read the built-in,
fictitious sample account instead; it works offline.

With --values each holding also shows what it is worth: the price and the
break-even price (in the product's currency), the value and the profit or loss
in total and for today (in the account's base currency), and the product type;
the table ends with the account's totals and cash. JSON and CSV give these
figures unrounded."""

SUMMARY_DESCRIPTION = """\
Sign in at DEGIRO, print what the account is worth, and sign out: the value of
the positions, the cash, the total value (DEGIRO's own figures where it states
them), the unrealised profit or loss in total and for today, and the cash in
each currency. Give --sample to read the built-in, fictitious sample account
instead; it works offline."""


def parsers() -> tuple[argparse.ArgumentParser, dict[str, argparse.ArgumentParser]]:
    """The parser of the command line, and those of its commands by name."""
    command = argparse.ArgumentParser(
        prog="velmora",
        description="Read your DEGIRO stock holdings, and what they are worth.",
        epilog="Run 'velmora COMMAND --help' (holdings, summary, transactions, cash, dividends, performance)"
               " for the options of each command.",
    )
    command.add_argument("--version", action="version", version=f"velmora {velmora.__version__}")
    commands = command.add_subparsers(dest="command", metavar="COMMAND", required=True)
    holdings = commands.add_parser(
        "holdings",
        help="print the current stock holdings of a DEGIRO account (with --values, what each is worth)",
        description=HOLDINGS_DESCRIPTION,
        epilog=ENVIRONMENT_HELP,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    formats = holdings.add_mutually_exclusive_group()
    formats.add_argument(
        "--json", dest="format", action="store_const", const="json", default="table",
        help="print the JSON text of the holdings records instead of a table",
    )
    formats.add_argument(
        "--csv", dest="format", action="store_const", const="csv",
        help="print CSV: a header, then one row per record, the columns in record order",
    )
    holdings.add_argument(
        "--values", action="store_true",
        help="add each holding's price, break-even price, value, profit/loss (total and today) and product type"
             " (after the record's own keys in JSON and CSV), and print the account's totals under the table",
    )
    add_account_options(holdings)
    summary = commands.add_parser(
        "summary",
        help="print the totals and the cash of a DEGIRO account",
        description=SUMMARY_DESCRIPTION,
        epilog=ENVIRONMENT_HELP,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    summary.add_argument(
        "--json", dest="format", action="store_const", const="json", default="table",
        help="print the account's figures as JSON text (the valuation without its positions), unrounded",
    )
    add_account_options(summary)
    from velmora.cli import history_commands

    history = history_commands.add_parsers(commands, add_account_options, ENVIRONMENT_HELP)
    return command, {"holdings": holdings, "summary": summary, **history}


def add_account_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--user", metavar="NAME", help=f"your DEGIRO user name (default: ${USERNAME_VARIABLE})"
    )
    parser.add_argument(
        "--int-account", metavar="N", type=int,
        help="your DEGIRO account number; without it, it is read from DEGIRO after signing in",
    )
    parser.add_argument(
        "--sample", action="store_true",
        help="read the built-in sample account, offline, instead of a real one (takes no --user or --int-account)",
    )


def parse(argv: list[str], environment: dict[str, str]) -> argparse.Namespace:
    """The options; a usage error exits with status 2, as argparse does."""
    command, commands = parsers()
    options = command.parse_args(argv)
    chosen = commands[options.command]
    if options.sample:
        given = [name for name, value in (("--user", options.user), ("--int-account", options.int_account))
                 if value is not None]
        if given:
            chosen.error(f"{' and '.join(given)} cannot be given with --sample, which reads the sample account")
    else:
        options.user = options.user or environment.get(USERNAME_VARIABLE) or None
        if options.user is None:
            chosen.error(
                f"no user name: give --user NAME or set {USERNAME_VARIABLE} (or --sample for the sample account)"
            )
    return options
