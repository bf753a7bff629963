"""What a mistyped command or option was probably meant to be: ``velmora holding`` -> ``holdings``.

argparse suggests a command only from Python 3.14 on, in its own words, and
never an option; these suggestions read the same on every Python.
"""

from __future__ import annotations

import argparse
import difflib
from collections.abc import Iterable, Sequence


def closest(word: str, known: Iterable[str]) -> str | None:
    """The known word ``word`` most likely misspells, if one is close enough (difflib's measure, 0.6 or more)."""
    found = difflib.get_close_matches(word, list(known), n=1)
    return found[0] if found else None


def closest_option(word: str, parser: argparse.ArgumentParser) -> str | None:
    """The option of ``parser`` that ``word`` (``--sampel``, ``--timout=5``) misspells, if any.

    Compared without their dashes, which every option shares and which would
    make any two options look alike.
    """
    if not word.startswith("-") or word == "-":
        return None
    name = word.split("=", 1)[0]
    options = {option.lstrip("-"): option for action in parser._actions for option in action.option_strings}
    match = closest(name.lstrip("-"), options)
    return None if match is None else options[match]


def unrecognized_message(words: Sequence[str], parser: argparse.ArgumentParser) -> str:
    """argparse's message for words a command does not know, each misspelt option followed by its suggestion.

    An option of the command itself is not known before the command's name
    (``velmora --sample holdings``): that is said instead.
    """
    told = []
    for word in words:
        match = closest_option(word, parser)
        if match is None:
            told.append(word)
        elif match == word.split("=", 1)[0]:
            told.append(f"{word} (give it after the command)")
        else:
            told.append(f"{word} (did you mean {match}?)")
    return f"unrecognized arguments: {' '.join(told)}"


def unknown_command_message(word: str, commands: Sequence[str]) -> str:
    match = closest(word, commands)
    meant = "" if match is None else f" (did you mean {match}?)"
    return f"unknown command {word!r}{meant}; choose from {', '.join(commands)}"


def command_word(argv: Sequence[str]) -> str | None:
    """The word argparse takes for the command: the first that is not an option, or the one after ``--``."""
    words = iter(argv)
    for word in words:
        if word == "--":
            return next(words, None)
        if word == "-" or not word.startswith("-"):
            return word
    return None
