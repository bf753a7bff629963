"""The docstrings of the public native functions, as the native modules carry them."""

HARMONIC_MEAN = (
    'The harmonic mean of the numbers in the list nums: len(nums) / sum(1 / x for x in nums).\n'
    '\n'
    'When the same amount is invested at each of several prices, the average price paid\n'
    'per share is the harmonic mean of those prices. nums must be a list; an empty list,\n'
    'a zero element or reciprocals summing to zero raise ZeroDivisionError.'
)

BROKER_FACTORY = (
    'Creates brokers by their identifier (velmora.brokers.Brokers).'
)

CREATE_BROKER = (
    'A new broker, not signed in, for the identifier broker_name.\n'
    '\n'
    'Brokers.DEGIRO (or the text "DEGIRO") gives a BrokerDeGiro; any other value raises\n'
    'ValueError("Unsupported broker: ...").'
)

AUTHENTICATE_WITH_USERNAME_PASSWORD = (
    'Sign in at DEGIRO.\n'
    '\n'
    'Keywords: username and password (both required); int_account, the account number,\n'
    'read from DEGIRO when not given; with degiro-connector 3.0.36 or later also\n'
    "totp_secret_key (an authenticator app's setup key) or one_time_password (its current\n"
    'code), approval_timeout and on_approval_request (for an approval in the DEGIRO app),\n'
    'and request_timeout. A keyword given as None counts as not given. A refused sign-in\n'
    'raises ConnectionError("Failed to authenticate with Degiro API: ...").'
)

AUTHENTICATE_WITH_EMAIL_PASSWORD = (
    'Not supported by DEGIRO: always raises NotImplementedError.'
)

AUTHENTICATE_WITH_TOKEN = (
    'Not supported by DEGIRO: always raises NotImplementedError.'
)

LOGOUT_WITH_USERNAME_PASSWORD = (
    'Sign out of DEGIRO, ending the session the sign-in opened.'
)

GET_CURRENT_STOCK_HOLDINGS = (
    'The JSON text of the current stock holdings: a list with one object per position\n'
    '(the keys of velmora.records.StockHolding), in portfolio order.'
)
