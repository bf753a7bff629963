"""``message_to_dict``: a portfolio reply of DEGIRO in the form the protobuf conversion gave it.

DEGIRO sends each position as a "positionrow" whose "value" is a list of
name/value pairs. The old conversion made one row of each: the pairs that carry
a value (a pair without one is left out; a null value stays None), every number
a float, nested objects and lists converted alike. The section becomes
``{"last_updated": ..., "values": [rows]}``. So a portfolio gives the same JSON
text under the current library as under the old one.

DEGIRO's totals of the account ("totalPortfolio") come as one list of
name/value pairs; the old conversion made one object of them, numbers floats
likewise: ``{"total_portfolio": {"last_updated": ..., "values": {...}}}``.
"""

from __future__ import annotations

from typing import Any


def message_to_dict(message: dict[str, Any]) -> dict[str, Any]:
    converted: dict[str, Any] = {}
    if "portfolio" in message:
        section = message["portfolio"]
        converted["portfolio"] = {
            "last_updated": section["lastUpdated"],
            "values": [position_row(row) for row in section["value"]],
        }
    if "totalPortfolio" in message:
        section = message["totalPortfolio"]
        converted["total_portfolio"] = {"last_updated": section["lastUpdated"], "values": position_row(section)}
    return converted


def position_row(row: dict[str, Any]) -> dict[str, Any]:
    """The pairs of a row (or of the totals) that carry a value, as one object."""
    return {
        attribute["name"]: as_protobuf_value(attribute["value"])
        for attribute in row["value"]
        if "name" in attribute and "value" in attribute
    }


def as_protobuf_value(value: Any) -> Any:
    """A JSON value as it comes back from a protobuf Struct: numbers are doubles there."""
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return value
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, dict):
        return {key: as_protobuf_value(item) for key, item in value.items()}
    if isinstance(value, list):
        return [as_protobuf_value(item) for item in value]
    raise TypeError(f"not a JSON value: {type(value).__name__}")
