"""An account for the fake DEGIRO whose year holds two corporate actions, with its history and what each leg is.

Ardenne Foods NV (1001, EUR, Euronext Paris): 20 bought at 42.50 on 2026-01-12
(fee 2.00); split 1:2 on 2026-03-02, DEGIRO's two rows (transactionTypeId 101)
selling the 20 at 44.00 and buying 40 at 22.00; 16 sold at 22.075 on
2026-06-01 (fee 2.00). The 40 cost what the 20 did, 850.00 (21.25 each), so the
sale realises 16 x 22.075 - 16 x 21.25 = 353.20 - 340.00 = 13.20, and the split
nothing. 24 are held today.

Harbor Lane Inc (2002, USD, NASDAQ): 10 bought at 100.00 USD on 2026-02-10 at
DEGIRO's rate 1.1 (909.09 EUR, fee 1.00 EUR); an ISIN change on 2026-05-04
(transactionTypeId 204, ``ISIN CHANGE:`` rows) makes them 10 Harbor Lane
Holdings Inc (2003, a new ISIN), the legs stated at 105.00 USD (1,000.00 EUR)
each. The 10 new shares cost 909.09 EUR (1,000.00 USD), and nothing is
realised. 10 are held today.

The account overview carries each trade's cash rows as DEGIRO does (the leg in
the product's currency, the fee, the exchange of a USD trade, all with the
order's id) and each corporate action's legs as rows of their own, whose
amounts cancel out: no cash moves.
"""

from __future__ import annotations

import copy

from three_position_account import ACCOUNT as THREE_POSITIONS
from three_position_account import ROWS, product

SPLIT_DAY = "2026-03-02"
ISIN_CHANGE_DAY = "2026-05-04"


def transaction(number, product_id, when, quantity, price, total, *, base=None, fee=0.0, fx_rate=0.0, type_id=0,
                venue="XPAR"):
    base = total if base is None else base
    return {"id": number, "productId": product_id, "date": when, "buysell": "B" if quantity > 0 else "S",
            "price": price, "quantity": quantity, "total": total, "orderTypeId": 0 if type_id == 0 else None,
            "counterParty": "MK" if type_id == 0 else "DG", "transfered": False, "fxRate": fx_rate,
            "nettFxRate": fx_rate, "grossFxRate": fx_rate, "autoFxFeeInBaseCurrency": 0.0,
            "totalInBaseCurrency": base, "feeInBaseCurrency": fee, "totalFeesInBaseCurrency": fee,
            "totalPlusFeeInBaseCurrency": base + fee, "totalPlusAllFeesInBaseCurrency": base + fee,
            "tradingVenue": venue, "transactionTypeId": type_id}


def movement(number, when, description, change, currency, *, product_id=None, order=None, kind="CASH_TRANSACTION",
             rate=None):
    row = {"id": number, "date": when, "valueDate": when[:10] + "T23:59:59" + when[19:], "description": description,
           "change": change, "currency": currency, "type": kind}
    if product_id is not None:
        row["productId"] = product_id
    if order is not None:
        row["orderId"] = order
    if rate is not None:
        row["exchangeRate"] = rate
    return row


ORDER = "12345678-1234-5678-1234-0000000000{:02d}"
BUY_ARDENNE = "2026-01-12T10:15:00+01:00"
BUY_HARBOR = "2026-02-10T15:40:00+01:00"
SPLIT = f"{SPLIT_DAY}T07:00:00+01:00"
ISIN_CHANGE = f"{ISIN_CHANGE_DAY}T07:00:00+02:00"
SELL_ARDENNE = "2026-06-01T11:30:00+02:00"

TRANSACTIONS = [
    transaction(610000001, 1001, BUY_ARDENNE, 20, 42.5, -850.0, fee=-2.0),
    transaction(610000002, 2002, BUY_HARBOR, 10, 100.0, -1000.0, base=-909.09, fee=-1.0, fx_rate=1.1, venue="XNAS"),
    transaction(610000003, 1001, SPLIT, -20, 44.0, 880.0, type_id=101),
    transaction(610000004, 1001, SPLIT, 40, 22.0, -880.0, type_id=101),
    transaction(610000005, 2002, ISIN_CHANGE, -10, 105.0, 1050.0, base=1000.0, fx_rate=1.05, type_id=204,
                venue="XNAS"),
    transaction(610000006, 2003, ISIN_CHANGE, 10, 105.0, -1050.0, base=-1000.0, fx_rate=1.05, type_id=204,
                venue="XNAS"),
    transaction(610000007, 1001, SELL_ARDENNE, -16, 22.075, 353.2, fee=-2.0),
]

