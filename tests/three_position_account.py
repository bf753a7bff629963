"""A DEGIRO account of three positions, with each figure of its valuation worked out by hand.

The account is kept in euros. Its rows are as DEGIRO states them: a position's
plBase is its whole cash flow in euros (what it cost, fees included, negative;
what sales brought in, positive), todayPlBase the same from the last close on,
the shares held then counted at the closing price; realizedProductPl and
realizedFxPl are the realised part of plBase, in euros.

1001, Ardenne Foods NV, EUR: partly sold today, with a fee each time.
    Bought 20 at 42.50, fee 3.90. Last close 41.80. Sold 8 today at 44.15, fee 3.90. Price now 43.95.
    realizedProductPl   = -3.90 + 8 x (44.15 - 42.50) - 3.90 = -3.90 + 13.20 - 3.90   =     5.40
    plBase              = -20 x 42.50 - 3.90 + 8 x 44.15 - 3.90 = -850 - 3.90 + 353.20 - 3.90
                                                                                      =  -504.60
    value               = 12 x 43.95                                                  =   527.40
    todayRealizedProductPl = 8 x (44.15 - 41.80) - 3.90 = 18.80 - 3.90                =    14.90
    todayPlBase         = -20 x 41.80 + 8 x 44.15 - 3.90 = -836.00 + 353.20 - 3.90    =  -486.70
    total_pl            = 527.40 - 504.60                                             =    22.80
    realised_pl         = 5.40 + 0                                                    =     5.40
    unrealised_pl       = 22.80 - 5.40                 (= 12 x (43.95 - 42.50))        =    17.40
    total_pl_today      = 527.40 - 486.70                                             =    40.70
    realised_pl_today   = 14.90 + 0                                                   =    14.90
    unrealised_pl_today = 40.70 - 14.90                (= 12 x (43.95 - 41.80))        =    25.80

2002, Harbor Lane Inc, USD: partly sold at a better exchange rate, an FX result.
    Bought 10 at 100.00 USD at 0.90 EUR/USD, fee 1.00 EUR. Sold 4 at 120.00 USD at 0.95, fee 1.00 EUR.
    Price now 118.30 USD at 0.93; last close 117.50 USD at 0.925; nothing traded today.
    realizedProductPl   = -1.00 + 4 x (120 - 100) x 0.95 - 1.00 = -1.00 + 76.00 - 1.00 =    74.00
    realizedFxPl        = 4 x 100 x (0.95 - 0.90)                                     =    20.00
    plBase              = -10 x 100 x 0.90 - 1.00 + 4 x 120 x 0.95 - 1.00 = -900 - 1 + 456 - 1
                                                                                      =  -446.00
    value               = 6 x 118.30 x 0.93 = 709.80 x 0.93                           =   660.114
    todayPlBase         = -6 x 117.50 x 0.925 = -705 x 0.925                          =  -652.125
    total_pl            = 660.114 - 446.00 = 214.114                                 ->   214.11
    realised_pl         = 74.00 + 20.00                                               =    94.00
    unrealised_pl       = 214.114 - 94.00 = 120.114    (= 660.114 - 6 x 100 x 0.90)  ->   120.11
    total_pl_today      = 660.114 - 652.125 = 7.989                                  ->     7.99
    realised_pl_today   = 0 + 0                                                       =     0.00
    unrealised_pl_today = 7.989 - 0                                                  ->     7.99

3003, Northwind Clean Energy ETF, EUR: a loss, nothing realised (no fee on this ETF).
    Bought 25 at 18.34. Price now 15.1166; last close 15.31.
    plBase              = -25 x 18.34                                                 =  -458.50
    value               = 25 x 15.1166                                                =   377.915
    todayPlBase         = -25 x 15.31                                                 =  -382.75
    total_pl            = 377.915 - 458.50 = -80.585, half a cent away from zero     ->   -80.59
    realised_pl                                                                       =     0.00
    unrealised_pl       = -80.585 - 0                                                ->   -80.59
    total_pl_today      = 377.915 - 382.75 = -4.835                                  ->    -4.84
    realised_pl_today                                                                 =     0.00
    unrealised_pl_today = -4.835                                                     ->    -4.84
    (Added as floats, 377.915 - 458.5 is -80.58499999999998 and 377.915 - 382.75 is
    -4.8349999999999795, which would round to -80.58 and -4.83.)

Cash: 120.35 EUR, 0 EUR at the bank partner, -15.00 USD worth -13.95 EUR (at 0.93).

The account, each figure added up from the unrounded figures of the positions and rounded once:
    positions_value     = 527.40 + 660.114 + 377.915 = 1565.429                      ->  1565.43
    cash_value          = 120.35 + 0 - 13.95                                          =   106.40
    total_value         = 1565.429 + 106.40 = 1671.829                               ->  1671.83
    unrealised_pl       = 17.40 + 120.114 - 80.585 = 56.929                          ->    56.93
                          (the rounded figures would add up to 17.40 + 120.11 - 80.59 = 56.92)
    realised_pl         = 5.40 + 94.00 + 0                                            =    99.40
    total_pl            = 22.80 + 214.114 - 80.585 = 156.329                         ->   156.33
                          (the rounded figures: 22.80 + 214.11 - 80.59 = 156.32)
    unrealised_pl_today = 25.80 + 7.989 - 4.835 = 28.954                             ->    28.95
    realised_pl_today   = 14.90 + 0 + 0                                               =    14.90
    total_pl_today      = 40.70 + 7.989 - 4.835 = 43.854                             ->    43.85
DEGIRO states 1565.43, 106.40 and 1671.83 itself, which agree.
"""

