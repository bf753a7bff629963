"""Message classes of the trading API, shaped like the generated protobuf ones.

Only the messages and sections that the stand-in API fills are modelled:
``Update`` carries the response time, the portfolio and the total portfolio,
not the other sections the published messages declare.
"""

from degiro_connector._protobuf import INT32, MESSAGE, STRING, EnumType, Field, Message, Struct, Timestamp


class Credentials(Message):
    # The two second-factor fields share a oneof: setting one clears the other.
    FIELDS = (
        Field("int_account", INT32),
        Field("username", STRING),
        Field("password", STRING, secret=True),
        Field("totp_secret_key", STRING, oneof="oneof_2fa", secret=True),
        Field("one_time_password", INT32, oneof="oneof_2fa", secret=True),
    )


class Update(Message):
    Option = EnumType(
        "Option",
        ALERTS=0,
        CASHFUNDS=1,
        HISTORICALORDERS=2,
        ORDERS=3,
        PORTFOLIO=4,
        TOTALPORTFOLIO=5,
        TRANSACTIONS=6,
    )

    class Request(Message):
        FIELDS = (
            Field("option", INT32),
            Field("last_updated", INT32),
        )

    class RequestList(Message):
        pass

    # A nested class body cannot see its sibling Request, so the field is set here.
    RequestList.FIELDS = (Field("values", MESSAGE, Request, repeated=True),)

    class Portfolio(Message):
        # One Struct per position row, as DEGIRO sends it.
        FIELDS = (
            Field("last_updated", INT32),
            Field("values", MESSAGE, Struct, repeated=True),
        )

    class TotalPortfolio(Message):
        # DEGIRO's totals of the account, one Struct of named figures.
        FIELDS = (
            Field("last_updated", INT32),
            Field("values", MESSAGE, Struct),
        )

    FIELDS = (
        Field("response_datetime", MESSAGE, Timestamp),
        Field("portfolio", MESSAGE, Portfolio),
        Field("total_portfolio", MESSAGE, TotalPortfolio),
    )


class ProductsInfo(Message):
    class Request(Message):
        FIELDS = (Field("products", INT32, repeated=True),)

    # Product entries keyed by product id text.
    FIELDS = (Field("values", MESSAGE, Struct),)
