"""Ticker suffixes by exchange MIC code.

Market-data tools in the Yahoo Finance style qualify a symbol with a suffix
after a dot that names its exchange: ``ASML`` on Euronext Amsterdam (MIC
``XAMS``) is ``ASML.AS``. US venues take no suffix, so they map to "".

Keys are ISO 10383 MIC codes, operating and segment ones alike, because data
sources name the same venue at either level (Milan as XMIL or MTAA, Vienna as
XWBO or XVIE). A segment usually shares its operating MIC's suffix, but not
always: KOSDAQ (XKOS) is KQ under XKRX's KS, EuroTLX (ETLX) is TI under
XMIL's MI.

Only pairs that two independent sources agree on are listed. Left out on
purpose: venues with no known suffix (Tradegate TGAT, gettex, Lang & Schwarz,
Quotrix); London's International Order Book (suffix IL), which has no MIC of
its own and trades under XLON; and venues where the sources disagree or only
one gives a suffix (Saudi XSAU, Cboe Australia CHIA, Kuwait XKUW, Ho Chi Minh
XSTC, Philippines XPHS, Colombia XBOG, Zagreb XZAG, Ljubljana XLJU, Abu Dhabi
XADS, Moscow MISX, Bremen XBRE). An absent MIC means "no suffix known"; a
caller can tell that apart from a US venue's "".
"""

_SUFFIX_BY_MIC: dict[str, str] = {
    # Euronext: Amsterdam, Paris, Brussels, Lisbon, Dublin, Milan, Oslo,
    # each with its Growth / Access segments.
    "XAMS": "AS",
    "XPAR": "PA",
    "ALXP": "PA",
    "XMLI": "PA",
    "XBRU": "BR",
    "ALXB": "BR",
    "MLXB": "BR",
    "XLIS": "LS",
    "ALXL": "LS",
    "ENXL": "LS",
    "XDUB": "IR",
    "XMSM": "IR",
    "XESM": "IR",
    "XMIL": "MI",
    "MTAA": "MI",
    "EXGM": "MI",
    "ETLX": "TI",  # EuroTLX keeps its own suffix although it is a Milan segment
    "XOSL": "OL",
    "XOAS": "OL",
    "MERK": "OL",
    # Germany. .SG is Stuttgart (Singapore is .SI).
    "XETR": "DE",
    "XETA": "DE",
    "XETB": "DE",
    "XFRA": "F",
    "XBER": "BE",
    "XDUS": "DU",
    "XHAM": "HM",
    "XHAN": "HA",
    "XMUN": "MU",
    "XSTU": "SG",
    # United Kingdom and the pan-European books.
    "XLON": "L",
    "AIMX": "L",
    "AQXE": "AQ",
    "BCXE": "XC",
    "CCXE": "XD",
    # Switzerland and Austria.
    "XSWX": "SW",
    "XWBO": "VI",
    "XVIE": "VI",
    # Nordics and Baltics.
    "XSTO": "ST",
    "SSME": "ST",
    "XNGM": "ST",
    "XCSE": "CO",
    "XHEL": "HE",
    "XICE": "IC",
    "XTAL": "TL",
    "XRIS": "RG",
    "XLIT": "VS",
    # Southern and Eastern Europe. XMCE expired in ISO 10383 in 2018 but
    # older records still carry it.
    "BMEX": "MC",
    "XMAD": "MC",
    "XMCE": "MC",
    "MABX": "MC",
    "XWAR": "WA",
    "XNCO": "WA",
    "XPRA": "PR",
    "XBUD": "BD",
    "ASEX": "AT",
    "XATH": "AT",
    "XIST": "IS",
    "XBSE": "RO",
    # United States: symbols stand bare.
    "XNYS": "",
    "XASE": "",
    "ARCX": "",
    "XNAS": "",
    "XNGS": "",
    "XNMS": "",
    "XNCM": "",
    "BATS": "",
    "IEXG": "",
    "OTCM": "",
    # Canada and Mexico.
    "XTSE": "TO",
    "XTSX": "V",
    "XCNQ": "CN",
    "NEOE": "NE",
    "XMEX": "MX",
    # Asia-Pacific. Hong Kong codes keep their leading zeros (0700.HK).
    "XASX": "AX",
    "XNZE": "NZ",
    "XHKG": "HK",
    "XJPX": "T",
    "XTKS": "T",
    "XSES": "SI",
    "XKRX": "KS",
    "XKOS": "KQ",  # KOSDAQ differs from its operator's KS
    "XTAI": "TW",
    "ROCO": "TWO",
    "XSHG": "SS",
    "XSHE": "SZ",
    "XBOM": "BO",
    "XNSE": "NS",
    "XIDX": "JK",
    "XKLS": "KL",
    "XBKK": "BK",
    # Middle East and Africa.
    "XTAE": "TA",
    "XDFM": "AE",
    "DSMD": "QA",
    "XJSE": "JO",
    "XCAI": "CA",
    # Latin America.
    "BVMF": "SA",
    "XBUE": "BA",
    "XSGO": "SN",
}


def get_exchange_mic_to_suffix_dict() -> dict[str, str]:
    """Return a new dict mapping exchange MIC codes to ticker suffixes.

    The suffix has no leading dot; US venues map to "". Each call returns a
    fresh copy, so changing it affects no later lookup.
    """
    return dict(_SUFFIX_BY_MIC)
