"""The command line: options, environment variables, and the help text that explains each."""

from __future__ import annotations

import argparse
import math
from typing import Any

from velmora.cli import kept, period_options
from velmora.cli.help_text import HelpText, VersionAction
from velmora.cli.mistypes import command_word, unknown_command_message, unrecognized_message

USERNAME_VARIABLE = "DEGIRO_USERNAME"
PASSWORD_VARIABLE = "DEGIRO_PASSWORD"
SETUP_KEY_VARIABLE = "DEGIRO_TOTP_SECRET"
API_KEY_VARIABLE = "T212_API_KEY"
API_SECRET_VARIABLE = "T212_API_SECRET"
URL_VARIABLE = "VELMORA_TRADING212_URL"

DEGIRO = "degiro"
TRADING212 = "trading212"
BROKERS = (DEGIRO, TRADING212)
# Each broker as the command names it in its output.
BROKER_NAMES = {DEGIRO: "DEGIRO", TRADING212: "Trading 212"}
# The options of DEGIRO's sign-in, which mean nothing to Trading 212.
DEGIRO_OPTIONS = (("--user", "user"), ("--int-account", "int_account"), ("--approval-timeout", "approval_timeout"))
# The commands that show both accounts in one view when --broker is given twice.
SEVERAL_BROKERS = ("holdings", "summary")

ENVIRONMENT_HELP = f"""\
environment variables:
  {USERNAME_VARIABLE}     the user name, when --user is not given
  {PASSWORD_VARIABLE}     the password; without it the password is asked for
                      at a terminal, without echo
  {SETUP_KEY_VARIABLE}  the setup key of your authenticator app (base32, as
                      DEGIRO showed it), to make the one-time codes; without
                      it a code is asked for at a terminal when DEGIRO wants
                      one
  {kept.KEEP_VARIABLE}
                      0 to sign out at the end and keep no session (as
                      --no-keep-session)
  {API_KEY_VARIABLE}, {API_SECRET_VARIABLE}
                      the key and secret of your Trading 212 API key (made
                      in the app: Settings, API), for --broker trading212;
                      without them they are asked for at a terminal, without
                      echo
  {URL_VARIABLE}
                      Trading 212's address up to and including /api/v0, in
                      place of the official one (a proxy)

Secrets are read only from the environment or a prompt, never from the command
line, where other users of the machine can see them. An account that signs in
by approval in the DEGIRO app: the command says when to approve, and waits.

exit status:
  0    the holdings or the summary were printed (also when the reader of the
       output stopped early, as '| head' does: the rest is dropped quietly)
  1    a failure, also a user name or a password not given (no terminal to
       ask at, or no answer); one line on stderr says what happened and what
       to do
  2    a usage error; a mistyped command or option is told with the closest
       one
  130  interrupted (Ctrl-C), told in one line; a session that was open is
       signed out, or kept

The session is kept for the next command (its id and the account number, in
the OS keyring or a file only you can read): the next command signs in only
when DEGIRO has ended it. 'velmora logout' ends it.

The products' details (name, ISIN, symbol, exchange, currency, type) and
DEGIRO's dictionary of exchanges change a few times a year: they are kept a day
in your cache folder, so a command on a kept session asks DEGIRO for the
portfolio alone. --refresh asks for them afresh.

On a terminal the table is fitted to its width: the company name is shortened
with an ellipsis, then columns are left out in this order until it fits:
exchange, type, break-even, price, currency, unrealised P/L, quantity. Piped or
written to a file, the table is printed whole.
"""

EXAMPLES = """
examples:
  velmora holdings --sample                    the sample account, offline
  velmora holdings --user you --json | jq -r '.[].ticker_suffix'
                                               your tickers, through jq
  velmora holdings --user you --values --csv > holdings.csv
                                               every figure, for a spreadsheet
  DEGIRO_TOTP_SECRET="$(secret-tool lookup degiro totp)" \\
    velmora summary --user you                 the authenticator's setup key
                                               from the environment, here
                                               from a key store
"""