CASH_MOVEMENTS = [
    movement(710000001, "2026-01-05T09:00:00+01:00", "iDEAL storting", 2000.0, "EUR"),
    movement(710000002, BUY_ARDENNE, "Koop 20 @ 42,5 EUR", -850.0, "EUR", product_id=1001, order=ORDER.format(1),
             kind="TRANSACTION"),
    movement(710000003, BUY_ARDENNE, "DEGIRO Transactiekosten en/of kosten van derden", -2.0, "EUR",
             product_id=1001, order=ORDER.format(1)),
    movement(710000004, BUY_HARBOR, "Koop 10 @ 100 USD", -1000.0, "USD", product_id=2002, order=ORDER.format(2),
             kind="TRANSACTION"),
    movement(710000005, BUY_HARBOR, "DEGIRO Transactiekosten en/of kosten van derden", -1.0, "EUR",
             product_id=2002, order=ORDER.format(2)),
    movement(710000006, BUY_HARBOR, "Valuta Debitering", -909.09, "EUR", order=ORDER.format(2)),
    movement(710000007, BUY_HARBOR, "Valuta Creditering", 1000.0, "USD", order=ORDER.format(2), rate=1.1),
    movement(710000008, SPLIT, "STOCK SPLIT: Verkoop 20 @ 44 EUR", 880.0, "EUR", product_id=1001, kind="TRANSACTION"),
    movement(710000009, SPLIT, "STOCK SPLIT: Koop 40 @ 22 EUR", -880.0, "EUR", product_id=1001, kind="TRANSACTION"),
    movement(710000010, ISIN_CHANGE, "ISIN CHANGE: Sell 10 HARBOR LANE INC@105 USD (US0000002002)", 1050.0, "USD",
             product_id=2002, kind="TRANSACTION"),
    movement(710000011, ISIN_CHANGE, "ISIN CHANGE: Buy 10 HARBOR LANE HOLDINGS INC@105 USD (US0000002003)", -1050.0,
             "USD", product_id=2003, kind="TRANSACTION"),
    movement(710000012, SELL_ARDENNE, "Verkoop 16 @ 22,075 EUR", 353.2, "EUR", product_id=1001,
             order=ORDER.format(3), kind="TRANSACTION"),
    movement(710000013, SELL_ARDENNE, "DEGIRO Transactiekosten en/of kosten van derden", -2.0, "EUR",
             product_id=1001, order=ORDER.format(3)),
]


def history() -> dict:
    """DEGIRO's replies, newest first as it sends them."""
    return {
        "transactions": sorted(copy.deepcopy(TRANSACTIONS), key=lambda row: row["date"], reverse=True),
        "cashMovements": sorted(copy.deepcopy(CASH_MOVEMENTS), key=lambda row: row["date"], reverse=True),
        "upcomingPayments": [],
    }


def position(product_id: str, size: float, price: float) -> dict:
    row = copy.deepcopy(next(row for row in ROWS if row["positionType"] == "PRODUCT"))
    return {**row, "id": product_id, "size": size, "price": price, "value": round(size * price, 2)}


ACCOUNT = {
    **copy.deepcopy(THREE_POSITIONS),
    "portfolio": {"lastUpdated": 44, "values": [
        position("1001", 24, 23.1), position("2003", 10, 110.0),
        *(copy.deepcopy(row) for row in ROWS if row["positionType"] == "CASH"),
    ]},
    "products": {
        "1001": product("1001", "Ardenne Foods NV", "BE0000001001", "ARDF", "STOCK", "EUR", "710", 23.1),
        "2002": product("2002", "Harbor Lane Inc", "US0000002002", "HBLN", "STOCK", "USD", "663", 105.0),
        "2003": product("2003", "Harbor Lane Holdings Inc", "US0000002003", "HBLH", "STOCK", "USD", "663", 110.0),
    },
}
