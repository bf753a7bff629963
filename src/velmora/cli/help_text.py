"""How ``--help`` and ``--version`` look: prose wrapped at the terminal's width, the version of what runs.

argparse either wraps every text (which runs the tables of variables and exit
codes and the examples together) or none (which leaves the prose as wide as it
was typed, too wide for a narrow terminal). ``HelpText`` wraps what is prose,
at the width argparse takes from the terminal (or ``COLUMNS``), and leaves a
laid-out paragraph as it was written; those are written to fit 80 columns.
"""

from __future__ import annotations

import argparse
import platform
import sys
import textwrap
from typing import Any


class HelpText(argparse.HelpFormatter):
    """argparse's help, its prose wrapped at the terminal's width and its laid-out paragraphs kept.

    A paragraph (text between blank lines) is laid out when a line of it is
    indented: a table, a list of examples. An option name is never broken at
    its hyphens (``--no-keep-session`` stays whole on one line).
    """

    def _fill_text(self, text: str, width: int, indent: str) -> str:
        paragraphs = text.strip("\n").split("\n\n")
        return "\n\n".join(fill_paragraph(paragraph, width, indent) for paragraph in paragraphs)

    def _split_lines(self, text: str, width: int) -> list[str]:
        return wrapped(text, width)


def fill_paragraph(paragraph: str, width: int, indent: str) -> str:
    lines = paragraph.splitlines()
    if any(line[:1].isspace() for line in lines):
        return "\n".join(indent + line if line else line for line in lines)
    return "\n".join(wrapped(paragraph, width, indent))


def wrapped(text: str, width: int, indent: str = "") -> list[str]:
    return textwrap.wrap(" ".join(text.split()), width, initial_indent=indent, subsequent_indent=indent,
                         break_on_hyphens=False, break_long_words=False)


def version_text() -> str:
    """``velmora 0.1.0 (Python 3.12.7, degiro-connector 3.0.36)``: what a bug report needs to name."""
    import velmora

    return f"velmora {velmora.__version__} (Python {platform.python_version()}, {client_library_version()})"


def client_library_version() -> str:
    from importlib import metadata

    try:
        return f"degiro-connector {metadata.version('degiro-connector')}"
    except metadata.PackageNotFoundError:
        return "degiro-connector not installed"


class VersionAction(argparse.Action):
    """``--version``, its text worked out only when asked (argparse's own takes it when the parser is made)."""

    def __init__(self, option_strings: list[str], dest: str = argparse.SUPPRESS, help: str | None = None,
                 **_: Any) -> None:
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: str | None = None) -> None:
        print(version_text(), file=sys.stdout)
        parser.exit()
