"""Conversion of trading messages into plain Python data."""

from degiro_connector._protobuf import Message, Struct, Timestamp, struct_to_python


def message_to_dict(message):
    """Return ``message`` as nested dicts and lists, as protobuf's JSON mapping gives it.

    Field names stay as declared (snake_case), enums stay ints, scalars that
    were never set appear with their default, and unset sub-messages are left
    out. Set fields come first in field-number order, then the defaults.
    Struct rows keep DEGIRO's own keys, with every number a float.
    """
    if not isinstance(message, Message):
        raise AttributeError(f"{type(message).__name__!r} object has no attribute 'DESCRIPTOR'")
    return _message_to_python(message)


def _message_to_python(message):
    if isinstance(message, Timestamp):
        return message.ToJsonString()
    converted = {field.name: _value_to_python(field, value) for field, value in message.ListFields()}
    for field in message.FIELDS:
        if field.name in converted or field.oneof:
            continue
        if field.repeated:
            converted[field.name] = []
        elif field.is_scalar:
            converted[field.name] = getattr(message, field.name)
    return converted


def _value_to_python(field, value):
    if field.repeated:
        return [_single_to_python(item) for item in value]
    return _single_to_python(value)


def _single_to_python(value):
    if isinstance(value, Struct):
        return struct_to_python(value)
    if isinstance(value, Message):
        return _message_to_python(value)
    return value