CASH_FIELDS = {"breakEvenPrice": 0, "averageFxRate": 1, "realizedProductPl": 0, "realizedFxPl": 0,
               "todayRealizedProductPl": 0, "todayRealizedFxPl": 0}

ROWS = [
    {"id": "1001", "positionType": "PRODUCT", "size": 12, "price": 43.95, "value": 527.4,
     "plBase": {"EUR": -504.6}, "todayPlBase": {"EUR": -486.7}, "portfolioValueCorrection": 0,
     "breakEvenPrice": 42.5, "averageFxRate": 1, "realizedProductPl": 5.4, "realizedFxPl": 0,
     "todayRealizedProductPl": 14.9, "todayRealizedFxPl": 0},
    {"id": "EUR", "positionType": "CASH", "size": 120.35, "price": 1, "value": 120.35,
     "plBase": {"EUR": -120.35}, "todayPlBase": {"EUR": -120.35}, **CASH_FIELDS},
    {"id": "2002", "positionType": "PRODUCT", "size": 6, "price": 118.3, "value": 660.114,
     "plBase": {"EUR": -446.0}, "todayPlBase": {"EUR": -652.125}, "portfolioValueCorrection": 0,
     "breakEvenPrice": 100.0, "averageFxRate": 0.9, "realizedProductPl": 74.0, "realizedFxPl": 20.0,
     "todayRealizedProductPl": 0, "todayRealizedFxPl": 0},
    {"id": "3003", "positionType": "PRODUCT", "size": 25, "price": 15.1166, "value": 377.915,
     "plBase": {"EUR": -458.5}, "todayPlBase": {"EUR": -382.75}, "portfolioValueCorrection": 0,
     "breakEvenPrice": 18.34, "averageFxRate": 1, "realizedProductPl": 0, "realizedFxPl": 0,
     "todayRealizedProductPl": 0, "todayRealizedFxPl": 0},
    {"id": "FLATEX_EUR", "positionType": "CASH", "size": 0, "price": 1, "value": 0.0,
     "plBase": {"EUR": 0}, "todayPlBase": {"EUR": 0}, **CASH_FIELDS},
    {"id": "USD", "positionType": "CASH", "size": -15.0, "price": 1, "value": -13.95,
     "plBase": {"USD": 15.0}, "todayPlBase": {"USD": 15.0}, **CASH_FIELDS},
]

TOTALS = {"reportPortfValue": 1565.43, "reportCashBal": 106.4, "reportNetliq": 1671.83, "freeSpaceNew": {"EUR": 106.4}}


