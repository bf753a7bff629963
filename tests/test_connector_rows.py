"""The layer's ``message_to_dict`` gives a portfolio reply the rows the protobuf conversion gave.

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


def test_the_sample_portfolio_converts_as_through_the_standin():
    account = json.loads(SAMPLE_ACCOUNT_FILE.read_text(encoding="utf-8"))
    api = StandinAPI(StandinCredentials(username=account["username"], password=account["password"],
                                        int_account=account["clientDetails"]["data"]["intAccount"]))
    api.connect()
    request_list = StandinUpdate.RequestList()
    request_list.values.extend([StandinUpdate.Request(option=StandinUpdate.Option.PORTFOLIO, last_updated=0)])

    raw = api.get_update(request_list=request_list, raw=True)
    converted = standin_pb_handler.message_to_dict(message=api.get_update(request_list=request_list))

    assert message_to_dict(raw) == {"portfolio": converted["portfolio"]}
    assert json.dumps(message_to_dict(raw)) == json.dumps({"portfolio": converted["portfolio"]})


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


def test_sections_other_than_the_portfolio_are_left_out():
    assert message_to_dict({"totalPortfolio": {"lastUpdated": 1, "value": []}}) == {}
    assert message_to_dict(reply()) == {"portfolio": {"last_updated": 7, "values": []}}
