"""A recording stand-in for the client library, injected into the broker module.

``FakeDegiro.install`` replaces the six names the broker module binds from the
client library and from ``velmora.utils``. Every call any piece receives is
appended to one shared log, ``FakeDegiro.calls``, as a ``Call`` holding the
positional arguments and the keyword arguments in the order they were passed,
so tests can assert exactly what the library saw.
"""

from typing import NamedTuple


class Call(NamedTuple):
    name: str
    args: tuple
    kwargs: tuple  # (keyword, value) pairs in passing order


def call(name, *args, **kwargs):
    """The expected log entry; keyword order as written here matters."""
    return Call(name, args, tuple(kwargs.items()))


class Token:
    """An opaque object the fake hands out; compared by identity."""

    def __init__(self, label, **fields):
        self.label = label
        self.__dict__.update(fields)

    def __repr__(self):
        return f"<{self.label}>"


class RecordingList:
    """A repeated message field: records ``extend`` and keeps the items."""

    def __init__(self, fake, label):
        self._fake = fake
        self._label = label
        self.items = []

    def extend(self, *args, **kwargs):
        self._fake.record(f"{self._label}.extend", args, kwargs)
        self.items.extend(*args)


class FakeAPI:
    """The API object; its replies come from the owning ``FakeDegiro``."""

    def __init__(self, fake, label):
        self._fake = fake
        self.label = label

    def __repr__(self):
        return f"<{self.label}>"

    def _answer(self, operation, args, kwargs, reply):
        self._fake.record(f"{self.label}.{operation}", args, kwargs)
        error = self._fake.errors.get(operation)
        if error is not None:
            raise error
        return reply

    def connect(self, *args, **kwargs):
        self._fake.record(f"{self.label}.connect", args, kwargs)
        if self._fake.connect_outcomes:
            error = self._fake.connect_outcomes.pop(0)
            if error is not None:
                raise error
        return "session-id"

    def get_client_details(self, *args, **kwargs):
        return self._answer("get_client_details", args, kwargs, self._fake.client_details)

    def logout(self, *args, **kwargs):
        return self._answer("logout", args, kwargs, True)

    def get_update(self, *args, **kwargs):
        return self._answer("get_update", args, kwargs, self._fake.update_message)

    def get_products_config(self, *args, **kwargs):
        return self._answer("get_products_config", args, kwargs, self._fake.products_config)

    def get_products_info(self, *args, **kwargs):
        return self._answer("get_products_info", args, kwargs, self._fake.products_info)


class _Namespace:
    pass


class FakeDegiro:
    INSTALLED_NAMES = (
        "DegiroAPI",
        "Credentials",
        "Update",
        "ProductsInfo",
        "pb_handler",
        "get_exchange_mic_to_suffix_dict",
    )

    def __init__(self):
        self.calls = []
        self.apis = []
        self.credentials = []
        self.request_lists = []
        self.requests = []
        self.product_requests = []

        # Replies; tests change them before acting.
        self.connect_outcomes = []  # one entry per connect(): None, or the exception to raise
        self.errors = {}  # API operation name -> exception it raises
        self.client_details = {"data": {"intAccount": 12345678}}
        self.approved_in_app = None  # what API objects say about their sign-in; None: they have no such attribute
        self.update_message = Token("update-message")
        self.update_as_dict = {"portfolio": {"values": []}}
        self.products_info = {"data": {}}
        self.products_config = {"exchanges": []}
        self.suffixes = {}

        self.PORTFOLIO = Token("Update.Option.PORTFOLIO")
        self.Update = _Namespace()
        self.Update.RequestList = self._request_list
        self.Update.Request = self._request
        self.Update.Option = _Namespace()
        self.Update.Option.PORTFOLIO = self.PORTFOLIO
        self.ProductsInfo = _Namespace()
        self.ProductsInfo.Request = self._products_request
        self.pb_handler = _Namespace()
        self.pb_handler.message_to_dict = self._message_to_dict

    def install(self, monkeypatch, module):
        for name in self.INSTALLED_NAMES:
            monkeypatch.setattr(module, name, getattr(self, name))

    def record(self, name, args, kwargs):
        self.calls.append(Call(name, tuple(args), tuple(kwargs.items())))

    def names(self):
        return [entry.name for entry in self.calls]

    def api(self):
        """A connected API object, made without going through the log."""
        api = FakeAPI(self, f"api{len(self.apis) + 1}")
        self.apis.append(api)
        return api

    # The installed pieces.

    def Credentials(self, *args, **kwargs):
        self.record("Credentials", args, kwargs)
        credentials = Token(f"credentials{len(self.credentials) + 1}", **kwargs)
        self.credentials.append(credentials)
        return credentials

    def DegiroAPI(self, *args, **kwargs):
        self.record("DegiroAPI", args, kwargs)
        api = FakeAPI(self, f"api{len(self.apis) + 1}")
        api.credentials = args[0] if args else None
        if self.approved_in_app is not None:
            api.approved_in_app = self.approved_in_app
        self.apis.append(api)
        return api

    def _request_list(self, *args, **kwargs):
        self.record("Update.RequestList", args, kwargs)
        request_list = Token("request_list")
        request_list.values = RecordingList(self, "request_list.values")
        self.request_lists.append(request_list)
        return request_list

    def _request(self, *args, **kwargs):
        self.record("Update.Request", args, kwargs)
        request = Token("update-request")
        self.requests.append(request)
        return request

    def _products_request(self, *args, **kwargs):
        self.record("ProductsInfo.Request", args, kwargs)
        request = Token("products-request")
        request.products = RecordingList(self, "products_request.products")
        self.product_requests.append(request)
        return request

    def _message_to_dict(self, *args, **kwargs):
        self.record("pb_handler.message_to_dict", args, kwargs)
        return self.update_as_dict

    def get_exchange_mic_to_suffix_dict(self, *args, **kwargs):
        self.record("get_exchange_mic_to_suffix_dict", args, kwargs)
        return self.suffixes