def product(product_id, name, isin, symbol, product_type, currency, exchange_id, close_price):
    return {"id": product_id, "name": name, "isin": isin, "symbol": symbol, "contractSize": 1.0,
            "productType": product_type, "productTypeId": 131 if product_type == "ETF" else 1, "tradable": True,
            "currency": currency, "exchangeId": exchange_id, "closePrice": close_price,
            "closePriceDate": "2026-12-15"}


ACCOUNT = {
    "username": "three", "password": "three-position-test-password",
    "clientDetails": {"data": {"id": 1618033, "intAccount": 27182818, "username": "three"}},
    "portfolio": {"lastUpdated": 42, "values": ROWS},
    "totalPortfolio": {"lastUpdated": 42, "values": TOTALS},
    "products": {
        "1001": product("1001", "Ardenne Foods NV", "BE0000001001", "ARDF", "STOCK", "EUR", "710", 41.8),
        "2002": product("2002", "Harbor Lane Inc", "US0000002002", "HBLN", "STOCK", "USD", "663", 117.5),
        "3003": product("3003", "Northwind Clean Energy ETF", "IE0000003003", "NWCE", "ETF", "EUR", "200", 15.31),
    },
    "productsConfig": {"exchanges": [
        {"id": 200, "name": "Euronext Amsterdam", "code": "XAMS", "hiqAbbr": "EAM", "country": "NL",
         "city": "Amsterdam", "micCode": "XAMS"},
        {"id": 710, "name": "Euronext Paris", "code": "XPAR", "hiqAbbr": "EPA", "country": "FR", "city": "Paris",
         "micCode": "XPAR"},
        {"id": 663, "name": "NASDAQ", "code": "XNAS", "hiqAbbr": "NSDQ", "country": "US", "city": "New York",
         "micCode": "XNAS"},
    ]},
}

# Each position's figures, by product id, from the working above.
POSITION_KEYS = ("price", "break_even_price", "value", "unrealised_pl", "realised_pl", "total_pl",
                 "unrealised_pl_today", "realised_pl_today", "total_pl_today", "base_currency", "product_type")
POSITIONS = {
    1001: (43.95, 42.5, 527.4, 17.4, 5.4, 22.8, 25.8, 14.9, 40.7, "EUR", "STOCK"),
    2002: (118.3, 100.0, 660.114, 120.11, 94.0, 214.11, 7.99, 0.0, 7.99, "EUR", "STOCK"),
    3003: (15.1166, 18.34, 377.915, -80.59, 0.0, -80.59, -4.84, 0.0, -4.84, "EUR", "ETF"),
}

# The valuation without its positions, as `velmora summary --json` prints it.
ACCOUNT_FIGURES = {
    "base_currency": "EUR",
    "cash": [
        {"currency": "EUR", "amount": 120.35, "value": 120.35, "base_currency": "EUR", "rows": ["EUR", "FLATEX_EUR"]},
        {"currency": "USD", "amount": -15.0, "value": -13.95, "base_currency": "EUR", "rows": ["USD"]},
    ],
    "positions_value": 1565.43,
    "cash_value": 106.4,
    "total_value": 1671.83,
    "unrealised_pl": 56.93,
    "realised_pl": 99.4,
    "total_pl": 156.33,
    "unrealised_pl_today": 28.95,
    "realised_pl_today": 14.9,
    "total_pl_today": 43.85,
    "sums": {"positions_value": 1565.43, "cash_value": 106.4, "total_value": 1671.83},
    "stated_by_degiro": ["positions_value", "cash_value", "total_value"],
}

# The same, as the command prints them under its table and as `velmora summary`.
TOTALS_TEXT = """\
Positions             1,565.43 EUR
Cash                    106.40 EUR
Total value           1,671.83 EUR
Unrealised P/L           56.93 EUR
Realised P/L             99.40 EUR
Total P/L               156.33 EUR
Unrealised P/L today     28.95 EUR
Realised P/L today       14.90 EUR
Total P/L today          43.85 EUR
Cash in EUR             120.35 EUR
Cash in USD             -15.00 USD  (-13.95 EUR)"""
