"""The layer's ``message_to_dict`` gives a portfolio reply the rows (and totals) the protobuf conversion gave.

The conversion is plain Python with no client library behind it, so it runs in
this process; the stand-in's protobuf-like conversion of the same account is
the yardstick.
"""

import json

import pytest

from degiro_connector.core.helpers import pb_handler as standin_pb_handler
from degiro_connector.trading.api import API as StandinAPI
from degiro_connector.trading.api import SAMPLE_ACCOUNT_FILE
from degiro_connector.trading.models.trading_pb2 import Credentials as StandinCredentials
from degiro_connector.trading.models.trading_pb2 import Update as StandinUpdate
from velmora.connector.pb_handler import message_to_dict


def row(*pairs):
    return {"name": "positionrow", "id": "1", "isAdded": True, "value": list(pairs)}


def reply(*rows):
    return {"portfolio": {"isAdded": True, "lastUpdated": 7, "name": "portfolio", "value": list(rows)}}


@pytest.mark.parametrize(
    "options", [["PORTFOLIO"], ["PORTFOLIO", "TOTALPORTFOLIO"]], ids=["portfolio", "with the totals"]
)
def test_the_sample_portfolio_converts_as_through_the_standin(options):
    account = json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))
    api = StandinAPI(StandinCredentials(username=account["username"], password=account["password"],
                                        int_account=account["clientDetails"]["data"]["intAccount"]))
    api.connect()
    request_list = StandinUpdate.RequestList()
    request_list.values.extend(
        [StandinUpdate.Request(option=getattr(StandinUpdate.Option, option), last_updated=0) for option in options]
    )

    raw = api.get_update(request_list=request_list, raw=True)
    converted = standin_pb_handler.message_to_dict(message=api.get_update(request_list=request_list))
    del converted["response_datetime"]

    assert message_to_dict(raw) == converted
    assert json.dumps(message_to_dict(raw)) == json.dumps(converted)


@pytest.mark.parametrize(
    ("pairs", "expected"),
    [
        ([{"name": "size", "value": 10}, {"name": "price", "value": 1.5}], {"size": 10.0, "price": 1.5}),
        ([{"name": "accruedInterest", "isAdded": True}], {}),  # sent without a value: left out
        ([{"name": "note", "value": None}], {"note": None}),  # null stays
        ([{"name": "tradable", "value": True}, {"name": "id", "value": "5"}], {"tradable": True, "id": "5"}),
        (
            [{"name": "plBase", "value": {"EUR": -3, "USD": [1, {"x": 2}]}}],
            {"plBase": {"EUR": -3.0, "USD": [1.0, {"x": 2.0}]}},
        ),
        ([{"name": "size", "value": 1}, {"name": "size", "value": 2}], {"size": 2.0}),  # the last one wins
        ([{"value": 3}], {}),  # a pair without a name
    ],
    ids=["numbers", "no value", "null", "bool and text", "nested", "repeated name", "no name"],
)
def test_row_values(pairs, expected):
    [converted] = message_to_dict(reply(row(*pairs)))["portfolio"]["values"]

    assert converted == expected
    assert [type(value) for value in converted.values()] == [type(value) for value in expected.values()]


def test_the_totals_become_one_object_and_other_sections_are_left_out():
    totals = {"lastUpdated": 1, "name": "totalPortfolio", "value": [
        {"name": "reportNetliq", "value": 12}, {"name": "freeSpaceNew", "value": {"EUR": 3}},
        {"name": "marginCallStatus", "value": "NO_MARGIN_CALL"}, {"name": "reportMargin", "isAdded": True},
    ]}
    orders = {"lastUpdated": 1, "name": "orders", "value": []}

    assert message_to_dict({"orders": orders, "cashFunds": orders}) == {}
    assert message_to_dict(reply()) == {"portfolio": {"last_updated": 7, "values": []}}
    assert message_to_dict({"totalPortfolio": totals, "orders": orders}) == {"total_portfolio": {
        "last_updated": 1,
        "values": {"reportNetliq": 12.0, "freeSpaceNew": {"EUR": 3.0}, "marginCallStatus": "NO_MARGIN_CALL"},
    }}
