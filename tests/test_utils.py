import re

import pytest

from velmora import utils
from velmora.utils import get_exchange_mic_to_suffix_dict

MIC = re.compile(r"[A-Z0-9]{4}")


def test_table_is_a_dict_of_mic_codes_to_dotless_upper_case_suffixes():
    table = get_exchange_mic_to_suffix_dict()

    assert type(table) is dict
    assert table
    for mic, suffix in table.items():
        assert type(mic) is str and MIC.fullmatch(mic), mic
        assert type(suffix) is str, mic
        assert suffix.isascii() and suffix == suffix.upper(), mic
        assert "." not in suffix and " " not in suffix, mic


@pytest.mark.parametrize(
    ("mic", "suffix"),
    [
        # DEGIRO's main venues
        ("XAMS", "AS"),
        ("XPAR", "PA"),
        ("XETR", "DE"),
        ("XLON", "L"),
        ("XSWX", "SW"),
        ("XCSE", "CO"),
        ("XHEL", "HE"),
        # segments that follow their operating MIC
        ("ALXP", "PA"),
        ("XMSM", "IR"),
        ("AIMX", "L"),
        ("XETA", "DE"),
        ("XVIE", "VI"),
        ("XWBO", "VI"),
        ("MTAA", "MI"),
        ("XMIL", "MI"),
        ("XATH", "AT"),
        ("ASEX", "AT"),
        ("XTKS", "T"),
        # segments with a suffix of their own
        ("XKOS", "KQ"),
        ("XKRX", "KS"),
        ("ETLX", "TI"),
        # one-letter and three-letter suffixes, easy to mistype
        ("XFRA", "F"),
        ("XTSX", "V"),
        ("ROCO", "TWO"),
        # Stuttgart and Singapore are easily swapped
        ("XSTU", "SG"),
        ("XSES", "SI"),
        # US venues stand bare
        ("XNAS", ""),
        ("XNYS", ""),
        ("XASE", ""),
        ("ARCX", ""),
        ("XNGS", ""),
        ("BATS", ""),
        ("OTCM", ""),
    ],
)
def test_known_rows(mic, suffix):
    assert get_exchange_mic_to_suffix_dict()[mic] == suffix


@pytest.mark.parametrize(
    "mic",
    [
        "XSAU",  # sources disagree: SR or SAU
        "TGAT",  # Tradegate: no suffix known, must not fall back to a bare symbol
        "CHIA",  # single source
        "XKUW",
        "MISX",
        "XBRE",
        "CATS",  # a DEGIRO platform that lists nothing
        "XLON_IL",  # the International Order Book has no MIC of its own
        "ILSE",  # keys of public code maps that are not ISO MICs
        "XAUS",
        "EUTL",
        "KQKS",
        "xams",  # lookups are by exact MIC text
    ],
)
def test_doubtful_and_invalid_codes_are_absent(mic):
    table = get_exchange_mic_to_suffix_dict()

    assert mic not in table
    assert table.get(mic) is None


def test_each_call_returns_an_independent_copy():
    first = get_exchange_mic_to_suffix_dict()
    pristine = dict(first)

    first["XAMS"] = "XX"
    del first["XPAR"]
    first["TGAT"] = "DE"
    first.clear()

    second = get_exchange_mic_to_suffix_dict()
    assert second is not first
    assert second == pristine


def test_module_exports_only_the_lookup_function():
    public = {name for name in vars(utils) if not name.startswith("_")}

    assert public == {"get_exchange_mic_to_suffix_dict"}
