"""The part of protocol-buffer message behaviour that the stand-in messages need.

Messages are declared with a tuple of ``Field`` in field-number order. They
behave like proto3 messages of the protobuf runtime where callers can tell:
keyword construction, ``None`` leaving a field unset, defaults on read,
type checks with TypeError, ValueError for unknown fields, repeated fields that
refuse assignment, oneofs, and ``google.protobuf.Struct`` rows whose numbers
are all floats.
"""

import datetime
import numbers

INT32 = "int32"
INT64 = "int64"
STRING = "string"
MESSAGE = "message"

_INT_RANGE = {INT32: (-(2**31), 2**31 - 1), INT64: (-(2**63), 2**63 - 1)}
_DEFAULTS = {INT32: 0, INT64: 0, STRING: ""}


class Field:
    """One declared field: its name, kind and, for messages, its class."""

    def __init__(self, name, kind, message_type=None, repeated=False, oneof=None, secret=False):
        self.name = name
        self.kind = kind
        self.message_type = message_type
        self.repeated = repeated
        self.oneof = oneof
        self.secret = secret

    @property
    def is_scalar(self):
        return self.kind != MESSAGE and not self.repeated

    def check(self, value):
        """Return ``value`` as stored, or raise as protobuf does for a bad one."""
        if self.kind == MESSAGE:
            if not isinstance(value, self.message_type):
                raise TypeError(
                    f"Parameter to {self.name} must be instance of same class: "
                    f"expected {self.message_type.__name__} got {type(value).__name__}."
                )
            return value
        if self.kind == STRING:
            if isinstance(value, bytes):
                return value.decode("utf-8")
            if isinstance(value, str):
                return value
            raise TypeError(f"{value!r} has type {type(value).__name__}, but expected one of: bytes, str")
        if not isinstance(value, numbers.Integral):
            raise TypeError(f"{value!r} has type {type(value).__name__}, but expected one of: int")
        low, high = _INT_RANGE[self.kind]
        if not low <= value <= high:
            raise ValueError(f"Value out of range: {value}")
        return int(value)


class Repeated:
    """A repeated field: a list that checks each element it is given."""

    def __init__(self, field):
        self._field = field
        self._items = []

    def append(self, value):
        self._items.append(self._field.check(value))

    def extend(self, values):
        checked = [self._field.check(value) for value in values]
        self._items.extend(checked)

    def __iter__(self):
        return iter(self._items)

    def __len__(self):
        return len(self._items)

    def __getitem__(self, index):
        return self._items[index]

    def __eq__(self, other):
        if isinstance(other, Repeated):
            return self._items == other._items
        return self._items == other

    def __repr__(self):
        return repr(self._items)


class Message:
    """Base of the stand-in message classes."""

    FIELDS = ()

    def __init__(self, **values):
        object.__setattr__(self, "_values", {})
        for name, value in values.items():
            field = self._field(
                name, ValueError(f'Protocol message {type(self).__name__} has no "{name}" field.')
            )
            if value is None:
                continue
            if field.repeated:
                getattr(self, name).extend(value)
            else:
                self._set(field, value)

    @classmethod
    def _field(cls, name, error):
        for field in cls.FIELDS:
            if field.name == name:
                return field
        raise error

    def _set(self, field, value):
        value = field.check(value)
        if field.oneof:
            for other in self.FIELDS:
                if other.oneof == field.oneof:
                    self._values.pop(other.name, None)
        self._values[field.name] = value

    def __getattr__(self, name):
        # Only reached for names that are not ordinary attributes.
        field = self._field(name, AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}"))
        if field.repeated:
            return self._values.setdefault(name, Repeated(field))
        if name in self._values:
            return self._values[name]
        if field.kind == MESSAGE:
            return field.message_type()
        return _DEFAULTS[field.kind]

    def __setattr__(self, name, value):
        field = self._field(
            name, AttributeError(f'Assignment not allowed (no field "{name}" in protocol message object).')
        )
        if not field.is_scalar:
            raise AttributeError(f'Assignment not allowed to field "{name}" in protocol message object.')
        self._set(field, value)

    def HasField(self, name):
        field = self._field(name, ValueError(f"Protocol message {type(self).__name__} has no field {name}."))
        if field.repeated or (field.is_scalar and not field.oneof):
            raise ValueError(f'Protocol message {type(self).__name__} has no singular "{name}" field.')
        return name in self._values

    def WhichOneof(self, group):
        for field in self.FIELDS:
            if field.oneof == group and field.name in self._values:
                return field.name
        return None

    def ListFields(self):
        """Fields holding a value, in field-number order, as (field, value) pairs.

        As in proto3, a scalar outside a oneof counts as set only when it
        differs from its default, and a repeated field only when not empty.
        """
        listed = []
        for field in self.FIELDS:
            if field.name not in self._values:
                continue
            value = self._values[field.name]
            if field.repeated and not len(value):
                continue
            if field.is_scalar and not field.oneof and value == _DEFAULTS[field.kind]:
                continue
            listed.append((field, value))
        return listed

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return all(getattr(self, f.name) == getattr(other, f.name) for f in self.FIELDS) and all(
            self.WhichOneof(f.oneof) == other.WhichOneof(f.oneof) for f in self.FIELDS if f.oneof
        )

    def __repr__(self):
        shown = []
        for field, value in self.ListFields():
            shown.append(f"{field.name}=<hidden>" if field.secret else f"{field.name}={value!r}")
        return f"{type(self).__name__}({', '.join(shown)})"

    __str__ = __repr__