HOLDINGS_DESCRIPTION = """\
Sign in at DEGIRO (or use the session the last command kept), print your
current stock holdings, and keep the session for the next command; with
--no-keep-session, sign out (always, also after an error or Ctrl-C). Give
--sample to read the built-in, fictitious sample account instead; it works
offline.

With --values each holding also shows what it is worth: the price and the
break-even price (in the product's currency), the value and the profit or loss
in total and for today (in the account's base currency), and the product type;
the table ends with the account's totals and cash. JSON and CSV give these
figures unrounded.

With --broker trading212 the command reads the Trading 212 account of the API
key in T212_API_KEY and T212_API_SECRET instead (asked for at a terminal when
they are not set); it has no session, so nothing is kept. With --broker degiro
--broker trading212 it shows both accounts in one view: one table with a
broker column, each account's totals in its own currency, and a total of both
only when they are kept in the same currency."""

SUMMARY_DESCRIPTION = """\
Sign in at DEGIRO (or use the kept session), print what the account is worth,
and keep the session (with --no-keep-session, sign out): the value of
the positions, the cash, the total value (DEGIRO's own figures where it states
them), the unrealised profit or loss in total and for today, and the cash in
each currency. Give --sample to read the built-in, fictitious sample account
instead; it works offline.

With --broker trading212 the command reads the Trading 212 account of the API
key in T212_API_KEY and T212_API_SECRET instead (asked for at a terminal when
they are not set); it has no session, so nothing is kept. With --broker degiro
--broker trading212 it shows both accounts in one view: one table with a
broker column, each account's totals in its own currency, and a total of both
only when they are kept in the same currency."""


class CommandParser(argparse.ArgumentParser):
    """A parser of velmora's: its help wrapped at the terminal's width (``help_text.HelpText``)."""

    def __init__(self, *args: Any, **keywords: Any) -> None:
        keywords.setdefault("formatter_class", HelpText)
        super().__init__(*args, **keywords)


