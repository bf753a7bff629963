"""What Trading 212's names in a fill mean for the records: the fee field of each tax, the corporate action
of each fill type."""

from __future__ import annotations

from typing import Literal

from velmora.history.records import CorporateAction

FeeField = Literal["fee_base", "autofx_fee_base"]

# Trading 212's currency conversion fee is what DEGIRO calls its AutoFX fee: the price of changing the
# account's money into the product's currency. Every other tax or fee of a fill (commission, FINRA fee,
# stamp duty, French and other transaction taxes, PTM levy) is the transaction's fee.
CONVERSION_FEES = frozenset({"CURRENCY_CONVERSION_FEE"})


def fee_field(name: str) -> FeeField:
    """The transaction's field a tax or fee of this name is added to."""
    return "autofx_fee_base" if name in CONVERSION_FEES else "fee_base"


# A fill of any type but TRADE is a corporate action, which realises nothing by itself: the returns
# carry the cost of the shares over (``velmora.history.returns``). A type not listed here is one too.
CORPORATE_ACTIONS: dict[str, CorporateAction] = {
    "STOCK_SPLIT": "split",
    "STOCK_DISTRIBUTION": "stock dividend",
    "CUSTOM_STOCK_DISTRIBUTION": "stock dividend",
    "SCRIP_STOCK_DIVIDENDS": "stock dividend",
    "STOCK_DIVIDENDS": "stock dividend",
    "STOCK_ACQUISITION": "merger",
    "CASH_AND_STOCK_ACQUISITION": "merger",
    "SPIN_OFF": "corporate action",
    "EQUITY_RIGHTS": "corporate action",
    "FOP": "corporate action",
    "FOP_CORRECTION": "corporate action",
}


def corporate_action(fill_type: object) -> CorporateAction | None:
    """None for a trade (``TRADE``, or no type given); else the corporate action the fill is."""
    if fill_type is None or fill_type == "TRADE":
        return None
    return CORPORATE_ACTIONS.get(str(fill_type), "corporate action")