class EnumType:
    """An enum wrapper whose members are plain ints, as protobuf's are."""

    def __init__(self, name, **members):
        self._name = name
        self._members = dict(members)
        for key, number in members.items():
            object.__setattr__(self, key, number)

    def Name(self, number):
        for key, value in self._members.items():
            if value == number:
                return key
        raise ValueError(f"Enum {self._name} has no name defined for value {number!r}")

    def Value(self, name):
        if name not in self._members:
            raise ValueError(f"Enum {self._name} has no value defined for name {name!r}")
        return self._members[name]

    def keys(self):
        return list(self._members)

    def values(self):
        return list(self._members.values())

    def items(self):
        return list(self._members.items())


class Timestamp(Message):
    """``google.protobuf.Timestamp``: seconds and nanoseconds since the Unix epoch, UTC."""

    FIELDS = (Field("seconds", INT64), Field("nanos", INT32))

    @classmethod
    def now(cls):
        moment = datetime.datetime.now(datetime.UTC)
        return cls(seconds=int(moment.timestamp()), nanos=moment.microsecond * 1000)

    def ToJsonString(self):
        moment = datetime.datetime.fromtimestamp(self.seconds, datetime.UTC)
        text = moment.strftime("%Y-%m-%dT%H:%M:%S")
        # protobuf prints 0, 3, 6 or 9 fraction digits, whichever is exact
        if self.nanos % 1_000_000 == 0 and self.nanos:
            text += f".{self.nanos // 1_000_000:03d}"
        elif self.nanos % 1000 == 0 and self.nanos:
            text += f".{self.nanos // 1000:06d}"
        elif self.nanos:
            text += f".{self.nanos:09d}"
        return text + "Z"


class Struct:
    """``google.protobuf.Struct``: a JSON object whose numbers are all doubles.

    Values are converted when stored, so reading ``row["size"]`` gives 10.0
    for a 10 that was put in, as with the protobuf runtime.
    """

    def __init__(self, mapping=None):
        self._fields = {}
        if mapping is not None:
            self.update(mapping)

    def update(self, mapping):
        for key, value in mapping.items():
            self[key] = value

    def __setitem__(self, key, value):
        if not isinstance(key, str):
            raise TypeError(f"{key!r} has type {type(key).__name__}, but expected one of: bytes, str")
        self._fields[key] = _struct_value(value)

    def __getitem__(self, key):
        return self._fields[key]

    def __contains__(self, key):
        return key in self._fields

    def __iter__(self):
        return iter(self._fields)

    def __len__(self):
        return len(self._fields)

    def keys(self):
        return self._fields.keys()

    def values(self):
        return self._fields.values()

    def items(self):
        return self._fields.items()

    def __eq__(self, other):
        return isinstance(other, Struct) and self._fields == other._fields

    def __repr__(self):
        return f"Struct({self._fields!r})"


class ListValue(list):
    """``google.protobuf.ListValue``: a JSON array inside a Struct."""


def _struct_value(value):
    # bool first: it is an int subclass but stays a bool in a Struct
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, numbers.Real):
        return float(value)
    if isinstance(value, (Struct, dict)):
        return value if isinstance(value, Struct) else Struct(value)
    if isinstance(value, (list, tuple)):
        return ListValue(_struct_value(item) for item in value)
    raise ValueError(f"Unexpected type {type(value).__name__}")


def struct_to_python(value):
    """Turn a Struct value back into plain dicts, lists, floats, strings, bools and None."""
    if isinstance(value, Struct):
        return {key: struct_to_python(item) for key, item in value.items()}
    if isinstance(value, ListValue):
        return [struct_to_python(item) for item in value]
    return value