def parsers() -> tuple[argparse.ArgumentParser, dict[str, argparse.ArgumentParser]]:
    """The parser of the command line, and those of its commands by name."""
    # Its commands' parsers are of its own class (argparse's default), so that they share its help.
    command: argparse.ArgumentParser = CommandParser(
        prog="velmora",
        description="Read your DEGIRO stock holdings, and what they are worth.",
        epilog="Run 'velmora COMMAND --help' (holdings, summary, transactions, cash, dividends, performance,"
               " export, report) for the options of each command.\n" + EXAMPLES,
        # A command that is not one is told by parse(), with a suggestion, the same on every Python.
        exit_on_error=False,
    )
    command.add_argument("-V", "--version", action=VersionAction,
                         help="show the versions of velmora, Python and the DEGIRO client library, and exit")
    commands = command.add_subparsers(dest="command", metavar="COMMAND", required=True)
    holdings = commands.add_parser(
        "holdings",
        help="print the current stock holdings of a DEGIRO account (with --values, what each is worth)",
        description=HOLDINGS_DESCRIPTION,
        epilog=ENVIRONMENT_HELP + EXAMPLES,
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
    add_account_options(holdings, several_brokers=True)
    summary = commands.add_parser(
        "summary",
        help="print the totals and the cash of a DEGIRO account",
        description=SUMMARY_DESCRIPTION,
        epilog=ENVIRONMENT_HELP + EXAMPLES,
    )
    summary.add_argument(
        "--json", dest="format", action="store_const", const="json", default="table",
        help="print the account's figures as JSON text (the valuation without its positions), unrounded",
    )
    add_account_options(summary, several_brokers=True)
    from velmora.cli import history_commands

    history = history_commands.add_parsers(commands, add_account_options, ENVIRONMENT_HELP + EXAMPLES)
    from velmora.cli import export_command, report_command

    export = export_command.add_parsers(commands, add_account_options, ENVIRONMENT_HELP + EXAMPLES)
    report = report_command.add_parser(commands, add_account_options, ENVIRONMENT_HELP + EXAMPLES)
    logout = kept.add_logout_command(commands, USERNAME_VARIABLE, positive_seconds)
    return command, {"holdings": holdings, "summary": summary, **history, **export, "report": report,
                     "logout": logout}


def add_account_options(parser: argparse.ArgumentParser, several_brokers: bool = False) -> None:
    if several_brokers:
        parser.add_argument(
            "--broker", dest="brokers", action="append", choices=BROKERS,
            help="the broker of the account (default: degiro); given twice, both accounts in one view",
        )
    else:
        parser.add_argument(
            "--broker", dest="brokers", action="append", choices=BROKERS,
            help="the broker of the account (default: degiro)",
        )
    parser.add_argument(
        "--demo", action="store_true",
        help=f"Trading 212's practice environment, for a key made there (with --broker {TRADING212})",
    )
    parser.add_argument(
        "--user", metavar="NAME", help=f"your DEGIRO user name (default: ${USERNAME_VARIABLE})"
    )
    parser.add_argument(
        "--int-account", metavar="N", type=positive_integer,
        help="your DEGIRO account number; without it, it is read from DEGIRO after signing in",
    )
    parser.add_argument(
        "--sample", action="store_true",
        help="read the built-in sample account, offline, instead of a real one (takes no --user or --int-account)",
    )
    parser.add_argument(
        "--timeout", metavar="SECONDS", type=positive_seconds,
        help="how long DEGIRO or Trading 212 may take to answer each request (default: 30)",
    )
    parser.add_argument(
        "--approval-timeout", metavar="SECONDS", type=positive_seconds,
        help="how long to wait for you to approve the sign-in in the DEGIRO app (default: 120)",
    )
    parser.add_argument(
        "--refresh", action="store_true",
        help="ask DEGIRO afresh for the products' details and its dictionary of exchanges, which are otherwise"
             " kept a day in your cache folder (prices, quantities and values are always asked for)",
    )
    parser.add_argument(
        "-v", "--verbose", action="store_true",
        help="show velmora's and the DEGIRO client library's log records on stderr (secrets left out)",
    )
    kept.add_keep_option(parser)


def positive_integer(text: str) -> int:
    try:
        number = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if number <= 0:
        raise argparse.ArgumentTypeError(f"must be a positive whole number, not {text}")
    return number


def positive_seconds(text: str) -> float:
    try:
        seconds = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not (seconds > 0 and math.isfinite(seconds)):
        raise argparse.ArgumentTypeError(f"must be a positive number of seconds, not {text}")
    return seconds


def parse(argv: list[str], environment: dict[str, str]) -> argparse.Namespace:
    """The options; a usage error exits with status 2 and the usage line of the command it is in."""
    command, commands = parsers()
    try:
        options, unknown = command.parse_known_args(argv)
    except argparse.ArgumentError as mistake:
        word = command_word(argv)
        # The words that may follow "velmora": not the formats of "velmora export", whose parsers are here too.
        top_level = [name for name, parser in commands.items() if parser.prog == f"{command.prog} {name}"]
        if word is not None and word not in top_level:
            command.error(unknown_command_message(word, top_level))
        command.error(str(mistake))
    chosen = commands[options.command]
    if unknown:
        chosen.error(unrecognized_message(unknown, chosen))
    period_options.settle(chosen, options)
    error = kept.keep_error(options, environment)
    if error is not None:
        chosen.error(error)
    error = broker_error(options)
    if error is not None:
        chosen.error(error)
    if getattr(options, "sample", False):
        given = [name for name, value in (("--user", options.user), ("--int-account", options.int_account))
                 if value is not None]
        if given:
            chosen.error(f"{' and '.join(given)} cannot be given with --sample, which reads the sample account")
    else:
        # A missing user name is told when it is needed (cli.sign_in), as a missing password is.
        options.user = options.user or environment.get(USERNAME_VARIABLE) or None
    return options


def broker_error(options: argparse.Namespace) -> str | None:
    """Settle ``options.brokers`` (in the order given, DEGIRO by default); the usage error, if any."""
    if "brokers" not in vars(options):
        return None  # logout: DEGIRO's alone
    brokers: list[str] = options.brokers or [DEGIRO]
    options.brokers = brokers
    for broker in BROKERS:
        if brokers.count(broker) > 1:
            return f"--broker {broker} is given twice"
    if len(brokers) > 1 and options.command not in SEVERAL_BROKERS:
        return "--broker is given once here: both accounts in one view are for holdings and summary"
    if TRADING212 not in brokers:
        if options.demo:
            return f"--demo is Trading 212's practice environment: give it with --broker {TRADING212}"
        return None
    if DEGIRO not in brokers:
        given = [option for option, name in DEGIRO_OPTIONS if getattr(options, name, None) is not None]
        if given:
            return f"{' and '.join(given)} {'is' if len(given) == 1 else 'are'} DEGIRO's: not for --broker {TRADING212} alone"
    return None
